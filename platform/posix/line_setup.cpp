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

#include "platform/common/line_settings.hpp"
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

} // namespace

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
