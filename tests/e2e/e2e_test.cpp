// The real programs against pseudo-terminals: exact bytes on the line, on
// standard output, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "decoder.hpp"
#include "e2e/harness.hpp"
#include "hex.hpp"

using namespace std::string_literals;

namespace {

using e2e::Files;
namespace fs = std::filesystem;

const std::string LEAD_IN(10, '\0');

const Files ALL_FILES = {
    {"buffalo.s19", "S0030000FC\r\nS1040B00AA46\r\nS9030000FC\r\n"},
    {"temp1.s19", "S10A1000AABB0A0D1113FF00\r\n"}, // bytes a tty would translate
    {"vectors.s19", "S105FFFE8000FD\n"},
    {"temp2.s19", "S1042000cc00\rS1042001DD00\r"},
};

const std::string BUFFALO = LEAD_IN + "\xA5\x0B\x00\x01\xAAP"s;
const std::string TEMP1 = LEAD_IN + "\xA5\x10\x00\x07\xAA\xBB\x0A\x0D\x11\x13\xFFP"s;
const std::string VECTORS = LEAD_IN + "\xA5\xFF\xFE\x02\x80\x00P"s;
const std::string TEMP2 = LEAD_IN + "\xA5\x20\x00\x01\xCC\xA5\x20\x01\x01\xDDZ"s;
const std::string REPORT = "vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n";

Files without(const std::string& name)
{
    Files files;
    for (const auto& f : ALL_FILES)
        if (f.first != name)
            files.push_back(f);
    return files;
}

// The least time a paced run can take, all its runs together: the settling
// pause of each run, then before each byte the pacing pause and, on a line
// that has one, the character time of the byte before it. No upper bound: a
// busy machine only adds to it.
constexpr int64_t TICK_NS = E2E_TICK_NS;
constexpr int64_t SETTLE_TICKS = 4096;
constexpr int64_t NO_LINE_TIME = 0;
// The paced build waits a character time after each byte on a pty (at the
// settings the program gave it) and on a FIFO: 10 bits at 9600 baud.
constexpr int64_t PTY_CHARACTER_NS = 10 * 1000000000LL / 9600;
constexpr int64_t FIFO_CHARACTER_NS = PTY_CHARACTER_NS;

int64_t pacing_ticks(const std::string& program)
{
    return program.starts_with("loadall") ? 4096 : 592;
}

void expect_paced(const e2e::Result& r, const std::string& program, size_t bytes,
                  int64_t character_ns, int runs = 1)
{
    const int64_t n = static_cast<int64_t>(bytes);
    const int64_t least = runs * SETTLE_TICKS * TICK_NS + n * pacing_ticks(program) * TICK_NS +
                          std::max<int64_t>(n - runs, 0) * character_ns;
    EXPECT_GE(r.elapsed_ns, least) << program << ": " << bytes << " bytes in " << r.elapsed_ns / 1e6
                                   << " ms, at least " << least / 1e6 << " ms";
}

struct ProgramCase {
    const char* program;
    bool port2;
    bool lead_file;
};

const ProgramCase PROGRAMS[] = {
    {"loadall1", false, true},
    {"loadall2", true, true},
    {"loadusr1", false, false},
    {"loadusr2", true, false},
};

TEST(Programs, SendAllFilesOnTheirOwnPort)
{
    for (const ProgramCase& p : PROGRAMS) {
        e2e::Result r = e2e::run(p.program, ALL_FILES);
        std::string line = (p.lead_file ? BUFFALO : "") + TEMP1 + VECTORS + TEMP2;
        EXPECT_EQ(p.port2 ? r.line2 : r.line1, line) << p.program;
        EXPECT_EQ(p.port2 ? r.line1 : r.line2, "") << p.program;
        EXPECT_EQ(r.out, REPORT) << p.program;
        EXPECT_EQ(r.err, "") << p.program;
        EXPECT_EQ(r.status, 0) << p.program;
        expect_paced(r, p.program, line.size(), PTY_CHARACTER_NS);
    }
}

// The shared table of cases (tests/cases/<case>/): files/ holds the input
// files, expect/<program>.line the bytes on the line as hex pairs and
// expect/<program>.console standard output, byte for byte. Where there is
// an expect/<program>.err, the run fails with that on standard error, the
// folder it ran in for @FOLDER@.
std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CASES_DIR))
        if (entry.is_directory())
            names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Case : public testing::TestWithParam<std::string> {};

TEST_P(Case, SameBytesAsTheTable)
{
    const fs::path dir = fs::path(CASES_DIR) / GetParam();
    Files files;
    if (fs::is_directory(dir / "files"))
        for (const auto& entry : fs::directory_iterator(dir / "files"))
            files.emplace_back(entry.path().filename(), e2e::read_file(entry.path()));
    for (const ProgramCase& p : PROGRAMS) {
        const fs::path expect = dir / "expect" / p.program;
        e2e::Result r = e2e::run(p.program, files);
        const std::string line = from_hex(e2e::read_file(expect.string() + ".line"));
        EXPECT_EQ(p.port2 ? r.line2 : r.line1, line) << p.program;
        EXPECT_EQ(p.port2 ? r.line1 : r.line2, "") << p.program;
        EXPECT_EQ(r.out, e2e::read_file(expect.string() + ".console")) << p.program;
        std::string err = e2e::read_file(expect.string() + ".err");
        if (const size_t at = err.find("@FOLDER@"); at != std::string::npos)
            err.replace(at, 8, r.dir);
        EXPECT_EQ(r.err, err) << p.program;
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << p.program;
        expect_paced(r, p.program, line.size(), PTY_CHARACTER_NS);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, testing::ValuesIn(case_names()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(Programs, TakeTheFirstNameInByteOrderWhenCaseDiffers)
{
    const Files files = {{"Temp1.s19", "S1035678B6\r\n"}, {"TEMP1.S19", "S1031234B6\r\n"}};
    e2e::Result r = e2e::run("loadusr1", files);
    EXPECT_EQ(r.line1, LEAD_IN + "\xA5\x12\x34\x00P"s + LEAD_IN + "P" + LEAD_IN + "Z");
    EXPECT_EQ(r.out, "temp1.s19 sent...\r\n");
}

// The folder is named whole and as text, however long and whatever it
// holds: a name with a line feed cannot make a line of its own.
TEST(Programs, NothingToSendNamesTheFolderWholeAndEscaped)
{
    const char* tmp = getenv("TMPDIR");
    const std::string before = tmp ? tmp : "";
    const fs::path base =
        fs::path(tmp && *tmp ? tmp : "/tmp") /
        // The test's own: the ARM builds of this test run beside it.
        ("nothing\nsent " + std::to_string(getpid()) + " " + std::string(200, 'x')) /
        std::string(200, 'y');
    fs::create_directories(base);
    setenv("TMPDIR", base.c_str(), 1);
    e2e::Result r = e2e::run("loadusr1", {});
    if (tmp)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(base.parent_path());
    std::string shown = r.dir;
    shown.replace(shown.find('\n'), 1, "\\x0A");
    EXPECT_EQ(r.err, "loadusr1: nothing to send: no file that loadusr1 sends is in " + shown +
                         " (it looks for temp1.s19, vectors.s19 and temp2.s19, in any case), so "
                         "only lead-ins and end markers went out; linemon check --as loadusr1 "
                         "lists the .s19 files that are there\n");
    EXPECT_EQ(r.status, 1);
}

// A caller may rely on the run going on, but "loadall1 --help" must not be
// a download in silence, nor a single argument go untold.
TEST(Programs, IgnoreArgumentsAndSaySo)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--help", "temp2.s19", "-x"}}) {
        e2e::Options options;
        options.args = args;
        e2e::Result r = e2e::run("loadusr1", ALL_FILES, options);
        EXPECT_EQ(r.line1, TEMP1 + VECTORS + TEMP2) << args.size();
        EXPECT_EQ(r.out, REPORT) << args.size();
        EXPECT_EQ(r.err, "loadusr1: arguments: loadusr1 takes no arguments and ignores them (man "
                         "loadusr1 says what it does)\n")
            << args.size();
        EXPECT_EQ(r.status, 0) << args.size();
    }
}

// The first run leaves the line set up; the second must take it as it is.
TEST(Programs, RunAgainOnTheSameLine)
{
    e2e::Result r = e2e::run("loadusr1", ALL_FILES, {.runs = 2});
    const std::string line = TEMP1 + VECTORS + TEMP2;
    EXPECT_EQ(r.line1, line + line);
    EXPECT_EQ(r.out, REPORT + REPORT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_paced(r, "loadusr1", 2 * line.size(), PTY_CHARACTER_NS, 2);
}

// Other users' programs, which do not lock, cannot open the line meanwhile;
// the exclusive mode must not outlive the run while another process holds
// the device open.
TEST(Programs, TakeTheLineExclusivelyForTheRun)
{
    e2e::Result r = e2e::run("loadusr1", ALL_FILES);
    EXPECT_TRUE(r.port1_exclusive_sending);
    EXPECT_FALSE(r.port1_exclusive_after);
    EXPECT_EQ(r.status, 0);
}

TEST(Programs, CaptureFileTakesTheRawStream)
{
    e2e::Options options;
    options.port1_capture = true;
    e2e::Result r = e2e::run("loadall1", ALL_FILES, options);
    EXPECT_EQ(r.line1, BUFFALO + TEMP1 + VECTORS + TEMP2);
    EXPECT_EQ(r.out, REPORT);
    EXPECT_EQ(r.status, 0);
    expect_paced(r, "loadall1", r.line1.size(), NO_LINE_TIME);
}

// A FIFO's reader is live: it gets each byte as it is paced, not the stream
// in one block at the end.
TEST(Programs, FifoReaderGetsEachByteAsItIsPaced)
{
    e2e::Result r = e2e::run("loadusr1", ALL_FILES, {.port1_fifo = true});
    const std::string stream = TEMP1 + VECTORS + TEMP2;
    EXPECT_EQ(r.line1, stream);
    EXPECT_GT(r.port1_reads, static_cast<int>(stream.size() / 2));
    EXPECT_EQ(r.out, REPORT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_paced(r, "loadusr1", stream.size(), FIFO_CHARACTER_NS);
}

// loadusr1 reads no lead file: a capture on one is no input.
TEST(Programs, CaptureMayBeAFileTheProgramDoesNotRead)
{
    e2e::Options options;
    options.port1_linked = false;
    options.links = {{"port1", "buffalo.s19"}};
    e2e::Result r = e2e::run("loadusr1", ALL_FILES, options);
    EXPECT_EQ(r.files[0].second, TEMP1 + VECTORS + TEMP2);
    EXPECT_EQ(r.out, REPORT);
    EXPECT_EQ(r.status, 0);
}

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Every signal whose default action ends the process, core dump or not,
// and one of those the program ignores.
struct SignalCase {
    int signal;
    bool ends_the_run;
};

// A sanitizer has handlers of its own for faults (SIGSEGV, SIGBUS, SIGFPE),
// which the programs leave as they find them: it takes a sent one for a
// crash.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif
bool sanitizer_handles(int signal_number)
{
    return SANITIZED &&
           (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE);
}
const SignalCase SIGNALS[] = {
    {SIGINT, true},  {SIGTERM, true},  {SIGHUP, true},    {SIGQUIT, true},   {SIGUSR1, true},
    {SIGUSR2, true}, {SIGALRM, true},  {SIGVTALRM, true}, {SIGPROF, true},   {SIGXCPU, true},
    {SIGXFSZ, true}, {SIGPWR, true},   {SIGIO, true},     {SIGSTKFLT, true}, {SIGABRT, true},
    {SIGSEGV, true}, {SIGBUS, true},   {SIGSYS, true},    {SIGILL, true},    {SIGTRAP, true},
    {SIGFPE, true},  {SIGRTMIN, true}, {SIGRTMAX, true},  {SIGPIPE, false},
};

// What the program said on standard error; an emulator adds a line of its
// own for a signal that dumps core.
std::string program_errors(const std::string& err)
{
    if (!e2e::emulated() || !err.starts_with("qemu: uncaught target signal"))
        return err;
    return err.substr(err.find('\n') + 1);
}

// A run ended by a signal ends by that signal, and leaves the line free:
// with another holder of the tty (here the test), exclusive mode left set
// would turn away every later run of a normal user.
TEST(EndedBySignal, LineIsFreeForTheNextRun)
{
    if (!e2e::can_run_unprivileged())
        GTEST_SKIP() << "needs root and a user nobody who can reach the programs";
    const std::string stream = TEMP1 + VECTORS + TEMP2;
    for (const SignalCase& c : SIGNALS) {
        // An emulator keeps real-time signals for itself and passes on others.
        if ((c.signal >= SIGRTMIN && e2e::emulated()) || sanitizer_handles(c.signal))
            continue;
        e2e::Result r =
            e2e::run("loadusr1", ALL_FILES,
                     {.unprivileged = true, .runs = 2, .signal = c.signal, .signal_after = 5});
        const int first = c.ends_the_run ? -c.signal : 0;
        EXPECT_EQ(r.statuses, (std::vector<int>{first, 0})) << strsignal(c.signal) << ": " << r.err;
        EXPECT_TRUE(r.line1.ends_with(stream)) << strsignal(c.signal);
        if (!c.ends_the_run) {
            EXPECT_EQ(r.line1, stream + stream) << strsignal(c.signal);
        }
        // Ctrl-C says what to do before the next run; the others come from
        // a closed terminal or another program, with nobody to read it.
        EXPECT_EQ(program_errors(r.err),
                  c.signal == SIGINT
                      ? "loadusr1: interrupted: reset the board before the next run\n"
                      : "")
            << strsignal(c.signal);
    }
}

// Every byte paced before the signal is in the capture: the run is held up
// in the first read of temp2.s19, with all before it and temp2.s19's lead-in
// paced out, and the signal comes while it waits there. With pauses each
// byte was written as it went; without, the handler writes out the buffer.
TEST(EndedBySignal, CaptureHoldsAllThatWasPaced)
{
    const std::string paced = BUFFALO + TEMP1 + VECTORS + LEAD_IN;
    for (bool tick0 : {false, true}) {
        for (int signal_number : ENDING_SIGNALS) {
            e2e::Result r = e2e::run("loadall1", ALL_FILES,
                                     {.tick0 = tick0,
                                      .port1_capture = true,
                                      .signal = signal_number,
                                      .fail_read_of = "temp2.s19",
                                      .fail_read_at = 1,
                                      .fail_read_hangs = true});
            EXPECT_EQ(r.status, -signal_number) << tick0 << " " << signal_number;
            EXPECT_EQ(r.line1, paced) << tick0 << " " << signal_number;
        }
    }
}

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

Files with(const std::string& name, std::string content)
{
    Files files = without(name);
    files.emplace_back(name, std::move(content));
    return files;
}

std::string device_error(const char* program, const char* reason)
{
    return std::string(program) + ": port1: " + reason + "\n";
}

// A capture through a link in a sticky directory that others may write (as
// /tmp): another user's link there could point it at any file of the user
// running the program, which it would truncate. The link of the user, or of
// the directory's owner, is followed.
TEST(Programs, CaptureLinkInASharedDirectoryOnlyFromTrustedOwners)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link to another user";
    struct Row {
        const char* what;
        std::vector<std::string> owned_by_nobody;
        bool in_a_folder;    // the link is in shared/s19, not in shared
        const char* refused; // the entry not followed, or nullptr
    };
    constexpr const char* LINK = "shared/capture is a symbolic link";
    constexpr const char* FOLDER = "shared/s19 is a directory";
    const Row rows[] = {
        {"another user's link in root's directory", {"shared/capture"}, false, LINK},
        {"the user's own link in another's directory", {"shared"}, false, nullptr},
        {"the directory owner's link", {"shared", "shared/capture"}, false, nullptr},
        // What another user made there is theirs to fill, links and all.
        {"a link in another user's folder", {"shared/s19", "shared/s19/capture"}, true, FOLDER},
        {"the user's own link in another user's folder", {"shared/s19"}, true, FOLDER},
        {"the user's own folder", {}, true, nullptr},
        {"the directory owner's folder", {"shared", "shared/s19"}, true, nullptr},
    };
    const Files files = with("victim.bin", "another file of the user");
    for (const Row& row : rows) {
        e2e::Options options;
        options.port1_linked = false;
        options.shared_dirs = {"shared"};
        if (row.in_a_folder) {
            options.dirs = {"shared/s19"};
            options.links = {{"shared/s19/capture", "../../victim.bin"},
                             {"port1", "shared/s19/capture"}};
        } else {
            options.links = {{"shared/capture", "../victim.bin"}, {"port1", "shared/capture"}};
        }
        options.owned_by_nobody = row.owned_by_nobody;
        e2e::Result r = e2e::run("loadusr1", files, options);
        const std::string victim = r.files.back().second;
        if (!row.refused) {
            EXPECT_EQ(r.status, 0) << row.what << ": " << r.err;
            EXPECT_EQ(victim, TEMP1 + VECTORS + TEMP2) << row.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(r.out, "") << row.what;
        EXPECT_EQ(r.err, device_error("loadusr1", ("cannot open serial device: "s + row.refused +
                                                   " of user nobody in a directory that others may "
                                                   "write: not followed")
                                                      .c_str()))
            << row.what;
        EXPECT_EQ(victim, "another file of the user") << row.what;
    }
}

// A terminal that is someone's controlling terminal (a shell's: a stale
// linemon --pty link whose number a new terminal got) gets nothing; a pty
// that is only held open, as by linemon or a bridge, is a port (every other
// row). From /dev/pts/256 on, the kernel puts part of the number in the
// high bits of the process's terminal field.
TEST(Programs, RefuseALiveTerminal)
{
    for (int number : {0, 256}) {
        e2e::Result r = e2e::run("loadall1", ALL_FILES,
                                 {.port1_controlling = true, .port1_number_at_least = number});
        EXPECT_EQ(r.status, 1) << r.port1_pty;
        EXPECT_EQ(r.out, "") << r.port1_pty;
        EXPECT_EQ(r.err, device_error("loadall1", ("serial device is " + r.port1_pty +
                                                   ", the terminal of process " +
                                                   std::to_string(r.port1_controller) +
                                                   " (live-shell): not sent to (a link left by a "
                                                   "linemon --pty that has ended, whose number a "
                                                   "new terminal got?)")
                                                      .c_str()));
        EXPECT_EQ(r.line1, "") << r.port1_pty;
    }
}

// The same stale link, to a terminal that a program only holds open (not
// its controlling terminal): the link is older than the terminal.
TEST(Programs, RefuseALinkOlderThanItsPseudoTerminal)
{
    e2e::Result r = e2e::run("loadall1", ALL_FILES, {.port1_link_older = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, device_error("loadall1", ("serial device leads to " + r.port1_pty +
                                               ", a pseudo-terminal made after the link: the one "
                                               "the link was made for is gone (a linemon --pty "
                                               "that has ended?), and another program has its "
                                               "number: not sent to")
                                                  .c_str()));
    EXPECT_EQ(r.line1, "");
}

// udev gives a link that two attached devices claim to either: the port
// is refused, naming both. A claim whose node has gone is not counted, as
// udev does not count it.
TEST(Programs, RefuseAPortThatUdevGivesToSeveralDevices)
{
    struct Row {
        std::vector<std::string> claimed_by;
        bool old_format;
        bool refused;
    };
    const Row rows[] = {
        {{"port1", "port2"}, false, true},
        {{"port1", "port2"}, true, true},
        {{"port1"}, false, false},
        {{"port1", "/dev/pts/99999"}, false, false},
        {{"port1", "/dev/pts/99999"}, true, false},
    };
    for (const Row& row : rows) {
        const std::string what =
            row.claimed_by.back() + (row.old_format ? ", older database" : ", newer database");
        e2e::Result r =
            e2e::run("loadusr1", ALL_FILES,
                     {.port1_claimed_by = row.claimed_by, .udev_old_format = row.old_format});
        if (!row.refused) {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.line1, TEMP1 + VECTORS + TEMP2) << what;
            continue;
        }
        std::vector<std::string> ptys = {r.port1_pty, r.port2_pty};
        std::sort(ptys.begin(), ptys.end());
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, device_error("loadusr1", ("udev gives this link to any of 2 devices, " +
                                                   ptys[0] + " and " + ptys[1] +
                                                   ": not sent to (tie port 1 to one of them: sudo "
                                                   "s19load-port 1 DEVICE; s19load-port lists the "
                                                   "ports)")
                                                      .c_str()))
            << what;
        EXPECT_EQ(r.line1, "") << what;
        EXPECT_EQ(r.line2, "") << what;
    }
}

// A terminal program locks under the name it was given, here the port's
// link. The lock of a process that another user runs is as live as one's
// own, though the program may not signal it.
TEST(Programs, RefuseAPortThatAUucpLockHolds)
{
    struct Row {
        const char* what;
        bool unprivileged;
        bool ended;
    };
    const Row rows[] = {
        {"a live process", false, false},
        {"another user's live process", true, false},
        {"an ended process", false, true},
    };
    for (const Row& row : rows) {
        if (row.unprivileged && !e2e::can_run_unprivileged())
            continue;
        e2e::Result r = e2e::run("loadusr1", ALL_FILES,
                                 {.port1_lock_name = "port1",
                                  .lock_holder_ended = row.ended,
                                  .unprivileged = row.unprivileged});
        if (row.ended) {
            EXPECT_EQ(r.status, 0) << row.what << ": " << r.err;
            EXPECT_EQ(r.line1, TEMP1 + VECTORS + TEMP2) << row.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(r.out, "") << row.what;
        EXPECT_EQ(r.err, device_error("loadusr1", ("serial device is in use by another program: "
                                                   "run/lock/LCK..port1 names process " +
                                                   std::to_string(r.lock_holder) + " (lock-holder)")
                                                      .c_str()))
            << row.what;
        EXPECT_EQ(r.line1, "") << row.what;
    }
}

// The path is looked at, then opened: another user who swaps a link
// between the two gets the open to follow theirs, and the capture is
// refused before it truncates what that led to.
TEST(Programs, CaptureSwappedWhileItIsOpenedIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link to another user";
    e2e::Options options;
    options.port1_linked = false;
    options.shared_dirs = {"shared"};
    options.links = {{"shared/capture", "../capture.bin"}, {"port1", "shared/capture"}};
    options.swap_link = "shared/capture";
    options.swap_to = "../victim.bin";
    const Files files = {{"capture.bin", ""},
                         {"victim.bin", "another file of the user"},
                         {"temp1.s19", "S1031234B6\r\n"}};
    e2e::Result r = e2e::run("loadusr1", files, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, device_error("loadusr1", "capture file changed while it was opened"));
    EXPECT_EQ(r.files, files);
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
