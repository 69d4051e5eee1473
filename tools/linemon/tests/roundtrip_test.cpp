// The whole way: random memory images, written as S19 by srec_cat, sent by
// each program over a pseudo-terminal to linemon as the target; every image
// linemon rebuilds equals srec_cat's own binary of the file, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "run.hpp"

namespace {

constexpr unsigned SEED = 20240517;
constexpr int RUNS = 25; // per program, each sending 3 or 4 files
constexpr uint32_t MEMORY = 0x10000;
constexpr int MAX_RECORD = 252; // data bytes of an S1 record with byte count 0xFF

struct Program {
    const char* name;
    const char* port; // the device the build opens, relative to its directory
    bool lead_file;
};

const Program PROGRAMS[] = {
    {"loadall1", "port1", true},
    {"loadall2", "port2", true},
    {"loadusr1", "port1", false},
    {"loadusr2", "port2", false},
};

struct Chunk {
    uint32_t address;
    std::string data;
};

std::string random_bytes(std::mt19937& rng, size_t size)
{
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

// A few runs of data at random places, none over another; some touch.
std::vector<Chunk> sparse_image(std::mt19937& rng)
{
    std::vector<bool> used(MEMORY, false);
    std::vector<Chunk> chunks;
    int wanted = 1 + static_cast<int>(rng() % 6);
    for (int tries = 0; static_cast<int>(chunks.size()) < wanted && tries < 100; ++tries) {
        uint32_t size = 1 + rng() % (rng() % 4 == 0 ? 600 : 80);
        uint32_t address = rng() % (MEMORY - size + 1);
        if (!chunks.empty() && rng() % 4 == 0)
            address = chunks.back().address + static_cast<uint32_t>(chunks.back().data.size());
        if (address + size > MEMORY)
            continue;
        bool free = true;
        for (uint32_t a = address; a < address + size && free; ++a)
            free = !used[a];
        if (!free)
            continue;
        for (uint32_t a = address; a < address + size; ++a)
            used[a] = true;
        chunks.push_back({address, random_bytes(rng, size)});
    }
    return chunks;
}

enum class LineEnd { LF, CRLF, CR };

struct Style {
    int record_size;
    LineEnd line_end;
    bool lower_case;
};

Style random_style(std::mt19937& rng)
{
    constexpr int SIZES[] = {1, 2, 3, 16, 32, 100, 251, MAX_RECORD};
    int size =
        rng() % 3 == 0 ? 1 + static_cast<int>(rng() % MAX_RECORD) : SIZES[rng() % std::size(SIZES)];
    return {size, static_cast<LineEnd>(rng() % 3), rng() % 2 == 0};
}

std::string lower_hex(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string cr_only(std::string text)
{
    for (char& c : text) {
        if (c == '\n')
            c = '\r';
    }
    return text;
}

// Writes name (the file sent), name.lf (the same that srec_cat reads) and
// name.ref (srec_cat's binary of it).
void make_file(const TempDir& dir, const std::string& name, const std::vector<Chunk>& chunks,
               const Style& style)
{
    std::string command = "cd " + quoted(dir.path()) + " && srec_cat";
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string part = name + ".part" + std::to_string(i);
        write_file(dir / part, chunks[i].data);
        command += " " + part + " -binary -offset " + std::to_string(chunks[i].address);
    }
    command += " -o " + name + " -obs " + std::to_string(style.record_size);
    if (style.line_end == LineEnd::CRLF)
        command += " -crlf";
    ASSERT_EQ(run_shell(command + " 2>/dev/null").status, 0) << command;
    std::string text = read_file(dir / name);
    if (style.lower_case)
        text = lower_hex(text);
    // srec_cat reads no CR-only line ends: its reference comes from the same
    // records with LF, and the CR version is what the program sends.
    write_file(dir / (name + ".lf"), text);
    ASSERT_EQ(run_shell("cd " + quoted(dir.path()) + " && srec_cat " + name + ".lf -o " + name +
                        ".ref -binary 2>/dev/null")
                  .status,
              0);
    write_file(dir / name, style.line_end == LineEnd::CR ? cr_only(text) : text);
}

// The frames, data bytes and ranges of each line that describes a file:
// "file 2: 6 frames, ..., end "P"" from the target, "temp1.s19: 6 frames,
// ..." from check.
std::vector<std::string> contents(const std::string& report)
{
    std::vector<std::string> out;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ' || line.starts_with("stream:") ||
            line.starts_with("check:"))
            continue;
        line = line.substr(line.find(": ") + 2);
        size_t end = line.find(", end \"");
        out.push_back(line.substr(0, end));
    }
    return out;
}

void PrintTo(const Program& c, std::ostream* os)
{
    *os << c.name;
}

class RoundTrip : public testing::TestWithParam<Program> {};

TEST_P(RoundTrip, EveryImageComesBackByteForByte)
{
    const Program& program = GetParam();
    std::mt19937 rng(SEED + static_cast<unsigned>(program.name[7]) * 7 +
                     static_cast<unsigned>(program.name[4]));
    std::vector<std::string> names = {"temp1.s19", "vectors.s19", "temp2.s19"};
    if (program.lead_file)
        names.insert(names.begin(), "buffalo.s19");
    for (int run = 0; run < RUNS; ++run) {
        TempDir dir;
        for (size_t f = 0; f < names.size(); ++f) {
            bool full = run == 0 && f == 0; // one whole 64 KB image per program
            std::vector<Chunk> chunks =
                full ? std::vector<Chunk>{{0, random_bytes(rng, MEMORY)}} : sparse_image(rng);
            Style style = random_style(rng);
            if (full)
                style.record_size = MAX_RECORD - static_cast<int>(rng() % 8);
            make_file(dir, names[f], chunks, style);
        }
        Background target({LINEMON, "--pty", dir / program.port, "--quiet", "--idle", "20", "--bin",
                           dir / "got", "--s19", dir / "got"},
                          dir / "summary");
        ASSERT_TRUE(wait_for_path(dir / program.port));
        Output sent = run_shell("cd " + quoted(dir.path()) + " && " +
                                quoted(std::string(ROUNDTRIP_DIR) + "/" + program.name));
        ASSERT_EQ(sent.status, 0) << program.name << " run " << run;
        ASSERT_EQ(target.wait(), 0) << read_file(dir / "summary");
        std::string summary = read_file(dir / "summary");
        for (size_t f = 0; f < names.size(); ++f) {
            std::string got = dir / ("got" + std::to_string(f + 1));
            ASSERT_EQ(read_file(got + ".bin"), read_file(dir / (names[f] + ".ref")))
                << program.name << " run " << run << " " << names[f];
            // The S19 image too, holes and checksums included.
            ASSERT_EQ(run_shell("srec_cmp " + quoted(dir / (names[f] + ".lf")) + " " +
                                quoted(got + ".s19") + " 2>/dev/null")
                          .status,
                      0)
                << program.name << " run " << run << " " << names[f];
        }
        // check says what the target then receives.
        std::string files;
        for (const std::string& name : names)
            files += " " + name;
        Output check =
            run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check" + files);
        ASSERT_EQ(check.status, 0) << check.out;
        ASSERT_EQ(contents(check.out), contents(summary)) << check.out << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
