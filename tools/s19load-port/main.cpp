// s19load-port: lists the serial ports, and makes one of them port 1 or
// port 2 of the loaders (/dev/s19load-port1, /dev/s19load-port2) with a
// rules file of its own in /etc/udev/rules.d. It reads sysfs and udev's
// database only; it never opens a serial device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "pi.hpp"
#include "platform/hosted/printable.hpp"
#include "ports.hpp"
#include "rules.hpp"
#include "text.hpp"

namespace {

constexpr int USAGE = 2;
constexpr int LINK_WAIT_MS = 5000; // how long the link may take after udev has settled

const char* const USAGE_TEXT =
    "usage: s19load-port                    lists the serial ports\n"
    "       sudo s19load-port 1|2 [DEVICE]  makes DEVICE (or the one USB adapter) port 1 or 2\n"
    "       sudo s19load-port 1|2 --default gives the port back to the on-board UART\n";

int refuse(const std::string& what)
{
    fprintf(stderr, "s19load-port: %s\n", what.c_str());
    return 1;
}

std::string usb_text(const Port& port)
{
    std::string text = "USB " + printable(port.vendor_id) + ":" + printable(port.product_id);
    if (!port.manufacturer.empty())
        text += ", " + printable(port.manufacturer);
    if (!port.product.empty())
        text += ", " + printable(port.product);
    return text;
}

std::string port_state(const Port& port)
{
    std::string state = port.port ? "port " + std::to_string(port.port) : "not a port";
    if (port.console)
        state += ", the system console";
    if (port.login)
        state += ", a login's terminal";
    return state;
}

void print_port(const Port& port)
{
    printf("/dev/%s: %s\n", printable(port.name).c_str(), port_state(port).c_str());
    printf("  driver %s", port.driver.empty() ? "unknown" : printable(port.driver).c_str());
    if (port.usb)
        printf(", %s", usb_text(port).c_str());
    printf("\n");
    if (port.usb) {
        if (!port.has_serial)
            printf("  serial number: none\n");
        else if (safe_for_rule(port.serial))
            printf("  serial number: %s\n", printable(port.serial).c_str());
        else
            printf("  serial number: \"%s\" (matched by its USB socket: a rule holds only "
                   "letters, digits and . _ - : /)\n",
                   printable(port.serial).c_str());
    }
    if (!port.header_note.empty())
        printf("  %s\n", port.header_note.c_str());
    for (const std::string& link : port.by_id)
        printf("  %s\n", printable(link).c_str());
    for (const std::string& link : port.by_path)
        printf("  %s\n", printable(link).c_str());
}

int list(const Machine& machine)
{
    for (const Port& port : machine.ports)
        print_port(port);
    if (machine.ports.empty())
        printf("no serial ports\n");
    if (!machine.without_uart.empty())
        printf("(%zu ttyS nodes have no UART behind them: %s to %s)\n", machine.without_uart.size(),
               machine.without_uart.front().c_str(), machine.without_uart.back().c_str());
    for (int n = 1; n <= 2; ++n) {
        const std::string target = port_link_target(n);
        if (target.empty())
            printf("port %d: none (sudo s19load-port %d DEVICE makes one)\n", n, n);
    }
    return 0;
}

bool is_admin()
{
#if TEST_ADMIN_FROM_ENV
    // The test build: whoever runs it as the test says.
    const char* admin = getenv("S19LOAD_PORT_TEST_ADMIN");
    return admin && strcmp(admin, "1") == 0;
#else
    return geteuid() == 0;
#endif
}

std::string rules_path()
{
    return std::string(RULES_DIR) + "/" + RULES_NAME;
}

// The whole file or nothing: a temporary file beside it, renamed.
bool write_rules(const std::string& text, std::string& reason)
{
    const std::string path = rules_path();
    const std::string temporary = std::string(RULES_DIR) + "/." + RULES_NAME + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot write " + temporary + ": " + strerror(errno);
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                         fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    const int error = errno;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        reason = "cannot write " + path + ": " + strerror(written ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool run(std::vector<const char*> command)
{
    command.insert(command.begin(), UDEVADM);
    command.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], const_cast<char* const*>(command.data()));
        fprintf(stderr, "s19load-port: cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// udev reads the rules again and runs them for every tty: the link moves to
// the device that now has it, and leaves the one that had it.
bool apply_rules()
{
    return run({"control", "--reload"}) &&
           run({"trigger", "--action=add", "--subsystem-match=tty"}) &&
           run({"settle", "--timeout=10"});
}

std::string wait_for_link(int port, const std::string& want)
{
    for (int waited = 0;; waited += 100) {
        const std::string target = port_link_target(port);
        if (target == want || waited >= LINK_WAIT_MS)
            return target;
        const timespec tenth{0, 100000000};
        nanosleep(&tenth, nullptr);
    }
}

int assign(int port, const std::string& device_arg, bool to_default)
{
    const std::string link = "/dev/s19load-port" + std::to_string(port);
    if (!is_admin())
        return refuse("only root may change the ports: sudo s19load-port " + std::to_string(port) +
                      (to_default ? " --default" : "") +
                      (device_arg.empty() ? "" : " " + device_arg));
    const Machine machine = read_machine();
    Assignment made;
    std::string note, reason, name;
    if (to_default) {
        made = default_assignment(port);
    } else {
        std::string device = device_arg;
        if (device.empty()) {
            std::vector<const Port*> adapters;
            for (const Port& p : machine.ports) {
                if (p.usb)
                    adapters.push_back(&p);
            }
            if (adapters.empty())
                return refuse("no USB serial adapter is plugged in (s19load-port lists the "
                              "serial ports)");
            if (adapters.size() > 1) {
                for (const Port* p : adapters)
                    print_port(*p);
                return refuse(std::to_string(adapters.size()) +
                              " USB serial adapters are plugged in: say which is to be port " +
                              std::to_string(port) + ", as in sudo s19load-port " +
                              std::to_string(port) + " /dev/" + printable(adapters[0]->name));
            }
            device = "/dev/" + adapters[0]->name;
        }
        name = serial_port_named(machine, device, reason);
        if (name.empty())
            return refuse(printable(device) + ": " + reason);
        const Port* chosen = nullptr;
        for (const Port& p : machine.ports) {
            if (p.name == name)
                chosen = &p;
        }
        if (!assignment_for(*chosen, machine, port, made, note, reason))
            return refuse("/dev/" + name + ": " + reason);
        // What was asked for is done, but a Pi 5's serial0 is not on the header.
        if (chosen->header_note.rfind("the debug connector's", 0) == 0)
            note = "/dev/" + name + " is " + chosen->header_note +
                   ": the header's is /dev/ttyAMA0 (dtparam=uart0 in /boot/firmware/config.txt)";
    }
    // The other port keeps what it has.
    Assignment port1 = default_assignment(1), port2 = default_assignment(2);
    const std::string path = rules_path();
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (!parse_rules(text.str(), port1, port2))
            return refuse(path + " was not written by s19load-port: nothing changed (move it "
                                 "away to let s19load-port write its own)");
    } else if (errno != ENOENT) {
        return refuse("cannot read " + path + ": " + strerror(errno));
    }
    (port == 1 ? port1 : port2) = made;
    if (!note.empty())
        printf("%s\n", note.c_str());
    const bool all_default =
        port1.rule == default_assignment(1).rule && port2.rule == default_assignment(2).rule;
    if (all_default && !in) {
        printf("%s is already the default: nothing to change\n", link.c_str());
    } else if (all_default) {
        if (unlink(path.c_str()) != 0)
            return refuse("cannot remove " + path + ": " + strerror(errno));
        printf("removed %s: both ports are the on-board UARTs again\n", path.c_str());
    } else {
        if (!write_rules(rules_text(port1, port2), reason))
            return refuse(reason);
        printf("wrote %s\n", path.c_str());
    }
    if (!apply_rules())
        return refuse("udevadm failed: is systemd-udevd running? (the rules file is in place "
                      "and counts from the next boot)");
    if (to_default) {
        const std::string found = default_uart(machine, port);
        const bool there = !found.empty();
        const std::string uart = there ? found : port == 1 ? "ttyS0" : "ttyS1";
        const std::string now = wait_for_link(port, there ? uart : "");
        if (now == uart)
            printf("%s is now /dev/%s, the on-board UART\n", link.c_str(), uart.c_str());
        else if (now.empty() && !there)
            printf("%s: none, as this machine has no UART %s\n", link.c_str(), uart.c_str());
        else
            return refuse(link + " is " + (now.empty() ? "not there" : "still /dev/" + now) +
                          " after udev has run the rules");
        return 0;
    }
    const std::string now = wait_for_link(port, name);
    if (now != name)
        return refuse("udev made no " + link + " for /dev/" + name + " within 5 s (udevadm info " +
                      "/dev/" + name + " shows what udev knows of it)");
    for (const Port& p : read_machine().ports) {
        if (p.name == name)
            printf("%s is now /dev/%s: %s\n", link.c_str(), name.c_str(),
                   p.usb ? usb_text(p).c_str() : ("driver " + printable(p.driver)).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return list(read_machine());
    // The package's rule asks this of each on-board UART (pi.hpp).
    if (args.size() == 2 && args[0] == "--header-uart")
        return is_header_uart(args[1]) ? 0 : 1;
    if (args[0] == "--help" || args[0] == "-h") {
        fputs(USAGE_TEXT, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        printf("s19load-port %s\n", S19LOAD_VERSION);
        return 0;
    }
    if ((args[0] != "1" && args[0] != "2") || args.size() > 2) {
        fprintf(stderr, "s19load-port: the port is 1 or 2, not %s (s19load-port --help)\n",
                printable(args[0]).c_str());
        return USAGE;
    }
    const int port = args[0][0] - '0';
    const bool to_default = args.size() == 2 && args[1] == "--default";
    if (args.size() == 2 && !to_default && args[1].rfind("-", 0) == 0) {
        fprintf(stderr, "s19load-port: no option %s (s19load-port --help)\n",
                printable(args[1]).c_str());
        return USAGE;
    }
    return assign(port, args.size() == 2 && !to_default ? args[1] : "", to_default);
}
