#include "line.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_signal;

void on_signal(int)
{
    stop_signal = 1;
}

// Without SA_RESTART, so that a wait ends at once and the summary follows.
void install_handlers()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool fail(const std::string& what, const std::string& reason)
{
    fprintf(stderr, "linemon: %s: %s\n", what.c_str(), reason.c_str());
    return false;
}

bool fail_errno(const std::string& what, const char* doing)
{
    std::string reason = std::string(doing) + ": " + strerror(errno);
    if (errno == EACCES)
        reason += " (add yourself to the dialout group)";
    return fail(what, reason);
}

// What the programs send: 9600 baud, 8 data bits, no parity, 1 stop bit,
// raw, no flow control; a read returns as soon as one byte is there.
// A pseudo-terminal is made raw only: the programs clear CREAD, which a
// pseudo-terminal keeps set, and the C library takes that for a failure
// when their settings change nothing else, so speed and CLOCAL are left
// for the program to set.
bool set_raw(int fd, const std::string& name, bool serial)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return fail_errno(name, "cannot read line settings");
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (!serial) {
        if (tcsetattr(fd, TCSANOW, &tio) != 0)
            return fail_errno(name, "cannot set line settings");
        return true;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail_errno(name, "cannot set line settings");
    return true;
}

} // namespace

bool open_device(const std::string& path, Line& line)
{
    install_handlers();
    line.name = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return fail_errno(path, "cannot open");
    // A FIFO opens when its writer comes; anything else must not block.
    int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK);
    line.fd = open(path.c_str(), flags);
    if (line.fd < 0)
        return fail_errno(path, "cannot open");
    if (!isatty(line.fd))
        return true;
    if (flock(line.fd, LOCK_EX | LOCK_NB) != 0)
        return fail(path, errno == EWOULDBLOCK ? "serial device is in use by another program"
                                               : strerror(errno));
    if (!set_raw(line.fd, path, true))
        return false;
    // Whatever came before we listened is not part of this download.
    tcflush(line.fd, TCIFLUSH);
    return true;
}

bool open_stdin(Line& line)
{
    install_handlers();
    line.name = "standard input";
    line.fd = STDIN_FILENO;
    return true;
}

bool open_pty(const std::string& link, Line& line)
{
    install_handlers();
    line.name = link;
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || grantpt(line.fd) != 0 || unlockpt(line.fd) != 0)
        return fail_errno(link, "cannot create a pseudo-terminal");
    line.is_pty = true;
    std::string slave = ptsname(line.fd);
    // Our own open slave keeps the master readable until the sender opens
    // it, and sets the line up for a sender that does not.
    line.own_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.own_slave < 0)
        return fail_errno(slave, "cannot open");
    if (!set_raw(line.own_slave, slave, false))
        return false;
    // A link left behind by an earlier run is replaced; anything else stays.
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return fail(link, "exists and is not a symbolic link; choose another path");
        unlink(link.c_str());
    }
    if (symlink(slave.c_str(), link.c_str()) != 0)
        return fail_errno(link, "cannot create the link");
    line.link = link;
    return true;
}

void close_line(Line& line)
{
    if (!line.link.empty())
        unlink(line.link.c_str());
    line.link.clear();
    if (line.own_slave >= 0)
        close(line.own_slave);
    line.own_slave = -1;
    if (line.fd > STDIN_FILENO)
        close(line.fd);
    line.fd = -1;
}

ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got)
{
    got = 0;
    if (stop_signal)
        return ReadResult::INTERRUPTED;
    pollfd p = {line.fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (stop_signal)
        return ReadResult::INTERRUPTED;
    if (ready < 0)
        return errno == EINTR ? ReadResult::TIMEOUT : ReadResult::FAILED;
    if (ready == 0)
        return ReadResult::TIMEOUT;
    ssize_t n = read(line.fd, buffer, size);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return ReadResult::TIMEOUT;
    // On a pseudo-terminal, EIO means every sender has closed its end.
    if (n < 0 && line.is_pty && errno == EIO)
        return ReadResult::END;
    if (n < 0) {
        fail_errno(line.name, "read failed");
        return ReadResult::FAILED;
    }
    if (n == 0)
        return ReadResult::END;
    got = static_cast<size_t>(n);
    // The sender is there: from now on its close ends the input.
    if (line.own_slave >= 0) {
        close(line.own_slave);
        line.own_slave = -1;
    }
    return ReadResult::DATA;
}

bool interrupted()
{
    return stop_signal != 0;
}
