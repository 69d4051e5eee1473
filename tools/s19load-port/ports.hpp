// The serial ports of this machine as sysfs and udev's database tell them:
// nothing here opens a device. Where each is looked for (sysfs, udev's
// database, /dev, utmp) is fixed when the program is built, so that a test
// build reads trees of the test's own.
#pragma once

#include <string>
#include <vector>

struct Port {
    std::string name; // the kernel's, "ttyUSB0"
    std::string driver;
    bool usb = false;
    std::string usb_device; // sysfs folder of the USB device, to tell adapters apart
    std::string vendor_id, product_id, product, manufacturer;
    bool has_serial = false;
    std::string serial;
    std::string interface_number; // "00", or "" when sysfs has none
    std::string port_number;      // the port within its USB interface, "" when none
    std::string id_path;          // from udev's database
    std::vector<std::string> by_id, by_path;
    int port = 0; // 1 or 2 when /dev/s19load-port1 or 2 is this device
    bool console = false;
    bool login = false;
    std::string header_note;  // which connector of a Raspberry Pi it is on
    bool header_pins = false; // the device tree gives it GPIO 14 and 15 (pi.hpp)
};

struct Machine {
    std::vector<Port> ports;               // by name, digits in number order
    std::vector<std::string> without_uart; // ttyS nodes with no UART behind them
};

Machine read_machine();

// The kernel name that DEVICE (a path under /dev) leads to, or "" with why
// not in reason. Refuses pseudo-terminals and what is no serial port.
std::string serial_port_named(const Machine& machine, const std::string& device,
                              std::string& reason);

// What /dev/s19load-port1 (port 1) or 2 is a link to now, "" when none.
std::string port_link_target(int port);

// Where that link leads, under /dev ("ttyUSB0", "pts/3"), "" when there is
// no link; there says whether the device it names exists.
std::string port_link_path(int port, bool& there);

// The same path as seen by this build (a test build reads /dev in a folder
// of its own).
std::string dev_path(const std::string& under_dev);
