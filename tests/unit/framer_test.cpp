#include <gtest/gtest.h>

#include "core/framer.hpp"
#include "core/text_reader.hpp"
#include "core/transmitter.hpp"
#include "sim_run.hpp"

using namespace std::string_literals;

namespace {

// Sends one file as the download sequence would and gives the line bytes.
std::string send(const sim::File& file, SlotKind kind = SLOT_MIDDLE, uint16_t read_size = 0x7FFF)
{
    sim::reset();
    sim::add_file("f.s19", file);
    sim::set_read_size(read_size);
    cur_file = open_text("f.s19");
    end_of_file = 0;
    slot_kind = kind;
    send_file();
    EXPECT_EQ(end_of_file, 1);
    close_text(cur_file);
    return sim::line();
}

std::string send(const std::string& text, SlotKind kind = SLOT_MIDDLE)
{
    return send(sim::File{text}, kind);
}

struct Case {
    const char* what;
    std::string text;
    std::string sent; // hex pairs
};

const Case CASES[] = {
    {"worked example", "S0030000FC\r\nS107010001020304ED\r\nS1050104AA55F6\r\nS9030100FB\r\n",
     "A5 01 00 04 01 02 03 04 A5 01 04 02 AA 55 50"},
    {"empty file", "", "50"},
    {"Ctrl-Z alone", "\x1A", "50"},
    {"S0 and S9 only", "S0030000FC\r\nS9030000FC\r\n", "50"},
    {"byte count 3", "S1031234B6\r\nS1031235B5\r\n", "A5 12 34 00 A5 12 35 00 50"},
    {"SS1 starts nothing", "SS1040000AABB\r\n", "50"},
    {"lower-case s starts nothing", "s1031234B6\r\n", "50"},
    {"S1 inside other text", "xyS1031234B6zz", "A5 12 34 00 50"},
    {"LF line ends", "S1040001AA00\nS1040002BB00\n", "A5 00 01 01 AA A5 00 02 01 BB 50"},
    {"CR line ends lose nothing", "S1040001AA00\rS1040002BB00\r",
     "A5 00 01 01 AA A5 00 02 01 BB 50"},
    {"CR CR LF", "S1040001AA00\r\r\nS1040002BB00", "A5 00 01 01 AA A5 00 02 01 BB 50"},
    {"nothing after Ctrl-Z", "S1031234B6\r\n\x1AS1035678B6\r\n", "A5 12 34 00 50"},
    {"CR then Ctrl-Z", "S1031234B6\r\x1A", "A5 12 34 00 50"},
    {"high bytes and NULs between records", "\x80\xFF\xFE\0\0S1031234B6\0\0"s, "A5 12 34 00 50"},
    {"no line end at the end", "S1040000AA00", "A5 00 00 01 AA 50"},
    {"lower-case hex", "S1051234ab1a00", "A5 12 34 02 AB 1A 50"},
    {"other characters convert without check", "S1040000GZ00", "A5 00 00 01 23 50"},
    {"count longer than its line reads on", "S1040000\r\nB100", "A5 00 00 01 DB 50"},
    {"checksum is not checked", "S1031234FF", "A5 12 34 00 50"},
    // Cut short by the end of the file: one whole frame, then the marker.
    {"cut after S", "S", "50"},
    {"cut after S1", "S1", "A5 00 00 00 50"},
    {"cut in byte count", "S10", "A5 00 00 00 50"},
    {"cut in address high", "S1051", "A5 00 00 00 50"},
    {"cut in address low", "S105123", "A5 12 00 00 50"},
    {"cut before data", "S1051234", "A5 12 34 02 FF FF 50"},
    {"cut in data pair", "S1051234A", "A5 12 34 02 FF FF 50"},
    {"cut after first data byte", "S1051234AB", "A5 12 34 02 AB FF 50"},
    {"cut by Ctrl-Z in data",
     "S1051234AB\x1A"
     "CD00",
     "A5 12 34 02 AB FF 50"},
    {"cut in checksum", "S1051234ABCD0", "A5 12 34 02 AB CD 50"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what << ": " << testing::PrintToString(c.text);
}

class Framer : public testing::TestWithParam<Case> {};

TEST_P(Framer, SendsFramesThenOneMarker)
{
    const Case& c = GetParam();
    // Block edges must not matter, a CR LF split across two reads included.
    for (uint16_t read_size : {1, 2, 7, 0x7FFF})
        EXPECT_EQ(send(sim::File{c.text}, SLOT_MIDDLE, read_size), from_hex(c.sent))
            << "read size " << read_size;
}

INSTANTIATE_TEST_SUITE_P(Cases, Framer, testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(Framer, EndMarkerFollowsSlotKind)
{
    const std::string file = "S1031234B6\r\n";
    EXPECT_EQ(send(file, SLOT_LEAD), from_hex("A5 12 34 00 50"));
    EXPECT_EQ(send(file, SLOT_MIDDLE), from_hex("A5 12 34 00 50"));
    EXPECT_EQ(send(file, SLOT_LAST), from_hex("A5 12 34 00 5A"));
    EXPECT_EQ(cur_char, 'Z');
}

TEST(Framer, ByteCountsBelowThreeGiveLongFrames)
{
    for (int count : {0, 1, 2}) {
        const int length = (count - 3) & 0xFF;
        std::string text = "S10" + std::to_string(count) + "ABCD";
        std::string sent = from_hex("A5 AB CD") + static_cast<char>(length);
        for (int i = 0; i < length; ++i) {
            text += "5A"; // a data byte that looks like the last marker
            sent += 'Z';
        }
        text += "00\r\nS1031234B6\r\n";
        sent += from_hex("A5 12 34 00 50");
        EXPECT_EQ(send(text), sent) << "byte count " << count;
    }
}

TEST(Framer, ReadFailureEndsTheFileAndIsKept)
{
    sim::File file{"S1031234B6\r\nS1051234ABCD00\r\n"};
    file.fail_after = 21; // inside the second record's data
    EXPECT_EQ(send(file), from_hex("A5 12 34 00 A5 12 34 02 FF FF 50"));
    EXPECT_TRUE(text_read_failed());

    EXPECT_EQ(send(sim::File{"S1031234B6\r\n"}), from_hex("A5 12 34 00 50"));
    EXPECT_FALSE(text_read_failed());
}

TEST(Framer, NothingIsReadOnceTheFileHasEnded)
{
    sim::reset();
    sim::add_file("f.s19", "S1031234B6");
    FileHandle file = open_text("f.s19");
    while (read_text_char(file) != TEXT_END) {
    }
    const size_t calls = sim::log().size();
    EXPECT_EQ(read_text_char(file), TEXT_END);
    EXPECT_EQ(read_text_char(file), TEXT_END);
    EXPECT_EQ(sim::log().size(), calls);
    close_text(file);
}

TEST(Framer, HexNibble)
{
    const std::pair<uint8_t, uint8_t> table[] = {
        {'0', 0x00},  {'9', 0x09},  {':', 0x0A},  {'A', 0x0A}, {'F', 0x0F},
        {'G', 0x10},  {'Z', 0x23},  {'a', 0x0A},  {'f', 0x0F}, {'g', 0x30},
        {'\r', 0xDD}, {0x80, 0x50}, {0xFF, 0xCF},
    };
    for (auto [c, value] : table) {
        cur_char = c;
        EXPECT_EQ(hex_nibble(), value) << "character " << int{c};
    }
}

} // namespace
