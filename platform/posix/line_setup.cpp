#include "platform/posix/line_setup.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/common/line_rules.hpp"
#include "platform/common/printable.hpp"

namespace {

struct Rate {
    speed_t speed;
    uint32_t bits;
};
constexpr Rate RATES[] = {{B50, 50},        {B75, 75},       {B110, 110},     {B134, 134},
                          {B150, 150},      {B200, 200},     {B300, 300},     {B600, 600},
                          {B1200, 1200},    {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
                          {B9600, 9600},    {B19200, 19200}, {B38400, 38400}, {B57600, 57600},
                          {B115200, 115200}};

speed_t baud_rate(uint8_t params)
{
    return speed_of(bios_line_settings(params).bits_per_second);
}

// Whether the group database has the user in the group, as a member or as
// the user's own group.
bool listed_in(const passwd* user, const group* g)
{
    if (user->pw_gid == g->gr_gid)
        return true;
    for (char** member = g->gr_mem; *member; ++member) {
        if (strcmp(*member, user->pw_name) == 0)
            return true;
    }
    return false;
}

bool session_has(gid_t gid)
{
    if (getegid() == gid)
        return true;
    gid_t groups[NGROUPS_MAX];
    const int n = getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] == gid)
            return true;
    }
    return false;
}

// Who may open the device, and what to do about it where joining a group
// helps: only a group that may write to it, and not the terminals' own
// group, which is there for messages between users.
std::string access_advice(const struct stat& device)
{
    const group* g = getgrgid(device.st_gid);
    const std::string group_name = g ? g->gr_name : std::to_string(device.st_gid);
    std::string advice =
        "the device belongs to user " + user_name(device.st_uid) + ", group " + group_name;
    const passwd* me = getpwuid(getuid());
    if (!g || !me || !(device.st_mode & S_IWGRP) || group_name == "tty" ||
        session_has(device.st_gid))
        return advice;
    if (listed_in(me, g))
        return advice + "; you are in " + group_name + ", but this session is not: log in again";
    return advice + ": add yourself to it with sudo usermod -aG " + group_name +
           " $USER, then log in again";
}

// The start of a small file, "" when it cannot be read: a process's files
// go away when it ends, and a stream would throw on that read.
std::string read_small(const std::string& path)
{
    char buffer[1024];
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "";
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The numbers of the processes under proc, this one left out.
std::vector<std::string> other_processes(const char* proc)
{
    std::vector<std::string> pids;
    DIR* dir = opendir(proc);
    if (!dir)
        return pids;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
            name != self)
            pids.push_back(name);
    }
    closedir(dir);
    return pids;
}

// "process 1234 (name)", the name as the process set it.
std::string process_text(const std::string& pid, const std::string& name)
{
    return "process " + pid + " (" + printable(name) + ")";
}

// From /proc/PID/stat: the name between the first "(" and the last ")",
// and the fields after it.
bool read_stat(const std::string& path, std::string& name, std::string& rest)
{
    const std::string text = read_small(path);
    const size_t first = text.find('('), last = text.rfind(')');
    if (first == std::string::npos || last == std::string::npos || last < first)
        return false;
    name = text.substr(first + 1, last - first - 1);
    rest = text.substr(last + 1);
    return true;
}

std::string process_name(const char* proc, const std::string& pid)
{
    std::string name, rest;
    return read_stat(std::string(proc) + "/" + pid + "/stat", name, rest) ? name : "?";
}

} // namespace

bool is_pseudo_terminal(dev_t device)
{
    // Unix98 pty slaves: majors 136 to 143.
    return major(device) >= 136 && major(device) <= 143;
}

std::string controlling_terminal_reason(const char* proc, dev_t device, const std::string& name)
{
    for (const std::string& pid : other_processes(proc)) {
        std::string comm, rest;
        if (!read_stat(std::string(proc) + "/" + pid + "/stat", comm, rest))
            continue;
        // state, ppid, pgrp, session, tty_nr: the kernel's own packing of
        // the device number (minor in bits 0-7 and 20-31, major in 8-19).
        std::istringstream fields(rest);
        std::string state;
        long ppid, pgrp, session, tty_nr;
        if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr == 0)
            continue;
        const auto nr = static_cast<unsigned long>(tty_nr);
        if (makedev((nr >> 8) & 0xFFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00)) != device)
            continue;
        return "serial device is " + printable(name) + ", the terminal of " +
               process_text(pid, comm) + ": not sent to" +
               (is_pseudo_terminal(device)
                    ? " (a link left by a linemon --pty that has ended, whose number a new "
                      "terminal got?)"
                    : " (close that program, or stop the getty on it)");
    }
    return "";
}

std::string held_open_reason(const char* proc, dev_t device)
{
    for (const std::string& pid : other_processes(proc)) {
        const std::string fds = std::string(proc) + "/" + pid + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir)
            continue; // another user's, as a user
        bool holds = false;
        while (dirent* entry = readdir(dir)) {
            // Only what is open under /dev is looked at more closely: a
            // stat of a file on a network share that hangs would hold the
            // run up.
            const std::string fd = fds + "/" + entry->d_name;
            char target[PATH_MAX];
            const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
            struct stat st;
            if (n > 5 && strncmp(target, "/dev/", 5) == 0 && stat(fd.c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == device) {
                holds = true;
                break;
            }
        }
        closedir(dir);
        if (holds)
            return "serial device is in use by another program: " +
                   process_text(pid, process_name(proc, pid)) + " has it open";
    }
    return "";
}

std::string uucp_lock_reason(const char* lock_dir, const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string lock = std::string(lock_dir) + "/LCK.." + name.substr(slash + 1);
    const std::string text = read_small(lock);
    // The number in ASCII, as most write it, or a binary int of 4 bytes.
    long pid = 0;
    if (text.size() == 4 && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
        int32_t binary;
        memcpy(&binary, text.data(), sizeof binary);
        pid = binary;
    } else {
        pid = strtol(text.c_str(), nullptr, 10);
    }
    if (pid <= 0 || pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
        return ""; // none, or stale
    return "serial device is in use by another program: " + printable(lock) + " names " +
           process_text(std::to_string(pid), process_name("/proc", std::to_string(pid)));
}

std::string user_name(uid_t uid)
{
    const passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

speed_t speed_of(uint32_t bits_per_second)
{
    for (const Rate& r : RATES) {
        if (r.bits == bits_per_second)
            return r.speed;
    }
    return B0;
}

uint32_t bits_per_second(speed_t speed)
{
    for (const Rate& r : RATES) {
        if (r.speed == speed)
            return r.bits;
    }
    return 50;
}

std::string errno_reason(const char* doing, const char* path)
{
    const int error = errno;
    std::string reason = std::string(doing) + ": " + strerror(error);
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (error == EACCES && exists && S_ISCHR(st.st_mode))
        reason += " (" + access_advice(st) + ")";
    else if (error == ENXIO && exists && S_ISFIFO(st.st_mode))
        reason = std::string(doing) + ": no program is reading this FIFO";
    errno = error;
    return reason;
}

bool set_raw_line(int fd, const char* path, uint8_t params, bool receive, std::string& reason)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        reason = errno_reason("cannot read line settings", path);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Sending alone, the receiver is left as it is: nothing reads the line,
    // and a pseudo-terminal refuses to turn it off.
    const LineSettings line = bios_line_settings(params);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZES[line.data_bits - 5] | CLOCAL;
    if (receive)
        tio.c_cflag |= CREAD;
    if (line.two_stop_bits)
        tio.c_cflag |= CSTOPB;
    if (line.parity == Parity::EVEN)
        tio.c_cflag |= PARENB;
    else if (line.parity == Parity::ODD)
        tio.c_cflag |= PARENB | PARODD;
    cfsetispeed(&tio, baud_rate(params));
    cfsetospeed(&tio, baud_rate(params));
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        reason = errno_reason("cannot set line settings", path);
        return false;
    }
    // tcsetattr succeeds when any part took; check the parts that matter.
    termios now;
    if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != baud_rate(params) ||
        (now.c_cflag & (CSIZE | PARENB | CSTOPB)) != (tio.c_cflag & (CSIZE | PARENB | CSTOPB))) {
        reason = "the device does not take the line settings";
        return false;
    }
    return true;
}

std::string console_name(const char* sysfs, dev_t device)
{
    const std::string tty = std::string(sysfs) + "/class/tty/";
    std::ifstream active(tty + "console/active");
    std::string name;
    while (active >> name) {
        unsigned int major_number, minor_number;
        char colon;
        std::ifstream number(tty + name + "/dev");
        if (number >> major_number >> colon >> minor_number && colon == ':' &&
            makedev(major_number, minor_number) == device)
            return name;
    }
    return "";
}

std::string system_console_reason(const char* sysfs, dev_t device)
{
    const std::string console = console_name(sysfs, device);
    if (console.empty())
        return "";
    return "serial device is the system console (" + console +
           "): to use it, remove the console= that names it from the kernel command line and "
           "stop its getty (systemctl stop serial-getty@" +
           console + ")";
}
