// How the Linux platform tells terminal drivers apart and finds the
// kernel's console, on a sysfs tree of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/sysmacros.h>

#include "platform/posix/line_kind.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/port_guard.hpp"

namespace fs = std::filesystem;

namespace {

// A sysfs tree as the kernel lays it out: /dev/char/MAJOR:MINOR links to
// the device's folder, where a serial core port has "uartclk".
class Sysfs : public testing::Test {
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

TEST_F(Sysfs, TellsTheKindsApart)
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
TEST_F(Sysfs, FindsTheConsoleAmongTheActiveOnes)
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

} // namespace
