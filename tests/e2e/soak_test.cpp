// Four whole 64 KB images through a receiver that stops reading at random:
// nothing may be lost, doubled or shifted on the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "decoder.hpp"
#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace {

constexpr size_t IMAGE_SIZE = 0x10000;

// The S-record text of a binary image from address 0, as srec_cat writes it.
std::string to_s19(const std::string& image, const fs::path& dir)
{
    std::ofstream(dir / "image.bin", std::ios::binary) << image;
    std::string command = std::string(SREC_CAT) + " '" + (dir / "image.bin").string() +
                          "' -binary -o '" + (dir / "image.s19").string() +
                          "' -motorola -address-length=2";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("srec_cat failed: " + command);
    return e2e::read_file(dir / "image.s19");
}

TEST(Soak, FourImagesThroughAReceiverThatPausesAtRandom)
{
    const fs::path dir = fs::temp_directory_path() / ("soak-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 random(64);
    const char* const NAMES[] = {"buffalo.s19", "temp1.s19", "vectors.s19", "temp2.s19"};
    std::vector<std::string> images;
    e2e::Files files;
    for (const char* name : NAMES) {
        std::string image(IMAGE_SIZE, '\0');
        for (char& c : image)
            c = static_cast<char>(random());
        files.emplace_back(name, to_s19(image, dir));
        images.push_back(image);
    }
    fs::remove_all(dir);

    // Mostly short stops, now and then one long enough to fill the line's
    // buffer and block the writes.
    e2e::Options options{.tick0 = true,
                         .port1_pause_ms = [random = std::mt19937(7)](size_t) mutable {
                             unsigned roll = random() % 64;
                             return roll < 8 ? 1 + static_cast<int>(roll) : roll == 8 ? 150 : 0;
                         }};
    e2e::Result r = e2e::run("loadall1", files, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.pauses_outlived, 0);

    // As the target sees it: every address of each image written once.
    Decoder target;
    target.feed(reinterpret_cast<const uint8_t*>(r.line1.data()), r.line1.size());
    target.finish();
    EXPECT_TRUE(target.clean());
    ASSERT_EQ(target.files().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const ReceivedFile& file = target.files()[i];
        EXPECT_EQ(file.end_marker, i == 3 ? 'Z' : 'P') << NAMES[i];
        EXPECT_TRUE(file.problems.empty()) << NAMES[i] << ": " << file.problems[0].text;
        EXPECT_EQ(file.data_bytes, IMAGE_SIZE) << NAMES[i];
        EXPECT_TRUE(file.image.as_binary() == images[i]) << NAMES[i] << " arrived changed";
    }
}

} // namespace
