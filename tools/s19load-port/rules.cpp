#include "rules.hpp"

#include <sstream>

#include "text.hpp"

namespace {

const char* const HEADER = "# Written by s19load-port: the serial ports of loadall1, loadall2, "
                           "loadusr1 and loadusr2.";

// Which on-board UART is which port by default, the same in the package's
// rule: ttyS0 and ttyS1 where a UART is there, and a Raspberry Pi's pin
// header UART port 1 whatever the kernel names it (pi.hpp).
// Where the package installs s19load-port.
#define S19LOAD_PORT_PATH "/usr/bin/s19load-port"
const char* const ONBOARD =
    "\n"
    "KERNEL==\"ttyS0\", ATTR{type}!=\"0\", ENV{S19LOAD_ONBOARD}=\"1\"\n"
    "KERNEL==\"ttyS1\", ATTR{type}!=\"0\", ENV{S19LOAD_ONBOARD}=\"2\"\n"
    "KERNEL==\"ttyS[0-9]*|ttyAMA[0-9]*\", ATTR{type}!=\"0\", "
    "TEST==\"/sys/firmware/devicetree/base\", \\\n"
    "  PROGRAM==\"" S19LOAD_PORT_PATH " --header-uart %k\", ENV{S19LOAD_ONBOARD}=\"1\"\n";

std::string link_name(int port)
{
    return "s19load-port" + std::to_string(port);
}

// What every assigned port gets: the link, no probing by ModemManager, and
// the user at the desk may open it without joining a group.
std::string assigned(const std::string& match, int port)
{
    return match + ", SYMLINK+=\"" + link_name(port) +
           "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", GROUP=\"dialout\", MODE=\"0660\", "
           "TAG+=\"uaccess\"";
}

bool is_hex(const std::string& value, size_t digits)
{
    if (value.size() != digits)
        return false;
    for (const char c : value) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string port_comment(int port)
{
    return "# port " + std::to_string(port) + ": ";
}

} // namespace

Assignment default_assignment(int port)
{
    return {port_comment(port) + "the on-board UART " + (port == 1 ? "ttyS0" : "ttyS1") +
                " (the default)" + (port == 1 ? ", or a Raspberry Pi's pin header UART" : ""),
            "ENV{S19LOAD_ONBOARD}==\"" + std::to_string(port) + "\", SYMLINK+=\"" +
                link_name(port) + "\""};
}

std::string default_uart(const Machine& machine, int port)
{
    std::string found;
    for (const Port& p : machine.ports) {
        if (p.header_pins && !p.usb)
            return port == 1 ? p.name : found.empty() ? "" : found;
        if (p.name == (port == 1 ? "ttyS0" : "ttyS1"))
            found = p.name;
    }
    return found;
}

bool assignment_for(const Port& device, const Machine& machine, int port, Assignment& made,
                    std::string& note, std::string& reason)
{
    const std::string as_port = "it is port " + std::to_string(port);
    const std::string when = port_comment(port) + "/dev/" + device.name + " when assigned, ";
    if (!device.usb) {
        if (!safe_for_rule(device.name)) {
            reason = "its name has characters that a rule cannot hold";
            return false;
        }
        made = {when + "by its name", assigned("KERNEL==\"" + device.name + "\"", port)};
        return true;
    }
    const bool ids = is_hex(device.vendor_id, 4) && is_hex(device.product_id, 4);
    bool shared = false;
    for (const Port& other : machine.ports) {
        if (other.usb && other.usb_device != device.usb_device && other.has_serial &&
            other.serial == device.serial)
            shared = true;
    }
    const bool safe_interface =
        device.interface_number.empty() || is_hex(device.interface_number, 2);
    if (ids && device.has_serial && !shared && safe_for_rule(device.serial) && safe_interface) {
        std::string match = "ATTRS{idVendor}==\"" + device.vendor_id + "\", ATTRS{idProduct}==\"" +
                            device.product_id + "\", ATTRS{serial}==\"" + device.serial + "\"";
        if (!device.interface_number.empty())
            match += ", ENV{ID_USB_INTERFACE_NUM}==\"" + device.interface_number + "\"";
        made = {when + "USB " + device.vendor_id + ":" + device.product_id + ", serial number " +
                    device.serial,
                assigned(match, port)};
        return true;
    }
    if (!device.has_serial)
        note = "this adapter has no serial number: ";
    else if (shared)
        note = "another adapter plugged in has the same serial number: ";
    else
        note = "this adapter's serial number has characters that a rule cannot hold: ";
    note += as_port + " while it is plugged into this USB socket";
    if (!safe_for_rule(device.id_path)) {
        reason = device.id_path.empty()
                     ? "udev has no USB socket for it (is systemd-udevd running?)"
                     : "its USB socket's name has characters that a rule cannot hold";
        return false;
    }
    made = {when + "the USB socket " + device.id_path,
            assigned("ENV{ID_PATH}==\"" + device.id_path + "\"", port)};
    return true;
}

std::string rules_text(const Assignment& port1, const Assignment& port2)
{
    return std::string(HEADER) +
           "\n"
           "# It replaces the package's rules file of the same name. Changed by\n"
           "# \"sudo s19load-port 1 DEVICE\"; \"sudo s19load-port 1 --default\" gives port 1\n"
           "# back to the on-board UART, and so for port 2.\n"
           "ACTION==\"remove\", GOTO=\"s19load_end\"\n"
           "SUBSYSTEM!=\"tty\", GOTO=\"s19load_end\"\n" +
           ONBOARD + "\n" + port1.comment + "\n" + port1.rule + "\n" + port2.comment + "\n" +
           port2.rule +
           "\n"
           "\n"
           "LABEL=\"s19load_end\"\n";
}

bool parse_rules(const std::string& text, Assignment& port1, Assignment& port2)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != HEADER)
        return false;
    port1 = default_assignment(1);
    port2 = default_assignment(2);
    while (std::getline(in, line)) {
        for (int port = 1; port <= 2; ++port) {
            std::string rule;
            if (line.rfind(port_comment(port), 0) == 0 && std::getline(in, rule))
                (port == 1 ? port1 : port2) = {line, rule};
        }
    }
    return true;
}
