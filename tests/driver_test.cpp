// How the Linux platform tells terminal drivers apart, on a fake sysfs
// tree, and the waits each kind gets, on a pseudo-terminal of the test's
// own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/clock.hpp"
#include "platform/posix/driver.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/port_guard.hpp"

namespace fs = std::filesystem;

namespace {

// A sysfs tree as the kernel lays it out: /dev/char/MAJOR:MINOR links to
// the device's folder, where a serial core port has "uartclk".
class FakeSysfs : public testing::Test {
  protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "dev/char");
    }
    void TearDown() override
    {
        fs::remove_all(root);
    }
    void add(const char* number, const char* device, bool uart)
    {
        fs::path dir = root / "devices" / device;
        fs::create_directories(dir);
        std::ofstream(dir / "dev") << number << "\n";
        if (uart)
            std::ofstream(dir / "uartclk") << "1843200\n";
        fs::create_directory_symlink(fs::path("../../devices") / device,
                                     root / "dev/char" / number);
    }
    fs::path root;
};

TEST_F(FakeSysfs, TellsTheKindsApart)
{
    add("4:64", "pnp0/00:00/tty/ttyS0", true);
    add("204:64", "platform/fe201000.serial/tty/ttyAMA0", true);
    add("188:0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", false);
    add("166:0", "pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0", false);
    struct Row {
        dev_t device;
        LineKind kind;
    };
    const Row rows[] = {
        {makedev(4, 64), LineKind::UART},     {makedev(204, 64), LineKind::UART},
        {makedev(188, 0), LineKind::ADAPTER}, {makedev(166, 0), LineKind::ADAPTER},
        {makedev(4, 65), LineKind::ADAPTER}, // not in sysfs: nothing to believe
        {makedev(136, 7), LineKind::PSEUDO},  {makedev(136, 300000), LineKind::PSEUDO},
        {makedev(143, 0), LineKind::PSEUDO},  {makedev(3, 0), LineKind::PSEUDO},
        {makedev(144, 0), LineKind::ADAPTER},
    };
    for (const Row& r : rows)
        EXPECT_EQ(line_kind(root.c_str(), r.device), r.kind)
            << major(r.device) << ":" << minor(r.device);
    // Without sysfs mounted a UART is taken as an adapter: slower, never early.
    EXPECT_EQ(line_kind((root / "none").c_str(), makedev(4, 64)), LineKind::ADAPTER);
}

// The kernel lists its consoles by name; each name's "dev" gives its number.
TEST_F(FakeSysfs, FindsTheConsoleAmongTheActiveOnes)
{
    fs::create_directories(root / "class/tty/console");
    std::ofstream(root / "class/tty/console/active") << "tty0 ttyS0\n";
    for (const char* name : {"tty0", "ttyS0", "ttyS1"})
        fs::create_directories(root / "class/tty" / name);
    std::ofstream(root / "class/tty/tty0/dev") << "4:0\n";
    std::ofstream(root / "class/tty/ttyS0/dev") << "4:64\n";
    std::ofstream(root / "class/tty/ttyS1/dev") << "4:65\n";
    EXPECT_EQ(console_name(root.c_str(), makedev(4, 64)), "ttyS0");
    EXPECT_EQ(console_name(root.c_str(), makedev(4, 0)), "tty0");
    EXPECT_EQ(console_name(root.c_str(), makedev(4, 65)), ""); // there, but not a console
    EXPECT_EQ(console_name((root / "none").c_str(), makedev(4, 64)), "");
}

TEST(CharacterTime, CountsStartDataParityAndStopBits)
{
    struct Row {
        speed_t speed;
        tcflag_t cflag;
        int64_t ns;
    };
    const Row rows[] = {
        {B9600, CS8, 1041667},                   // 10 bits
        {B9600, CS7 | PARENB, 1041667},          // 10 bits
        {B9600, CS8 | PARENB | CSTOPB, 1250000}, // 12 bits
        {B110, CS8 | CSTOPB, 100000000},         // 11 bits, the slowest BIOS rate
        {B300, CS5, 23333334},                   // 7 bits
        {B300, CS5 | CSTOPB, 26666667},          // 1.5 stop bits counted as 2
    };
    for (const Row& r : rows) {
        termios t{};
        t.c_cflag = r.cflag;
        cfsetospeed(&t, r.speed);
        EXPECT_EQ(character_ns(t), r.ns) << "cflag " << std::oct << r.cflag;
    }
}

class Waits : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        cfmakeraw(&t);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        ASSERT_TRUE(start_transmitter(line, slave));
    }
    void TearDown() override
    {
        close(slave);
        if (master >= 0)
            close(master);
    }
    int master = -1, slave = -1;
    Transmitter line;
};

// What the line does before a pause of none: knows when, then waits.
static WaitResult wait_until_sent(const Transmitter& line)
{
    int64_t free_ns;
    const WaitResult result = wait_until_known(line, free_ns);
    if (result == WaitResult::SENT)
        wait_until(free_ns);
    return result;
}

// A pty may be a bridge to a real UART: each byte gets its character time
// from the write, at the pty's own settings.
TEST_F(Waits, PseudoTerminalWaitsOneCharacterTimeAfterTheWrite)
{
    EXPECT_EQ(line.kind, LineKind::PSEUDO);
    EXPECT_EQ(line.character_ns, 1041667);
    ASSERT_EQ(write(slave, "x", 1), 1);
    note_written(line);
    const int64_t written = line.written_ns;
    // The pause that follows counts from there.
    int64_t free_ns = 0;
    EXPECT_EQ(wait_until_known(line, free_ns), WaitResult::SENT);
    EXPECT_EQ(free_ns, written + line.character_ns);
    EXPECT_EQ(wait_until_sent(line), WaitResult::SENT);
    EXPECT_GE(now_ns() - written, line.character_ns);
}

// A pseudo-terminal's output queue is always empty: what is left is the
// character time, which must pass in full.
TEST_F(Waits, AdapterWaitsOneCharacterTimeOnceTheQueueIsEmpty)
{
    line.kind = LineKind::ADAPTER;
    ASSERT_EQ(write(slave, "x", 1), 1);
    note_written(line);
    int64_t start = now_ns();
    int64_t free_ns = 0;
    EXPECT_EQ(wait_until_known(line, free_ns), WaitResult::SENT);
    EXPECT_GE(free_ns, start + line.character_ns);
    EXPECT_EQ(wait_until_sent(line), WaitResult::SENT);
    EXPECT_GE(now_ns() - start, line.character_ns);
}

TEST_F(Waits, FailedRequestsAreReported)
{
    // A pseudo-terminal has no line status: the request fails.
    line.kind = LineKind::UART;
    errno = 0;
    EXPECT_EQ(wait_until_sent(line), WaitResult::STATUS_FAILED);
    EXPECT_EQ(errno, ENOTTY);
    // Hung up, as an unplugged adapter is: every request fails.
    close(master);
    master = -1;
    line.kind = LineKind::ADAPTER;
    EXPECT_EQ(wait_until_sent(line), WaitResult::QUEUE_FAILED);
    EXPECT_EQ(errno, EIO);
}

} // namespace
