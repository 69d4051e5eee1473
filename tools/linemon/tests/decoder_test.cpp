// What linemon says about a stream, and its exit status: a capture file in,
// the exact summary out. Then the ways a live line ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex.hpp"
#include "run.hpp"

namespace {

const std::string LEAD = "00 00 00 00 00 00 00 00 00 00 ";
const std::string P = " 50";
const std::string Z = " 5A";

struct StreamCase {
    const char* what;
    std::string stream; // hex pairs
    const char* summary;
    int status;
};

const StreamCase STREAMS[] = {
    {"clean, with a missing file and a frame that wraps round",
     LEAD + "A5 10 00 02 AA BB A5 10 02 01 CC" + P + LEAD + P + LEAD + "A5 FF FF 02 01 02" + Z,
     "file 1: 2 frames, 3 data bytes, 0x1000-0x1002, end \"P\"\n"
     "file 2: 0 frames, 0 data bytes, end \"P\"\n"
     "file 3: 1 frame, 2 data bytes, 0x0000-0x0000 0xFFFF-0xFFFF, end \"Z\"\n"
     "stream: 3 files, 3 frames, 5 data bytes, 50 bytes in all, ended by \"Z\": clean\n",
     0},
    {"garbage between frames, a NUL after a frame among it",
     LEAD + "A5 10 00 01 AA 41 42 00 A5 10 01 01 BB 0D" + Z,
     "file 1: 2 frames, 2 data bytes, 0x1000-0x1001, end \"Z\"\n"
     "  offset 15: 3 stray bytes between frames: 41 42 00\n"
     "  offset 23: 1 stray byte between frames: 0D\n"
     "stream: 1 file, 2 frames, 2 data bytes, 25 bytes in all, ended by \"Z\": 2 problems\n",
     1},
    {"cut inside a frame's data", LEAD + "A5 20 00 04 01 02",
     "file 1: 1 frame, 2 data bytes, 0x2000-0x2001, no end marker\n"
     "  offset 10: the stream ends inside frame 1 (2 of 4 data bytes)\n"
     "  offset 16: no end marker: the file was cut short\n"
     "stream: 1 file, 1 frame, 2 data bytes, 16 bytes in all, ended by end of input: 2 problems\n",
     1},
    {"cut inside a frame's header", LEAD + "A5 20",
     "file 1: 1 frame, 0 data bytes, no end marker\n"
     "  offset 10: the stream ends inside frame 1 (header incomplete)\n"
     "  offset 12: no end marker: the file was cut short\n"
     "stream: 1 file, 1 frame, 0 data bytes, 12 bytes in all, ended by end of input: 2 problems\n",
     1},
    {"a file without its end marker", LEAD + "A5 30 00 01 77" + P + LEAD + "A5 40 00 01 88",
     "file 1: 1 frame, 1 data byte, 0x3000-0x3000, end \"P\"\n"
     "file 2: 1 frame, 1 data byte, 0x4000-0x4000, no end marker\n"
     "  offset 31: no end marker: the file was cut short\n"
     "stream: 2 files, 2 frames, 2 data bytes, 31 bytes in all, ended by end of input: 1 problem\n",
     1},
    {"no final Z after a whole file", LEAD + "A5 30 00 01 77" + P,
     "file 1: 1 frame, 1 data byte, 0x3000-0x3000, end \"P\"\n"
     "  offset 16: the stream ends after \"P\": the final \"Z\" never came\n"
     "stream: 1 file, 1 frame, 1 data byte, 16 bytes in all, ended by end of input: 1 problem\n",
     1},
    {"data that overwrites data of the same file, not of another",
     LEAD + "A5 50 00 04 01 02 03 04 A5 50 02 04 05 06 07 08" + P + LEAD + "A5 50 00 01 09" + Z,
     "file 1: 2 frames, 8 data bytes, 0x5000-0x5005, end \"P\"\n"
     "  offset 18: frame 2 at 0x5002 overwrites 2 bytes of this file, first at 0x5002\n"
     "file 2: 1 frame, 1 data byte, 0x5000-0x5000, end \"Z\"\n"
     "stream: 2 files, 3 frames, 9 data bytes, 43 bytes in all, ended by \"Z\": 1 problem\n",
     1},
    {"nothing at all", "",
     "  offset 0: nothing received\n"
     "stream: 0 files, 0 frames, 0 data bytes, 0 bytes in all, ended by end of input: 1 problem\n",
     1},
    {"what follows the final Z is not read", LEAD + "A5 60 00 00" + Z + " 41 42",
     "file 1: 1 frame, 0 data bytes, end \"Z\"\n"
     "stream: 1 file, 1 frame, 0 data bytes, 15 bytes in all, ended by \"Z\": clean\n",
     0},
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.what;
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

INSTANTIATE_TEST_SUITE_P(Decoder, Streams, testing::ValuesIn(STREAMS));

TEST(Decoder, JsonHasEveryFileRangeAndProblem)
{
    TempDir dir;
    write_file(dir / "capture", from_hex("00 A5 10 00 01 AA A5 20 00 01 BB 41" + Z));
    Output got = run_shell(quoted(LINEMON) + " --json " + quoted(dir / "capture"));
    EXPECT_EQ(got.out, "{\"files\": [\n"
                       "  {\"file\": 1, \"offset\": 0, \"lead_in\": 1, \"frames\": 2, "
                       "\"data_bytes\": 2, \"ranges\": [{\"first\": 4096, \"last\": 4096}, "
                       "{\"first\": 8192, \"last\": 8192}], \"end_marker\": \"Z\", \"problems\": "
                       "[{\"offset\": 11, \"text\": \"1 stray byte between frames: 41\"}]}],\n"
                       " \"bytes\": 13, \"ended_by\": \"\\\"Z\\\"\", \"problems\": [], "
                       "\"clean\": false}\n");
    EXPECT_EQ(got.status, 1);
}

TEST(Decoder, ImagesAreWrittenPerFile)
{
    TempDir dir;
    write_file(dir / "capture", from_hex(LEAD + "A5 00 02 02 AA BB" + P + LEAD + Z));
    Output got = run_shell(quoted(LINEMON) + " --s19 " + quoted(dir / "got") + " --bin " +
                           quoted(dir / "got") + " " + quoted(dir / "capture"));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(dir / "got1.bin"), from_hex("00 00 AA BB"));
    EXPECT_EQ(read_file(dir / "got1.s19"), "S0030000FC\nS1050002AABB93\nS9030000FC\n");
    EXPECT_EQ(read_file(dir / "got2.bin"), "");
    EXPECT_EQ(read_file(dir / "got2.s19"), "S0030000FC\nS9030000FC\n");
}

// The simulated target: a sender opens the published link and writes.
struct Target {
    TempDir dir;
    Background linemon;
    explicit Target(std::vector<std::string> extra)
        : linemon(args(extra, dir / "port"), dir / "summary")
    {
    }
    static std::vector<std::string> args(std::vector<std::string> extra, const std::string& link)
    {
        std::vector<std::string> all = {LINEMON, "--pty", link, "--quiet"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
};

int open_link(const std::string& path)
{
    EXPECT_TRUE(wait_for_path(path));
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
    EXPECT_GE(fd, 0);
    return fd;
}

void send(int fd, const std::string& hex)
{
    std::string b = from_hex(hex);
    EXPECT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

TEST(Target, SenderClosingEndsTheInput)
{
    Target t({"--idle", "20"});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA");
    close(fd);
    EXPECT_EQ(t.linemon.wait(), 1);
    EXPECT_EQ(read_file(t.dir / "summary"),
              "file 1: 1 frame, 1 data byte, 0x1000-0x1000, no end marker\n"
              "  offset 15: no end marker: the file was cut short\n"
              "stream: 1 file, 1 frame, 1 data byte, 15 bytes in all, ended by end of input: 1 "
              "problem\n");
    // The link goes with the target.
    struct stat st;
    EXPECT_NE(lstat((t.dir / "port").c_str(), &st), 0);
}

TEST(Target, IdleTimeEndsTheInputOnceBytesCame)
{
    Target t({"--idle", "0.3"});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA" + P);
    EXPECT_EQ(t.linemon.wait(), 1);
    close(fd);
    EXPECT_EQ(read_file(t.dir / "summary"),
              "file 1: 1 frame, 1 data byte, 0x1000-0x1000, end \"P\"\n"
              "  offset 16: the stream ends after \"P\": the final \"Z\" never came\n"
              "stream: 1 file, 1 frame, 1 data byte, 16 bytes in all, ended by idle time: 1 "
              "problem\n");
}

TEST(Target, StopsAtTheFinalZWhileTheLineStaysOpen)
{
    Target t({});
    int fd = open_link(t.dir / "port");
    send(fd, LEAD + "A5 10 00 01 AA" + Z);
    EXPECT_EQ(t.linemon.wait(), 0);
    close(fd);
}

TEST(Target, LinkInTheWayOfTheTargetIsKept)
{
    TempDir dir;
    write_file(dir / "port", "mine");
    Output got = run_shell(quoted(LINEMON) + " --pty " + quoted(dir / "port") + " 2>&1");
    EXPECT_EQ(got.status, 2);
    EXPECT_NE(got.out.find("exists and is not a symbolic link"), std::string::npos);
    EXPECT_EQ(read_file(dir / "port"), "mine");
}

} // namespace
