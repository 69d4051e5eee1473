#include "rules.hpp"

#include <algorithm>
#include <sstream>

#include "rule_values.hpp"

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

namespace {

// Serial numbers that many adapters report alike, which tell none of them
// apart: counterfeit FT232R chips all answer A50285BI (as their owners have
// reported since 2014), and CP210x chips that their maker did not program
// keep Silicon Labs' factory default, 0001 (the CP210x customization guide,
// AN721).
const char* const SHARED_SERIALS[] = {"A50285BI", "0001"};

const char* const IN_SOCKET = ", in the USB socket ";

bool is_decimal(const std::string& value)
{
    if (value.empty() || value.size() > 3)
        return false;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The port within its USB interface, as 60-serial.rules takes it for its
// by-path names: the ports of a multi-port adapter share one interface.
std::string port_within(const Port& device)
{
    return device.port_number.empty() ? "" : ", ENV{.ID_PORT}==\"" + device.port_number + "\"";
}

bool by_socket(const Port& device, int port, Assignment& made, std::string& reason)
{
    if (!safe_for_rule(device.id_path)) {
        reason = device.id_path.empty()
                     ? "udev has no USB socket for it (is systemd-udevd running?)"
                     : "its USB socket's name has characters that a rule cannot hold";
        return false;
    }
    made = {port_comment(port) + "/dev/" + device.name + " when assigned, the USB socket " +
                device.id_path,
            assigned("ENV{ID_PATH}==\"" + device.id_path + "\"" + port_within(device), port)};
    return true;
}

} // namespace

bool shared_serial(const std::string& serial)
{
    for (const char* shared : SHARED_SERIALS) {
        if (serial == shared)
            return true;
    }
    return false;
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
    if (!device.port_number.empty() && !is_decimal(device.port_number)) {
        reason = "its port number within the adapter has characters that a rule cannot hold";
        return false;
    }
    const bool ids = is_hex(device.vendor_id, 4) && is_hex(device.product_id, 4);
    // Another USB device, not another port of this one (a dual-port chip's
    // interfaces share its serial number).
    bool shared = false;
    for (const Port& other : machine.ports) {
        if (other.usb && other.usb_device != device.usb_device && other.has_serial &&
            other.serial == device.serial)
            shared = true;
    }
    const bool safe_interface =
        device.interface_number.empty() || is_hex(device.interface_number, 2);
    const bool common = device.has_serial && shared_serial(device.serial);
    if (ids && device.has_serial && !common && !shared && safe_for_rule(device.serial) &&
        safe_interface) {
        std::string match = "ATTRS{idVendor}==\"" + device.vendor_id + "\", ATTRS{idProduct}==\"" +
                            device.product_id + "\", ATTRS{serial}==\"" + device.serial + "\"";
        if (!device.interface_number.empty())
            match += ", ENV{ID_USB_INTERFACE_NUM}==\"" + device.interface_number + "\"";
        // The socket it is in now, for when a clone of it comes.
        made = {when + "USB " + device.vendor_id + ":" + device.product_id + ", serial number " +
                    device.serial +
                    (safe_for_rule(device.id_path) ? IN_SOCKET + device.id_path : ""),
                assigned(match + port_within(device), port)};
        return true;
    }
    if (!device.has_serial)
        note = "this adapter has no serial number: ";
    else if (common)
        note =
            "this adapter's serial number " + device.serial + " is one that many adapters share: ";
    else if (shared)
        note = "another adapter plugged in has the same serial number: ";
    else
        note = "this adapter's serial number has characters that a rule cannot hold: ";
    note += as_port + " while it is plugged into this USB socket";
    return by_socket(device, port, made, reason);
}

bool rule_matches(const std::string& rule, const Port& port)
{
    for (size_t at = 0; at < rule.size();) {
        size_t end = rule.find(", ", at);
        if (end == std::string::npos)
            end = rule.size();
        const std::string term = rule.substr(at, end - at);
        at = end + 2;
        const size_t op = std::min(term.find("==\""), term.find("!=\""));
        if (op == std::string::npos)
            continue; // an assignment
        if (term.size() < op + 4 || term.back() != '"')
            return false;
        const std::string key = term.substr(0, op);
        const std::string value = term.substr(op + 3, term.size() - op - 4);
        bool has = true;
        std::string actual;
        if (key == "KERNEL")
            actual = port.name;
        else if (key == "ATTR{type}")
            actual = ""; // the ttys listed are never type 0
        else if (key == "ATTRS{idVendor}")
            has = port.usb, actual = port.vendor_id;
        else if (key == "ATTRS{idProduct}")
            has = port.usb, actual = port.product_id;
        else if (key == "ATTRS{serial}")
            has = port.usb && port.has_serial, actual = port.serial;
        else if (key == "ENV{ID_USB_INTERFACE_NUM}")
            actual = port.interface_number;
        else if (key == "ENV{ID_PATH}")
            actual = port.id_path;
        else if (key == "ENV{.ID_PORT}")
            actual = port.port_number;
        else
            return false; // not a rule of ours
        if ((has && actual == value) != (term[op] == '='))
            return false;
    }
    return true;
}

std::vector<const Port*> matched_by(const Assignment& kept, int port, const Machine& machine)
{
    const bool by_default = kept.rule == default_assignment(port).rule;
    const std::string uart = by_default ? default_uart(machine, port) : "";
    std::vector<const Port*> matched;
    for (const Port& p : machine.ports) {
        if (by_default ? p.name == uart : rule_matches(kept.rule, p))
            matched.push_back(&p);
    }
    return matched;
}

bool socket_fallback(const Assignment& kept, const Machine& machine, int port, Assignment& made,
                     const Port*& device)
{
    const size_t at = kept.comment.find(IN_SOCKET);
    if (at == std::string::npos || kept.rule.find("ATTRS{serial}") == std::string::npos)
        return false;
    const std::string socket = kept.comment.substr(at + std::string(IN_SOCKET).size());
    device = nullptr;
    for (const Port* p : matched_by(kept, port, machine)) {
        if (p->id_path == socket) {
            if (device)
                return false; // two ports of one interface: the socket tells neither
            device = p;
        }
    }
    std::string reason;
    return device && by_socket(*device, port, made, reason);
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
