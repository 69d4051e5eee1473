#include "platform/posix/line_setup.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>

namespace {

speed_t baud_rate(uint8_t params)
{
    constexpr speed_t RATES[] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
    return RATES[params >> 5];
}

} // namespace

std::string errno_reason(const char* doing, const char* path)
{
    const int error = errno;
    std::string reason = std::string(doing) + ": " + strerror(error);
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (error == EACCES && exists && S_ISCHR(st.st_mode))
        reason += " (add yourself to the dialout group)";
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
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZES[params & 0x03] | CLOCAL;
    if (receive)
        tio.c_cflag |= CREAD;
    if (params & 0x04)
        tio.c_cflag |= CSTOPB;
    if (params & 0x08)
        tio.c_cflag |= (params & 0x10) ? PARENB : PARENB | PARODD;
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
