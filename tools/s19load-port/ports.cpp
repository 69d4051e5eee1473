#include "ports.hpp"

#include "folder.hpp"
#include "pi.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmp.h>

namespace {

std::string joined(const std::string& a, const std::string& b)
{
    return a + "/" + b;
}

// A sysfs attribute without the newline the kernel ends it with; false when
// absent. A device's string may hold newlines of its own: all of it counts.
bool read_line(const std::string& path, std::string& line)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    line = text.str();
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return true;
}

std::string read_line(const std::string& path)
{
    std::string line;
    read_line(path, line);
    return line;
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ttyUSB2 before ttyUSB10.
bool name_order(const std::string& a, const std::string& b)
{
    const size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
    const std::string sa = a.substr(0, da), sb = b.substr(0, db);
    if (sa != sb || da == std::string::npos || db == std::string::npos)
        return a < b;
    const std::string na = a.substr(da), nb = b.substr(db);
    return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
}

// What udev's database holds for a character device: its links and
// properties (lines "S:link" and "E:KEY=value").
struct UdevRecord {
    std::vector<std::string> links;
    std::string id_path;
};

UdevRecord udev_record(const std::string& dev_number)
{
    UdevRecord record;
    std::ifstream in(joined(UDEV_DATA_DIR, "c" + dev_number), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("S:", 0) == 0)
            record.links.push_back(line.substr(2));
        else if (line.rfind("E:ID_PATH=", 0) == 0)
            record.id_path = line.substr(10);
    }
    return record;
}

std::vector<std::string> console_names()
{
    std::vector<std::string> names;
    std::ifstream active(std::string(SYSFS_DIR) + "/class/tty/console/active");
    std::string name;
    while (active >> name)
        names.push_back(name);
    return names;
}

// Terminals with a login or a getty on them, as utmp records them.
std::vector<std::string> login_lines()
{
    std::vector<std::string> lines;
    std::ifstream in(UTMP_PATH, std::ios::binary);
    utmp entry;
    while (in.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        if (entry.ut_type == USER_PROCESS || entry.ut_type == LOGIN_PROCESS)
            lines.emplace_back(entry.ut_line, strnlen(entry.ut_line, sizeof entry.ut_line));
    }
    return lines;
}

// The Raspberry Pi's model from its device tree, "" elsewhere.
std::string board_model()
{
    std::ifstream in(std::string(SYSFS_DIR) + "/firmware/devicetree/base/model", std::ios::binary);
    std::string model;
    std::getline(in, model, '\0');
    return model;
}

// Which UART of a Raspberry Pi is on the pin header: on a Pi 5 the PL011
// ttyAMA0 (serial0 is the debug connector's ttyAMA10); on the others the one
// /dev/serial0 leads to, or with no serial0 (Debian's kernel) the one the
// device tree gives the header's pins.
void note_header(Port& port, const std::string& model)
{
    if (model.rfind("Raspberry Pi", 0) != 0)
        return;
    const bool pi5 = model.rfind("Raspberry Pi 5", 0) == 0;
    const std::string header = "the pin header's UART (GPIO 14 and 15: TX pin 8, RX pin 10)";
    if (pi5 && port.name == "ttyAMA0")
        port.header_note = header;
    else if (pi5 && port.name == "ttyAMA10")
        port.header_note = "the debug connector's UART (/dev/serial0 on a Raspberry Pi 5), not "
                           "the pin header's";
    else if (!pi5 && base_name(real_path(dev_path("serial0"))) == port.name)
        port.header_note = header + ", /dev/serial0";
    else if (!pi5 && !exists(dev_path("serial0")) && port.header_pins)
        port.header_note = header;
}

// The driver of a tty's device. Since Linux 6.5 a UART's tty hangs below
// the serial core's own port and controller devices, whose drivers ("port",
// "ctrl") name no chip: the driver is that of the first device above them.
std::string driver_of(std::string dir)
{
    for (; dir.size() > std::string(SYSFS_DIR).size(); dir = parent_of(dir)) {
        const std::string driver = real_path(joined(dir, "driver"));
        if (driver.find("/bus/serial-base/") == std::string::npos)
            return base_name(driver);
    }
    return "";
}

void read_usb(Port& port, const std::string& device_dir)
{
    // A USB serial driver's port device: which port of its interface it is.
    read_line(joined(device_dir, "port_number"), port.port_number);
    for (std::string dir = device_dir; dir.size() > std::string(SYSFS_DIR).size();
         dir = parent_of(dir)) {
        if (port.interface_number.empty() && exists(joined(dir, "bInterfaceNumber")))
            port.interface_number = read_line(joined(dir, "bInterfaceNumber"));
        if (!exists(joined(dir, "idVendor")))
            continue;
        port.usb = true;
        port.usb_device = dir;
        port.vendor_id = read_line(joined(dir, "idVendor"));
        port.product_id = read_line(joined(dir, "idProduct"));
        port.product = read_line(joined(dir, "product"));
        port.manufacturer = read_line(joined(dir, "manufacturer"));
        port.has_serial = read_line(joined(dir, "serial"), port.serial);
        return;
    }
}

} // namespace

std::string dev_path(const std::string& under_dev)
{
    return joined(DEV_DIR, under_dev);
}

std::string port_link_target(int port)
{
    const std::string link = dev_path("s19load-port" + std::to_string(port));
    struct stat st;
    if (lstat(link.c_str(), &st) != 0)
        return "";
    return base_name(real_path(link));
}

std::string port_link_path(int port, bool& there)
{
    const std::string link = dev_path("s19load-port" + std::to_string(port));
    there = false;
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0)
        return "";
    const std::string resolved = real_path(link);
    if (resolved.empty()) { // its device is gone: say what it named
        const std::string named(target, size_t(size));
        return named.rfind("/dev/", 0) == 0 ? named.substr(5) : named;
    }
    there = true;
    const std::string dev_root = real_path(DEV_DIR);
    return resolved.rfind(dev_root + "/", 0) == 0 ? resolved.substr(dev_root.size() + 1) : resolved;
}

Machine read_machine()
{
    Machine machine;
    const std::string tty = std::string(SYSFS_DIR) + "/class/tty";
    const std::vector<std::string> consoles = console_names();
    const std::vector<std::string> logins = login_lines();
    const std::string model = board_model();
    std::vector<std::string> names = names_in(tty);
    std::sort(names.begin(), names.end(), name_order);
    for (const std::string& name : names) {
        const std::string dir = joined(tty, name);
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!exists(joined(dir, "device")))
            continue;
        std::string type;
        if (read_line(joined(dir, "type"), type) && type == "0") {
            machine.without_uart.push_back(name);
            continue;
        }
        Port port;
        port.name = name;
        port.driver = driver_of(real_path(joined(dir, "device")));
        read_usb(port, real_path(joined(dir, "device")));
        const UdevRecord record = udev_record(read_line(joined(dir, "dev")));
        port.id_path = record.id_path;
        for (const std::string& link : record.links) {
            if (link.rfind("serial/by-id/", 0) == 0)
                port.by_id.push_back("/dev/" + link);
            else if (link.rfind("serial/by-path/", 0) == 0)
                port.by_path.push_back("/dev/" + link);
        }
        for (int n = 1; n <= 2; ++n) {
            if (port_link_target(n) == name)
                port.port = n;
        }
        port.console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
        port.login = std::find(logins.begin(), logins.end(), name) != logins.end();
        port.header_pins = has_header_pins(real_path(joined(dir, "device")));
        note_header(port, model);
        machine.ports.push_back(port);
    }
    return machine;
}

std::string serial_port_named(const Machine& machine, const std::string& device,
                              std::string& reason)
{
    if (device.rfind("/dev/", 0) != 0) {
        reason = "not a device under /dev";
        return "";
    }
    const std::string path = dev_path(device.substr(5));
    const std::string resolved = real_path(path);
    if (resolved.empty()) {
        reason = std::string("no such device: ") + strerror(errno) +
                 " (s19load-port lists the serial ports)";
        return "";
    }
    const std::string dev_root = real_path(DEV_DIR);
    const std::string name =
        resolved.rfind(dev_root + "/", 0) == 0 ? resolved.substr(dev_root.size() + 1) : resolved;
    struct stat st;
    const bool pty_major =
        stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        ((major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143) || st.st_rdev == makedev(5, 2));
    if (pty_major || name.rfind("pts/", 0) == 0 || name == "ptmx") {
        reason = "a pseudo-terminal, not a serial port";
        return "";
    }
    for (const std::string& without : machine.without_uart) {
        if (without == name) {
            reason = "no UART is behind this port (the serial core says type 0)";
            return "";
        }
    }
    for (const Port& port : machine.ports) {
        if (port.name != name)
            continue;
        if (port.console) {
            const std::string pi = pi_console_way_out(name);
            reason = "the system console: " +
                     (pi.empty() ? "remove console=" + name + " from the kernel command line first"
                                 : pi);
            return "";
        }
        return name;
    }
    reason = "not a serial port";
    return "";
}
