// s19load-port: lists the serial ports, and makes one of them port 1 or
// port 2 of the loaders (/dev/s19load-port1, /dev/s19load-port2) with a
// rules file of its own in /etc/udev/rules.d. It reads sysfs and udev's
// database only; it never opens a serial device.
#include <algorithm>
#include <cerrno>
#include <csignal>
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
#include "platform/common/printable.hpp"
#include "ports.hpp"
#include "rule_values.hpp"
#include "rules.hpp"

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

// "/dev/ttyUSB0 and /dev/ttyUSB1"
std::string names_of(const std::vector<const Port*>& ports)
{
    std::string names;
    for (size_t i = 0; i < ports.size(); ++i)
        names += (i == 0                  ? ""
                  : i + 1 == ports.size() ? " and "
                                          : ", ") +
                 ("/dev/" + printable(ports[i]->name));
    return names;
}

// "ttyS2, ttyS4 to ttyS31": runs of numbers as a range, no more.
std::string slots_text(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size();) {
        size_t j = i;
        const size_t digits = names[i].find_first_of("0123456789");
        while (j + 1 < names.size() && digits != std::string::npos &&
               names[j + 1].compare(0, digits, names[i], 0, digits) == 0 &&
               names[j + 1].find_first_of("0123456789") == digits &&
               atol(names[j + 1].c_str() + digits) == atol(names[j].c_str() + digits) + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + names[i] + (j > i ? " to " + names[j] : "");
        i = j + 1;
    }
    return text;
}

std::string rules_path()
{
    return std::string(RULES_DIR) + "/" + RULES_NAME;
}

// The rules file's two ports, or the package's defaults where there is no
// file; false with why when there is one s19load-port cannot take.
bool read_rules(Assignment& port1, Assignment& port2, std::string& reason)
{
    port1 = default_assignment(1);
    port2 = default_assignment(2);
    const std::string path = rules_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return true;
        reason = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (parse_rules(text.str(), port1, port2))
        return true;
    reason = path + " was not written by s19load-port: nothing changed (move it away to let "
                    "s19load-port write its own)";
    return false;
}

int list(const Machine& machine)
{
    for (const Port& port : machine.ports)
        print_port(port);
    if (machine.ports.empty())
        printf("no serial ports\n");
    if (!machine.without_uart.empty())
        printf("(%zu ttyS nodes have no UART behind them: %s)\n", machine.without_uart.size(),
               slots_text(machine.without_uart).c_str());
    Assignment rules[2];
    std::string reason;
    if (!read_rules(rules[0], rules[1], reason))
        rules[0] = default_assignment(1), rules[1] = default_assignment(2);
    for (int n = 1; n <= 2; ++n) {
        bool there = false;
        const std::string target = port_link_path(n, there);
        const std::string make = "sudo s19load-port " + std::to_string(n) + " DEVICE";
        if (target.empty())
            printf("port %d: none (%s makes one)\n", n, make.c_str());
        else if (!there)
            printf("port %d: none (/dev/s19load-port%d leads to /dev/%s, which is not there; %s "
                   "makes one)\n",
                   n, n, printable(target).c_str(), make.c_str());
        else if (target.rfind("pts/", 0) == 0)
            printf("port %d: /dev/%s, a pseudo-terminal (a linemon --pty?)\n", n,
                   printable(target).c_str());
        else
            printf("port %d: /dev/%s\n", n, printable(target).c_str());
        const std::vector<const Port*> matched = matched_by(rules[n - 1], n, machine);
        if (matched.size() > 1)
            printf("  its rule matches %zu adapters: %s (%s ties port %d to one USB socket)\n",
                   matched.size(), names_of(matched).c_str(), make.c_str(), n);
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
        execv(command[0], const_cast<char* const*>(command.data()));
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
    const int other_port = 3 - port;
    const std::string other_name = std::to_string(other_port);
    if (!is_admin())
        return refuse("only root may change the ports: sudo s19load-port " + std::to_string(port) +
                      (to_default ? " --default" : "") +
                      (device_arg.empty() ? "" : " " + device_arg));
    const Machine machine = read_machine();
    Assignment rules[2];
    std::string note, reason, name;
    if (!read_rules(rules[0], rules[1], reason))
        return refuse(reason);
    Assignment& mine = rules[port - 1];
    Assignment& other = rules[other_port - 1];
    Assignment made;
    const Port* chosen = nullptr;
    if (to_default) {
        made = default_assignment(port);
        if (mine.rule == made.rule) {
            const std::string uart = default_uart(machine, port);
            printf("%s is already the default, %s: nothing to change\n", link.c_str(),
                   uart.empty() ? "which is none here (no on-board UART)"
                                : ("the on-board UART /dev/" + uart).c_str());
            return 0;
        }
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
        for (const Port& p : machine.ports) {
            if (p.name == name)
                chosen = &p;
        }
        if (!assignment_for(*chosen, machine, port, made, note, reason))
            return refuse("/dev/" + name + ": " + reason);
        const std::vector<const Port*> matched = matched_by(made, port, machine);
        if (matched.size() != 1 || matched[0] != chosen)
            return refuse("/dev/" + name + ": no rule of s19load-port tells it apart from " +
                          names_of(matched));
        // What was asked for is done, but a Pi 5's serial0 is not on the header.
        if (chosen->header_note.rfind("the debug connector's", 0) == 0)
            note = "/dev/" + name + " is " + chosen->header_note +
                   ": the header's is /dev/ttyAMA0 (dtparam=uart0 in /boot/firmware/config.txt)";
    }
    // The other port keeps what it has, checked against every adapter
    // plugged in now: a clone of its adapter may have come since.
    std::vector<const Port*> others = matched_by(other, other_port, machine);
    if (others.size() > 1) {
        const Port* kept = nullptr;
        Assignment fallback;
        if (!socket_fallback(other, machine, other_port, fallback, kept))
            return refuse("port " + other_name + "'s rule matches " +
                          std::to_string(others.size()) + " adapters (" + names_of(others) +
                          "): nothing changed; say which is port " + other_name +
                          " first: sudo s19load-port " + other_name + " DEVICE");
        printf("port %d's rule matches %zu adapters (%s): port %d is now /dev/%s by the USB "
               "socket it was in when assigned\n",
               other_port, others.size(), names_of(others).c_str(), other_port,
               printable(kept->name).c_str());
        other = fallback;
        others = {kept};
    }
    for (const Port* p : matched_by(made, port, machine)) {
        if (std::find(others.begin(), others.end(), p) != others.end())
            return refuse("/dev/" + printable(p->name) + " is port " + other_name +
                          ": one device cannot be both ports (make port " + other_name +
                          " another first: sudo s19load-port " + other_name + " DEVICE)");
    }
    mine = made;
    const std::string path = rules_path();
    if (!note.empty())
        printf("%s\n", note.c_str());
    const bool all_default =
        rules[0].rule == default_assignment(1).rule && rules[1].rule == default_assignment(2).rule;
    if (all_default) {
        if (unlink(path.c_str()) != 0)
            return refuse("cannot remove " + path + ": " + strerror(errno));
        printf("removed %s: both ports are the on-board UARTs again\n", path.c_str());
    } else {
        if (!write_rules(rules_text(rules[0], rules[1]), reason))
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
    // A limit on file sizes makes the write of the rules fail, with the old
    // file kept, rather than end the program halfway.
    signal(SIGXFSZ, SIG_IGN);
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
    std::string suggestion;
    if (args[0] != "1" && args[0] != "2")
        suggestion = "the port is 1 or 2, not " + printable(args[0]);
    else if (args.size() > 2)
        suggestion = "one DEVICE at most, not " + printable(args[2]) + " as well";
    else if (args.size() == 2 && args[1].empty())
        suggestion = "DEVICE is empty";
    else if (args.size() == 2 && args[1] != "--default" && args[1].rfind("-", 0) == 0)
        suggestion = "no option " + printable(args[1]);
    else if (args.size() == 2 && args[1] != "--default" && args[1][0] != '/')
        suggestion = "DEVICE is a path: /dev/" + printable(args[1]) + "?";
    if (!suggestion.empty()) {
        fprintf(stderr, "s19load-port: %s (s19load-port --help)\n", suggestion.c_str());
        return USAGE;
    }
    const int port = args[0][0] - '0';
    const bool to_default = args.size() == 2 && args[1] == "--default";
    return assign(port, args.size() == 2 && !to_default ? args[1] : "", to_default);
}
