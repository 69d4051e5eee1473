// The fault matrix: a fault of the line, the files or the standard streams,
// and all a run must end with.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "decoder.hpp"
#include "e2e/download.hpp"

namespace {

// The fault matrix: one row per fault, with all a run must end with. Line
// faults end the run with status 1 before any report line; a file that does
// not open costs its report line and nothing else.

using Check = std::function<void(const e2e::Result&)>;

Check line_is(std::string bytes)
{
    return [bytes](const e2e::Result& r) { EXPECT_EQ(r.line1, bytes); };
}

// The line went away part way: what arrived is how the whole line begins.
Check line_cut_short_of(std::string bytes, size_t at_least)
{
    return [bytes, at_least](const e2e::Result& r) {
        EXPECT_GE(r.line1.size(), at_least);
        EXPECT_LT(r.line1.size(), bytes.size());
        EXPECT_EQ(r.line1, bytes.substr(0, r.line1.size()));
    };
}

std::string hex(unsigned value)
{
    char text[3];
    snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// count S1 records of size data bytes each, from address 0, and the frames
// they give.
struct Image {
    std::string text, frames;
};

Image records(unsigned count, unsigned size)
{
    Image image;
    for (unsigned i = 0; i < count; ++i) {
        unsigned address = i * size;
        unsigned sum = size + 3 + (address >> 8) + address;
        image.text += "S1" + hex(size + 3) + hex(address >> 8) + hex(address);
        image.frames += "\xA5"s + char(address >> 8) + char(address) + char(size);
        for (unsigned j = 0; j < size; ++j) {
            unsigned byte = (i * 7 + j * 13) & 0xFF;
            sum += byte;
            image.text += hex(byte);
            image.frames += char(byte);
        }
        image.text += hex(~sum) + "\r\n";
    }
    return image;
}

// Far more frames than a pseudo-terminal holds (20 KB here, 68 KB on some
// kernels), so that a receiver that stops reading blocks the writes. The
// addresses wrap; nothing here looks at them.
const Image BIG = records(4000, 32);

// 10 MB of random bytes, then one known record. A random Ctrl-Z would end
// the file within its first kilobyte or so, so there is none; the newlines
// keep the known record clear of a record that random bytes began.
std::string random_text()
{
    std::mt19937 random(6);
    std::string text(10 << 20, '\0');
    for (char& c : text) {
        c = static_cast<char>(random());
        if (c == '\x1A')
            c = '\x1B';
    }
    return text + std::string(600, '\n') + "S1041000AA00\r\n";
}

// Random records may overwrite each other, but the line stays in step: no
// stray byte, no frame cut short, every marker in place.
void random_file_in_step(const e2e::Result& r)
{
    Decoder target;
    target.feed(reinterpret_cast<const uint8_t*>(r.line1.data()), r.line1.size());
    target.finish();
    EXPECT_TRUE(target.done());
    EXPECT_TRUE(target.problems().empty());
    ASSERT_EQ(target.files().size(), 3u);
    const ReceivedFile& temp1 = target.files()[0];
    EXPECT_EQ(temp1.end_marker, 'P');
    for (const Problem& p : temp1.problems)
        EXPECT_NE(p.text.find("overwrites"), std::string::npos) << p.text;
    EXPECT_EQ(temp1.image.at(0x1000), 0xAA);
    EXPECT_TRUE(r.line1.ends_with("\xA5\x10\x00\x01\xAAP"s + VECTORS + TEMP2));
}

Files renamed(const std::string& name, const std::string& to)
{
    Files files = ALL_FILES;
    for (auto& file : files)
        if (file.first == name)
            file.first = to;
    return files;
}

struct Fault {
    const char* name;
    const char* program;
    std::function<Files()> files;
    e2e::Options options;
    int status;
    std::string out;
    std::string err; // exactly; empty where the run has nothing to say
    Check line;
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

const std::string ALL_LINES = BUFFALO + TEMP1 + VECTORS + TEMP2;
const std::string NO_TEMP1 = "vectors.s19 sent...\r\ntemp2.s19 sent...\r\n";
Files all_files()
{
    return ALL_FILES;
}
Files no_temp1()
{
    return without("temp1.s19");
}

const Fault FAULTS[] = {
    // The serial line.
    {"DeviceMissing",
     "loadall1",
     all_files,
     {.port1_linked = false},
     1,
     "",
     device_error("loadall1", "cannot open serial device: No such file or directory (is the "
                              "adapter plugged in? ls /dev/serial/by-id/ lists those that are; "
                              "man loadall1 names the devices of this build, which building "
                              "sets by SERIAL_PORT1_DEVICE)"),
     line_is("")},
    // A link left by a linemon --pty that has ended: no adapter to plug in.
    {"DeviceLinkToAGonePseudoTerminal",
     "loadall1",
     all_files,
     {.port1_linked = false, .links = {{"port1", "/dev/pts/99999"}}},
     1,
     "",
     device_error("loadall1", "cannot open serial device: No such file or directory (it leads "
                              "to /dev/pts/99999, a pseudo-terminal that is gone: a linemon "
                              "--pty that has ended?)"),
     line_is("")},
    {"DevicePathADirectory",
     "loadall1",
     all_files,
     {.port1_linked = false, .dirs = {"port1"}},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Is a directory"),
     line_is("")},
    {"DeviceHeldByAnotherRun",
     "loadall1",
     all_files,
     {.port1_locked = true},
     1,
     "",
     device_error("loadall1",
                  "serial device is in use by another program (fuser -v port1 shows which)"),
     line_is("")},
    {"DeviceInExclusiveUse",
     "loadall1",
     all_files,
     {.port1_exclusive = true, .unprivileged = true},
     1,
     "",
     device_error("loadall1",
                  "serial device is in use by another program (fuser -v port1 shows which)"),
     line_is("")},
    // Joining a group helps only where the device lets that group write.
    {"DeviceNotPermitted",
     "loadall1",
     all_files,
     {.unprivileged = true, .port1_permitted = false},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Permission denied (the device "
                              "belongs to user root, group root)"),
     line_is("")},
    {"DeviceForAGroupNotJoined",
     "loadall1",
     all_files,
     {.unprivileged = true, .port1_permitted = false, .port1_group = "dialout"},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Permission denied (the device "
                              "belongs to user root, group dialout: add yourself to it with "
                              "sudo usermod -aG dialout $USER, then log in again)"),
     line_is("")},
    // Terminals' group may write to them, for messages between users: no
    // program should join it.
    {"DeviceForTheTerminalsGroup",
     "loadall1",
     all_files,
     {.unprivileged = true, .port1_permitted = false, .port1_group = "tty"},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Permission denied (the device "
                              "belongs to user root, group tty)"),
     line_is("")},
    {"DeviceForAGroupJoinedAfterLogin",
     "loadall1",
     all_files,
     {.unprivileged = true,
      .port1_permitted = false,
      .port1_group = "nogroup",
      .own_group_left_out = true},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Permission denied (the device "
                              "belongs to user root, group nogroup; you are in nogroup, but "
                              "this session is not: log in again)"),
     line_is("")},
    // The kernel's console (console=ttyS0) is turned away before it is
    // written to.
    {"DeviceIsTheSystemConsole",
     "loadall1",
     all_files,
     {.port1_console = true},
     1,
     "",
     device_error("loadall1", "serial device is the system console (ttyS0): to use it, remove "
                              "the console= that names it from the kernel command line and stop "
                              "its getty (systemctl stop serial-getty@ttyS0)"),
     line_is("")},
    // A ttyS node with no UART behind it takes the open and fails the first
    // write: turned away before, with what to do.
    {"DeviceHasNoUartBehindIt",
     "loadall1",
     all_files,
     {.port1_no_uart = true},
     1,
     "",
     device_error("loadall1", "no chip answers at this port: plug the adapter in and run sudo "
                              "s19load-port 1 (s19load-port lists the ports)"),
     line_is("")},
    {"DeviceIsAFifoNobodyReads",
     "loadall1",
     all_files,
     {.port1_linked = false, .fifos = {"port1"}},
     1,
     "",
     device_error("loadall1", "cannot open serial device: no program is reading this FIFO"),
     line_is("")},
    // A capture file: no word of the dialout group.
    {"CaptureInADirectoryNotPermitted",
     "loadall1",
     all_files,
     {.port1_linked = false,
      .dirs = {"locked"},
      .links = {{"port1", "locked/capture"}},
      .unprivileged = true,
      .unreadable = {"locked"}},
     1,
     "",
     device_error("loadall1", "cannot open serial device: Permission denied"),
     line_is("")},
    // The capture path is relative to the input files' directory; all of
    // them stay as they were.
    {"DeviceIsAnInputFile",
     "loadall1",
     all_files,
     {.port1_linked = false, .hard_links = {{"port1", "temp2.s19"}}},
     1,
     "",
     device_error("loadall1", "serial device is the input file temp2.s19"),
     line_is("")},
    {"DeviceLinksToTheLeadFileFoundByCase",
     "loadall1",
     [] { return renamed("buffalo.s19", "BUFFALO.S19"); },
     {.port1_linked = false, .links = {{"port1", "BUFFALO.S19"}}},
     1,
     "",
     device_error("loadall1", "serial device is the input file BUFFALO.S19"),
     line_is("")},
    {"HangUpWhileSending",
     "loadall1",
     all_files,
     {.hang_up_port1_after = 12},
     1,
     "",
     device_error("loadall1", "write failed: Input/output error (the adapter went away: plug it "
                              "in again, reset the board, run again)"),
     line_cut_short_of(ALL_LINES, 12)},
    {"ReceiverStopsReading",
     "loadusr1",
     [] { return with("temp1.s19", BIG.text); },
     {.tick0 = true,
      .port1_pause_ms =
          [paused = false](size_t got) mutable {
              int ms = got >= 1000 && !paused ? 500 : 0;
              paused = paused || ms > 0;
              return ms;
          }},
     0,
     REPORT,
     "",
     [](const e2e::Result& r) {
         EXPECT_EQ(r.line1, LEAD_IN + BIG.frames + "P" + VECTORS + TEMP2);
         EXPECT_EQ(r.pauses_outlived, 1) << "the writes did not wait for the receiver";
     }},
    // A reader that stops for good (a stalled bridge): the pty fills and
    // takes nothing more; the run ends as for a transmitter that hangs.
    {"ReceiverStopsForGood",
     "loadusr1",
     [] { return with("temp1.s19", BIG.text); },
     {.tick0 = true, .port1_pause_ms = [](size_t got) { return got >= 1000 ? 20000 : 0; }},
     1,
     "",
     device_error("loadusr1", "the transmitter has not emptied for 5 s"),
     [](const e2e::Result& r) {
         EXPECT_EQ(r.line1, (LEAD_IN + BIG.frames).substr(0, r.line1.size()));
         EXPECT_GE(r.line1.size(), 1000u);
         EXPECT_EQ(r.pauses_outlived, 0) << "the run outlived the stall";
         EXPECT_GE(r.elapsed_ns, 5'000'000'000);
         // The wait for room sleeps: a poll that returned at once would
         // keep a core busy for all of the 5 s.
         EXPECT_LT(r.cpu_ns, 2'500'000'000) << "the wait for room kept a core busy";
     }},
    // The console: the line carries the stream and nothing else.
    {"StdoutClosed",
     "loadall1",
     [] { return without("buffalo.s19"); },
     {.stdout_to = e2e::Stream::CLOSED},
     0,
     "",
     "",
     line_is(LEAD_IN + "P" + TEMP1 + VECTORS + TEMP2)},
    {"StderrClosedWhenAReadFails",
     "loadusr1",
     no_temp1,
     {.links = {{"temp1.s19", "/proc/self/mem"}}, .stderr_to = e2e::Stream::CLOSED},
     1,
     NO_TEMP1,
     "",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    {"StdoutFails",
     "loadusr1",
     all_files,
     {.stdout_to = e2e::Stream::FULL},
     1,
     "",
     "loadusr1: standard output: write failed: No space left on device\n",
     line_is(TEMP1 + VECTORS + TEMP2)},
    // The input files.
    // A file that is there but cannot be read is a failure, not a file
    // skipped: the line is as for a missing one, the status is 1.
    {"FileUnreadable",
     "loadusr1",
     all_files,
     {.unprivileged = true, .unreadable = {"temp1.s19"}},
     1,
     NO_TEMP1,
     "loadusr1: temp1.s19: cannot open: Permission denied\n",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    // Found, though not sent: not "nothing to send" as well.
    {"OnlyFileUnreadable",
     "loadusr1",
     [] {
         return Files{{"temp1.s19", "S1031234B6\r\n"}};
     },
     {.unprivileged = true, .unreadable = {"temp1.s19"}},
     1,
     "",
     "loadusr1: temp1.s19: cannot open: Permission denied\n",
     line_is(LEAD_IN + "P" + LEAD_IN + "P" + LEAD_IN + "Z")},
    {"FileFoundByCaseUnreadable",
     "loadusr1",
     [] { return renamed("temp1.s19", "TEMP1.S19"); },
     {.unprivileged = true, .unreadable = {"TEMP1.S19"}},
     1,
     NO_TEMP1,
     "loadusr1: TEMP1.S19: cannot open: Permission denied\n",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    // The lead file is there: not "not in directory".
    {"LeadFileUnreadable",
     "loadall1",
     all_files,
     {.unprivileged = true, .unreadable = {"buffalo.s19"}},
     1,
     REPORT,
     "loadall1: buffalo.s19: cannot open: Permission denied\n",
     line_is(LEAD_IN + "P" + TEMP1 + VECTORS + TEMP2)},
    {"FileIsADirectory",
     "loadusr1",
     no_temp1,
     {.dirs = {"temp1.s19"}},
     0,
     NO_TEMP1,
     "",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    {"FileIsAFifo",
     "loadusr1",
     no_temp1,
     {.fifos = {"temp1.s19"}},
     0,
     NO_TEMP1,
     "",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    // A regular file whose first read fails, in the program itself.
    {"FileReadFails",
     "loadusr1",
     no_temp1,
     {.links = {{"temp1.s19", "/proc/self/mem"}}},
     1,
     NO_TEMP1,
     "loadusr1: temp1.s19: read failed: Input/output error\n",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    // Two blocks of 512 bytes are 13 records of 76 characters and 14 data
    // bytes of the next: its frame is padded, the marker follows.
    {"FileReadFailsPartWay",
     "loadusr1",
     [] { return with("temp1.s19", records(20, 32).text); },
     {.fail_read_of = "temp1.s19", .fail_read_at = 3},
     1,
     NO_TEMP1,
     "loadusr1: temp1.s19: read failed: Input/output error\n",
     line_is(LEAD_IN + records(14, 32).frames.substr(0, 13 * 36 + 4 + 14) +
             std::string(18, '\xFF') + "P" + VECTORS + TEMP2)},
    {"FileEmpty",
     "loadusr1",
     [] { return with("temp1.s19", ""); },
     {},
     0,
     REPORT,
     "",
     line_is(LEAD_IN + "P" + VECTORS + TEMP2)},
    {"FileOf10MBRandomBytes",
     "loadusr1",
     [] { return with("temp1.s19", random_text()); },
     {.tick0 = true},
     0,
     REPORT,
     "",
     random_file_in_step},
    {"FileEndsInsideARecord",
     "loadusr1",
     [] { return with("temp2.s19", "S1051234AB"); },
     {},
     0,
     REPORT,
     "",
     line_is(TEMP1 + VECTORS + LEAD_IN + "\xA5\x12\x34\x02\xAB\xFFZ"s)},
    {"FileWithNulBytes",
     "loadusr1",
     [] {
         return with("temp1.s19",
                     "\0\0S1051000AABB00\r\n\0\0\0S1041002CC\0\0\r\n"s + std::string(400, '\0'));
     },
     {},
     0,
     REPORT,
     "",
     line_is(LEAD_IN + "\xA5\x10\x00\x02\xAA\xBB\xA5\x10\x02\x01\xCCP"s + VECTORS + TEMP2)},
};

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, EndTheRunAsTheyMust)
{
    const Fault& f = GetParam();
    if (f.options.unprivileged && !e2e::can_run_unprivileged())
        GTEST_SKIP() << "needs root and a user nobody who can reach the programs";
    const Files files = f.files();
    e2e::Result r = e2e::run(f.program, files, f.options);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.line2, "");
    f.line(r);
    EXPECT_EQ(r.files, files) << "an input file changed";
}

INSTANTIATE_TEST_SUITE_P(Matrix, Faults, testing::ValuesIn(FAULTS),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
