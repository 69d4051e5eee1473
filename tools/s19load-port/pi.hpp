// The Raspberry Pi's pin header UART, as the device tree says: the UART
// whose pins (its pinctrl-0 groups) are GPIO 14 and 15, the header's pins 8
// and 10. Which UART that is, and the kernel's name for it, depend on the
// model and the kernel (ttyS0 under Raspberry Pi OS, ttyS1 under Debian's
// kernel on a Pi 3 or 4), so the package's rule asks this.
#pragma once

#include <string>

// Whether the UART whose device folder in sysfs is device_dir (or a folder
// above it) has the header's pins.
bool has_header_pins(const std::string& device_dir);

// The same for a tty by its kernel name ("ttyS1"): for the rule, through
// "s19load-port --header-uart NAME".
bool is_header_uart(const std::string& tty_name);

// What a Raspberry Pi's owner changes to free the console NAME (cmdline.txt),
// "" on other machines.
std::string pi_console_way_out(const std::string& tty_name);
