#include "platform/posix/port_guard.hpp"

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

#include "platform/common/line_settings.hpp"
#include "platform/common/printable.hpp"

namespace {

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
