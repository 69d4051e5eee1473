// What linemon says about a stream, and its exit status: a capture file in,
// the exact summary out.
#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"
#include "run.hpp"
#include "stream_bytes.hpp"

namespace {

// linemon started through an emulator, whose own needs (a 128 MB buffer for
// translated code, and for a 32-bit guest its whole 4 GB reserved up front)
// are beyond the limits on address space below: those rows are skipped.
#ifndef LINEMON_UNLIMITED
#define LINEMON_UNLIMITED 0
#endif

struct StreamCase {
    const char* name;
    const char* what;
    std::string stream; // hex pairs
    const char* summary;
    int status;
};

const StreamCase STREAMS[] = {
    {"clean", "clean, with a missing file and a frame that wraps round",
     LEAD + "A5 10 00 02 AA BB A5 10 02 01 CC" + P + LEAD + P + LEAD + "A5 FF FF 02 01 02" + Z,
     "file 1: 2 frames, 3 data bytes, 0x1000-0x1002, end \"P\"\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 1 frame, 2 data bytes, 0x0000-0x0000 0xFFFF-0xFFFF, end \"Z\"\n"
     "stream: 3 files, 3 frames, 5 data bytes, 50 bytes in all, ended by \"Z\": clean\n",
     0},
    {"stray_bytes", "garbage between frames, a NUL after a frame among it",
     LEAD + "A5 10 00 01 AA 41 42 00 A5 10 01 01 BB 0D" + Z,
     "file 1: 2 frames, 2 data bytes, 0x1000-0x1001, end \"Z\"\n"
     "  offset 15: 3 stray bytes between frames: 41 42 00\n"
     "  offset 23: 1 stray byte between frames: 0D\n"
     "  offset 25: 1 file came, but loadusr1 and loadusr2 send 3, loadall1 and loadall2 send 4\n"
     "stream: 1 file, 2 frames, 2 data bytes, 25 bytes in all, ended by \"Z\": 3 problems\n",
     1},
    {"cut_in_data", "cut inside a frame's data", LEAD + "A5 20 00 04 01 02",
     "file 1: 1 frame, 2 data bytes, 0x2000-0x2001, no end marker\n"
     "  offset 10: the stream ends inside frame 1 (2 of 4 data bytes)\n"
     "  offset 16: no end marker: the file was cut short\n"
     "stream: 1 file, 1 frame, 2 data bytes, 16 bytes in all, ended by end of input: 2 problems\n",
     1},
    {"cut_in_header", "cut inside a frame's header", LEAD + "A5 20",
     "file 1: 1 frame, 0 data bytes, no end marker\n"
     "  offset 10: the stream ends inside frame 1 (header incomplete)\n"
     "  offset 12: no end marker: the file was cut short\n"
     "stream: 1 file, 1 frame, 0 data bytes, 12 bytes in all, ended by end of input: 2 problems\n",
     1},
    {"no_end_marker", "a file without its end marker",
     LEAD + "A5 30 00 01 77" + P + LEAD + "A5 40 00 01 88",
     "file 1: 1 frame, 1 data byte, 0x3000-0x3000, end \"P\"\n"
     "file 2: 1 frame, 1 data byte, 0x4000-0x4000, no end marker\n"
     "  offset 31: no end marker: the file was cut short\n"
     "stream: 2 files, 2 frames, 2 data bytes, 31 bytes in all, ended by end of input: 1 problem\n",
     1},
    {"no_final_z", "no final Z after a whole file", LEAD + "A5 30 00 01 77" + P,
     "file 1: 1 frame, 1 data byte, 0x3000-0x3000, end \"P\"\n"
     "  offset 16: the stream ends after \"P\": the final \"Z\" never came\n"
     "stream: 1 file, 1 frame, 1 data byte, 16 bytes in all, ended by end of input: 1 problem\n",
     1},
    {"overwrite", "data that overwrites data of the same file, not of another",
     LEAD + "A5 50 00 04 01 02 03 04 A5 50 02 04 05 06 07 08" + P + LEAD + "A5 50 00 01 09" + Z,
     "file 1: 2 frames, 8 data bytes, 0x5000-0x5005, end \"P\"\n"
     "  offset 18: frame 2 at 0x5002 overwrites 2 bytes of this file, first at 0x5002\n"
     "file 2: 1 frame, 1 data byte, 0x5000-0x5000, end \"Z\"\n"
     "  offset 43: 2 files came, but loadusr1 and loadusr2 send 3, loadall1 and loadall2 send 4\n"
     "stream: 2 files, 3 frames, 9 data bytes, 43 bytes in all, ended by \"Z\": 2 problems\n",
     1},
    {"nothing", "nothing at all", "",
     "  offset 0: nothing received\n"
     "stream: 0 files, 0 frames, 0 data bytes, 0 bytes in all, ended by end of input: 1 problem\n",
     1},
    // A capture is read to its end: a whole download followed by garbage
    // once passed as clean, and so did two downloads in one capture.
    {"after_final_z", "bytes after the final Z",
     LEAD + "A5 60 00 01 AA" + AND_TWO_EMPTY + " 47 41 52 42 41 47 45 A5 00",
     "file 1: 1 frame, 1 data byte, 0x6000-0x6000, end \"P\"\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
     "  offset 38: 9 bytes after the final \"Z\": 47 41 52 42 41 47 45 A5 ...\n"
     "stream: 3 files, 1 frame, 1 data byte, 47 bytes in all, ended by \"Z\": 1 problem\n",
     1},
    {"second_download", "two downloads in one capture, and a byte after them",
     LEAD + "A5 60 00 01 AA" + AND_TWO_EMPTY + " " + LEAD + "A5 60 00 01 BB" + AND_TWO_EMPTY +
         " 0D",
     "file 1: 1 frame, 1 data byte, 0x6000-0x6000, end \"P\"\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
     "  offset 38: a second download follows the final \"Z\" (3 files)\n"
     "  offset 76: 1 byte after the final \"Z\" of the last download: 0D\n"
     "stream: 3 files, 1 frame, 1 data byte, 77 bytes in all, ended by \"Z\": 2 problems\n",
     1},
    // Only a NUL right after the final "Z" may begin another download:
    // bytes ahead of one are the tail's, and told.
    {"stray_then_download", "a download, two stray bytes, then another download",
     LEAD + "A5 60 00 01 AA" + AND_TWO_EMPTY + " 41 42 " + LEAD + "A5 60 00 01 BB" + AND_TWO_EMPTY,
     "file 1: 1 frame, 1 data byte, 0x6000-0x6000, end \"P\"\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
     "  offset 38: 40 bytes after the final \"Z\": 41 42 00 00 00 00 00 00 ...\n"
     "stream: 3 files, 1 frame, 1 data byte, 78 bytes in all, ended by \"Z\": 1 problem\n",
     1},
    {"file_counts", "a whole download of 1 file, as no program sends", LEAD + "A5 60 00 01 AA" + Z,
     "file 1: 1 frame, 1 data byte, 0x6000-0x6000, end \"Z\"\n"
     "  offset 16: 1 file came, but loadusr1 and loadusr2 send 3, loadall1 and loadall2 send 4\n"
     "stream: 1 file, 1 frame, 1 data byte, 16 bytes in all, ended by \"Z\": 1 problem\n",
     1},
    {"lead_in_missing", "no lead-in before a frame, nor before a marker",
     "A5 10 00 01 AA" + P + LEAD + P + Z,
     "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
     "  offset 0: no lead-in (10 NUL bytes expected)\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
     "  offset 17: no lead-in (10 NUL bytes expected)\n"
     "stream: 3 files, 1 frame, 1 data byte, 18 bytes in all, ended by \"Z\": 2 problems\n",
     1},
    {"lead_in_short_and_long", "a lead-in of 3 NULs, then one of 25",
     "00 00 00 A5 10 00 01 AA" + P + LEAD + LEAD + "00 00 00 00 00" + Z,
     "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
     "  offset 0: lead-in of 3 NUL bytes (10 NUL bytes expected)\n"
     "file 2: 0 frames, 0 data bytes, end \"Z\"\n"
     "  offset 9: lead-in of 25 NUL bytes (10 NUL bytes expected)\n"
     "  offset 35: 2 files came, but loadusr1 and loadusr2 send 3, loadall1 and loadall2 send 4\n"
     "stream: 2 files, 1 frame, 1 data byte, 35 bytes in all, ended by \"Z\": 3 problems\n",
     1},
    {"lead_in_cut_by_stray_bytes", "stray bytes inside the lead-in: the NULs after them are stray",
     "00 00 0D 0A " + LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY,
     "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
     "  offset 0: lead-in of 2 NUL bytes (10 NUL bytes expected)\n"
     "  offset 2: 12 stray bytes between frames: 0D 0A 00 00 00 00 00 00 ...\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 0 frames, 0 data bytes, end \"Z\"\n"
     "stream: 3 files, 1 frame, 1 data byte, 42 bytes in all, ended by \"Z\": 2 problems\n",
     1},
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.what;
}

std::string case_name(const testing::TestParamInfo<StreamCase>& info)
{
    return info.param.name;
}

class Streams : public testing::TestWithParam<StreamCase> {};

TEST_P(Streams, SummaryAndStatus)
{
    const StreamCase& c = GetParam();
    TempDir dir;
    write_file(dir / "capture", from_hex(c.stream));
    Output got = run_shell(quoted(LINEMON) + " " + quoted(dir / "capture"));
    EXPECT_EQ(got.out, c.summary) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    // Standard input reads the same.
    Output piped = run_shell(quoted(LINEMON) + " < " + quoted(dir / "capture"));
    EXPECT_EQ(piped.out, c.summary) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Decoder, Streams, testing::ValuesIn(STREAMS), case_name);

TEST(Decoder, JsonHasEveryFileRangeAndProblem)
{
    TempDir dir;
    write_file(dir / "capture", from_hex("00 A5 10 00 01 AA A5 20 00 01 BB 41" + Z));
    Output got = run_shell(quoted(LINEMON) + " --json " + quoted(dir / "capture"));
    EXPECT_EQ(got.out, "{\"files\": [\n"
                       "  {\"file\": 1, \"offset\": 0, \"lead_in\": 1, \"frames\": 2, "
                       "\"data_bytes\": 2, \"ranges\": [{\"first\": 4096, \"last\": 4096}, "
                       "{\"first\": 8192, \"last\": 8192}], \"end_marker\": \"Z\", \"problems\": "
                       "[{\"offset\": 0, \"text\": \"lead-in of 1 NUL byte (10 NUL bytes "
                       "expected)\"}, {\"offset\": 11, \"text\": \"1 stray byte between frames: "
                       "41\"}]}],\n"
                       " \"bytes\": 13, \"ended_by\": \"Z\", \"problems\": [{\"offset\": 13, "
                       "\"text\": \"1 file came, but loadusr1 and loadusr2 send 3, loadall1 and "
                       "loadall2 send 4\"}], \"clean\": false}\n");
    EXPECT_EQ(got.status, 1);
}

// With --as, each file is named by its slot in that program's list, and a
// stream of more or fewer files than the program sends is a problem.
TEST(Decoder, AsProgramNamesEachFileBySlot)
{
    struct AsCase {
        const char* program;
        int files;        // in the stream
        std::string last; // the end marker of the last
        const char* summary;
        int status;
    };
    const std::string FILE = LEAD + "A5 10 00 01 AA";
    const AsCase cases[] = {
        {"loadusr1", 3, Z,
         "file 1 (temp1.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 2 (vectors.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 3 (temp2.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"Z\"\n"
         "stream: 3 files, 3 frames, 3 data bytes, 48 bytes in all, ended by \"Z\": clean\n",
         0},
        {"loadall2", 3, Z,
         "file 1 (buffalo.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 2 (temp1.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 3 (vectors.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"Z\"\n"
         "  offset 48: loadall2 sends 4 files: only 3 came\n"
         "stream: 3 files, 3 frames, 3 data bytes, 48 bytes in all, ended by \"Z\": 1 problem\n",
         1},
        {"loadusr2", 4, Z,
         "file 1 (temp1.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 2 (vectors.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 3 (temp2.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 4: 1 frame, 1 data byte, 0x1000-0x1000, end \"Z\"\n"
         "  offset 64: loadusr2 sends 3 files: 4 came\n"
         "stream: 4 files, 4 frames, 4 data bytes, 64 bytes in all, ended by \"Z\": 1 problem\n",
         1},
        {"loadall1", 2, P,
         "file 1 (buffalo.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "file 2 (temp1.s19): 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
         "  offset 32: the stream ends after \"P\": the final \"Z\" never came\n"
         "  offset 32: loadall1 sends 4 files: only 2 came\n"
         "stream: 2 files, 2 frames, 2 data bytes, 32 bytes in all, ended by end of input: 2 "
         "problems\n",
         1},
    };
    for (const AsCase& c : cases) {
        TempDir dir;
        std::string stream;
        for (int i = 1; i <= c.files; ++i)
            stream += FILE + (i == c.files ? c.last : P) + " ";
        write_file(dir / "capture", from_hex(stream));
        Output got =
            run_shell(quoted(LINEMON) + " --as " + c.program + " " + quoted(dir / "capture"));
        EXPECT_EQ(got.out, c.summary) << c.program;
        EXPECT_EQ(got.status, c.status) << c.program;
    }
    TempDir dir;
    write_file(dir / "capture", from_hex(FILE + Z));
    Output got = run_shell(quoted(LINEMON) + " --json --as loadall1 " + quoted(dir / "capture") +
                           " | python3 -c 'import json, sys; d = json.load(sys.stdin); "
                           "print(d[\"files\"][0][\"slot\"], d[\"problems\"][0][\"text\"])'");
    EXPECT_EQ(got.out, "buffalo.s19 loadall1 sends 4 files: only 1 came\n");
}

// Every ending, each through a real JSON parser.
TEST(Decoder, JsonParsesHoweverTheStreamEnds)
{
    TempDir dir;
    write_file(dir / "cut", from_hex(LEAD + "A5 10 00 04 01"));
    write_file(dir / "whole", from_hex(LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY));
    write_file(dir / "empty", "");
    write_file(dir / "more", from_hex(LEAD + "A5 10 00 01 AA" + AND_TWO_EMPTY) + "GARBAGE");
    const char* PARSE = "python3 -c 'import json, sys; d = json.load(sys.stdin.buffer); "
                        "print(len(d[\"files\"]), d[\"ended_by\"], d[\"clean\"])'";
    EXPECT_EQ(run_shell(quoted(LINEMON) + " --json " + quoted(dir / "cut") + " | " + PARSE).out,
              "1 end of input False\n");
    EXPECT_EQ(run_shell(quoted(LINEMON) + " --json " + quoted(dir / "whole") + " | " + PARSE).out,
              "3 Z True\n");
    EXPECT_EQ(run_shell(quoted(LINEMON) + " --json " + quoted(dir / "more") + " | " + PARSE).out,
              "3 Z False\n");
    EXPECT_EQ(run_shell(quoted(LINEMON) + " --json " + quoted(dir / "empty") + " | " + PARSE).out,
              "0 end of input False\n");
}

// Each file is forgotten once it has ended: 100 000 of them, one "P" each,
// once took 72 KB apiece and ended in std::bad_alloc.
TEST(Decoder, FilesPastDoNotHoldMemory)
{
    TempDir dir;
    write_file(dir / "capture", std::string(100000, 'P'));
    if (LINEMON_UNLIMITED)
        GTEST_SKIP() << "linemon's launcher cannot run within a limit on address space";
    // The sanitizer's shadow memory needs the address space.
    std::string limit = SANITIZED ? "" : "ulimit -v 1048576; "; // 1 GB
    Output got = run_shell(limit + quoted(LINEMON) + " " + quoted(dir / "capture"));
    EXPECT_EQ(got.status, 1);
    std::string tail =
        "  offset 100000: the stream ends after \"P\": the final \"Z\" never came\n"
        "stream: 100000 files, 0 frames, 0 data bytes, 100000 bytes in all, ended by "
        "end of input: 100001 problems\n";
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail);
}

// A run of stray bytes is counted, not kept: 64 MB of them, a monitor left
// on a line at the wrong speed, once took all of it and more in memory.
TEST(Decoder, StrayBytesDoNotHoldMemory)
{
    if (LINEMON_UNLIMITED)
        GTEST_SKIP() << "linemon's launcher cannot run within a limit on address space";
    std::string limit = SANITIZED ? "" : "ulimit -v 65536; "; // 64 MB
    Output got =
        run_shell("head -c 67108864 /dev/zero | tr '\\0' x | (" + limit + quoted(LINEMON) + ")");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "file 1: 0 frames, 0 data bytes, no end marker\n"
                       "  offset 0: 67108864 stray bytes between frames: 78 78 78 78 78 78 78 "
                       "78 ...\n"
                       "  offset 67108864: no end marker: the file was cut short\n"
                       "stream: 1 file, 0 frames, 0 data bytes, 67108864 bytes in all, ended by "
                       "end of input: 2 problems\n");
}

// A file's problems are kept up to 25 and counted beyond: 20 MB of frames
// that each overwrite the one before once took 1.27 GB.
TEST(Decoder, OverlappingFramesDoNotHoldMemory)
{
    if (LINEMON_UNLIMITED)
        GTEST_SKIP() << "linemon's launcher cannot run within a limit on address space";
    TempDir dir;
    std::string frame = from_hex("A5 10 00 01 AA");
    std::string stream = from_hex(LEAD);
    for (int i = 0; i < 4000001; ++i)
        stream += frame;
    write_file(dir / "capture", stream + "Z");
    std::string limit = SANITIZED ? "" : "ulimit -v 65536; "; // 64 MB
    Output got = run_shell("(" + limit + quoted(LINEMON) + " " + quoted(dir / "capture") + ")");
    EXPECT_EQ(got.status, 1);
    std::string want = "file 1: 4000001 frames, 4000001 data bytes, 0x1000-0x1000, end \"Z\"\n";
    for (int i = 2; i <= 26; ++i)
        want += "  offset " + std::to_string(5 + 5 * i) + ": frame " + std::to_string(i) +
                " at 0x1000 overwrites 1 byte of this file, first at 0x1000\n";
    want += "  ... and 3,999,975 more\n"
            "  offset 20000016: 1 file came, but loadusr1 and loadusr2 send 3, loadall1 and "
            "loadall2 send 4\n"
            "stream: 1 file, 4000001 frames, 4000001 data bytes, 20000016 bytes in all, ended by "
            "\"Z\": 4000001 problems\n";
    EXPECT_EQ(got.out, want);
}

TEST(Decoder, ImagesAreWrittenPerFile)
{
    TempDir dir;
    write_file(dir / "capture", from_hex(LEAD + "A5 00 02 02 AA BB" + P + LEAD + AND_TWO_EMPTY));
    Output got = run_shell(quoted(LINEMON) + " --s19 " + quoted(dir / "got") + " --bin " +
                           quoted(dir / "got") + " " + quoted(dir / "capture"));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(dir / "got1.bin"), from_hex("00 00 AA BB"));
    EXPECT_EQ(read_file(dir / "got1.s19"), "S0030000FC\nS1050002AABB93\nS9030000FC\n");
    EXPECT_EQ(read_file(dir / "got2.bin"), "");
    EXPECT_EQ(read_file(dir / "got2.s19"), "S0030000FC\nS9030000FC\n");
}

} // namespace
