// The real programs against pseudo-terminals: exact bytes on the line, on
// standard output, and the exit status; the ports and captures they refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "e2e/download.hpp"

namespace {

namespace fs = std::filesystem;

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

} // namespace
