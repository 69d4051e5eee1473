// What linemon reads from: a terminal on standard input is named, the
// kernel's console is turned away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "run.hpp"

// A build of linemon that reads a sysfs tree of the test's own; only the
// host's tests have one.
#ifndef LINEMON_FAKE_SYSFS
#define LINEMON_FAKE_SYSFS ""
#endif

namespace {

// Reading a terminal, where a user who forgot the device name would wait
// for nothing, linemon says so.
TEST(Source, TerminalOnStandardInputIsNamed)
{
    TempDir dir;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    Background linemon({LINEMON, "--quiet"}, dir / "out", dir / "err", slave);
    close(slave);
    EXPECT_TRUE(wait_for_text(dir / "err", "reading the stream from standard input, a terminal"));
    // Ctrl-D at the start of a line ends the input of a terminal.
    EXPECT_EQ(write(master, "\x04", 1), 1);
    EXPECT_EQ(linemon.wait(), 1);
    close(master);
    EXPECT_EQ(read_file(dir / "out"), "  offset 0: nothing received\n"
                                      "stream: 0 files, 0 frames, 0 data bytes, 0 bytes in all, "
                                      "ended by end of input: 1 problem\n");
}

// The kernel's console (console=ttyS0) is refused as the programs refuse
// it, before linemon takes its settings or its input: here a pseudo-terminal
// that a sysfs tree of the test's own names as ttyS0.
TEST(Source, SystemConsoleIsTurnedAway)
{
    if (std::string(LINEMON_FAKE_SYSFS).empty())
        GTEST_SKIP() << "no linemon with a sysfs of the test's own";
    TempDir dir;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    struct stat st;
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    std::filesystem::create_directories(dir / "sysfs/class/tty/console");
    std::filesystem::create_directories(dir / "sysfs/class/tty/ttyS0");
    write_file(dir / "sysfs/class/tty/console/active", "tty0 ttyS0\n");
    write_file(dir / "sysfs/class/tty/ttyS0/dev",
               std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
    Output got = run_shell("cd " + ::quoted(dir.path()) + " && timeout 5 " +
                           ::quoted(LINEMON_FAKE_SYSFS) + " --idle 1 " + ::quoted(slave) + " 2>&1");
    close(master);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "linemon: " + slave +
                           ": serial device is the system console (ttyS0): to use it, remove the "
                           "console= that names it from the kernel command line and stop its "
                           "getty (systemctl stop serial-getty@ttyS0)\n");
}

} // namespace
