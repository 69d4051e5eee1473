// linemon's line on Linux: a serial device set raw and locked, a capture
// file or FIFO, standard input, or a pseudo-terminal of our own published
// as a link that no signal leaves behind.
#include "line.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/transmitter.hpp"
#include "platform/common/printable.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/port_guard.hpp"

// Where the kernel's sysfs is: a tree of the tests' own in their build.
#ifndef LINEMON_SYSFS_ROOT
#define LINEMON_SYSFS_ROOT "/sys"
#endif

namespace {

volatile sig_atomic_t stop_signal;

// The published link of our pseudo-terminal, while it is ours to remove,
// and the pseudo-terminal it names. Changed only with every signal blocked.
std::string published;
const char* volatile link_path;
char own_pty[128];
struct sigaction previous[NSIG];

// Removes the link only while it names our pseudo-terminal: one that
// someone has pointed elsewhere since is theirs. Called from signal
// handlers too, so with async-signal-safe calls only.
void remove_link()
{
    const char* path = link_path;
    link_path = nullptr;
    if (!path)
        return;
    char target[sizeof own_pty];
    ssize_t n = readlink(path, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return;
    for (ssize_t i = 0; i < n; ++i) {
        if (target[i] != own_pty[i])
            return;
    }
    if (own_pty[n] == 0)
        unlink(path);
}

// Ctrl-C and SIGTERM stop the reception: the summary follows.
void on_stop(int)
{
    int saved = errno;
    remove_link();
    stop_signal = 1;
    errno = saved;
}

// A fault that is not sent but happens comes back when the instruction runs
// again; anything else is raised again.
bool is_fault(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
}

// Any other signal that ends the process ends it as it would have, but
// without leaving the link for a later sender to write into a stranger's
// terminal.
void on_ending(int sig, siginfo_t* info, void*)
{
    remove_link();
    sigaction(sig, &previous[sig], nullptr);
    if (!is_fault(sig) || info->si_code <= 0)
        raise(sig);
}

// Without SA_RESTART, so that a wait ends at once. Signals that were ignored
// when we started (nohup) stay ignored.
void install_handlers()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    signal(SIGPIPE, SIG_IGN);
    // The signals whose default action ends the process, but SIGKILL.
    int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    auto install = [](int sig) {
        if (sigaction(sig, nullptr, &previous[sig]) != 0 || previous[sig].sa_handler == SIG_IGN)
            return;
        struct sigaction action = {};
        sigfillset(&action.sa_mask);
        if (sig == SIGINT || sig == SIGTERM) {
            action.sa_handler = on_stop;
        } else {
            action.sa_sigaction = on_ending;
            action.sa_flags = SA_SIGINFO;
        }
        sigaction(sig, &action, nullptr);
    };
    for (int sig : ending)
        install(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        install(sig);
}

// Runs with every signal held back, so that a handler never sees the link
// half published or half removed.
template <typename F> void with_signals_blocked(F f)
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    f();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool fail(const std::string& what, const std::string& reason)
{
    fprintf(stderr, "linemon: %s: %s\n", printable(what).c_str(), printable(reason).c_str());
    return false;
}

bool fail_errno(const std::string& what, const char* doing)
{
    return fail(what, errno_reason(doing, what.c_str()));
}

bool is_directory(int fd, const std::string& name)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        return !fail(name, "a directory, not a device or capture file");
    return false;
}

// Opens a device or capture for reading, never as a controlling terminal. A
// FIFO opens when its writer comes. -1 when it fails, with reason.
int open_stream(const std::string& path, std::string& reason)
{
    struct stat st;
    bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
    if (fd < 0)
        reason = errno_reason("cannot open", path.c_str());
    return fd;
}

// Whether path is a link into /dev/pts whose pseudo-terminal is gone, as an
// earlier run leaves one behind.
bool stale_pty_link(const std::string& path, std::string& target)
{
    char text[256];
    ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    if (n <= 0)
        return false;
    text[n] = 0;
    target = text;
    struct stat pty;
    return strncmp(text, "/dev/pts/", 9) == 0 && !strstr(text, "/..") && stat(text, &pty) != 0 &&
           errno == ENOENT;
}

// Something is at the path that --pty wants: a stale link may be taken
// over; one that is still there is in use, most likely by a linemon
// serving it; anything else is the user's. False with the reason when it
// is not to be removed. The link is read once, and what it names is judged
// from that: another linemon may move it meanwhile.
bool replaceable(const std::string& link, std::string& reason)
{
    char text[256];
    ssize_t n = readlink(link.c_str(), text, sizeof text - 1);
    if (n < 0 && errno == ENOENT)
        return true; // gone meanwhile: try again
    if (n < 0) {
        reason = errno == EINVAL ? "exists and is not a symbolic link; choose another path"
                                 : std::string("cannot be looked at: ") + strerror(errno);
        return false;
    }
    text[n] = 0;
    if (strncmp(text, "/dev/pts/", 9) != 0 || strstr(text, "/..")) {
        reason = "exists and is a link, not into /dev/pts; choose another path";
        return false;
    }
    struct stat pty;
    if (stat(text, &pty) != 0 && errno == ENOENT)
        return true;
    reason = std::string("links to ") + text +
             ", a pseudo-terminal still open (another linemon --pty?); end that one or "
             "choose another path";
    return false;
}

// Removes a stale link, but only while it is still the stale one: it is
// moved aside in one step and looked at there. A link that another linemon
// made in the meantime is put back. False, with errno, when it cannot be
// moved.
bool remove_stale(const std::string& link)
{
    std::string aside = link + ".stale-" + std::to_string(getpid());
    if (rename(link.c_str(), aside.c_str()) != 0)
        return errno == ENOENT; // gone meanwhile
    std::string target;
    if (stale_pty_link(aside, target))
        unlink(aside.c_str());
    else if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, link.c_str(), RENAME_NOREPLACE) != 0)
        unlink(aside.c_str()); // a third has made one since: that is the one in use
    return true;
}

// Publishes our pseudo-terminal at link. The link is made first, and only
// when something is there already is it looked at: two linemons started
// together once both found the path free, and the second removed the
// first's new link.
bool publish(const std::string& link, const std::string& slave)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool made = false;
        int error = 0;
        with_signals_blocked([&] {
            made = symlink(slave.c_str(), link.c_str()) == 0;
            error = errno;
            if (made) {
                published = link;
                link_path = published.c_str();
                snprintf(own_pty, sizeof own_pty, "%s", slave.c_str());
            }
        });
        if (made)
            return true;
        errno = error;
        if (error != EEXIST)
            return fail_errno(link, "cannot create the link");
        std::string in_the_way;
        if (!replaceable(link, in_the_way))
            return fail(link, in_the_way);
        if (!remove_stale(link))
            return fail_errno(link, "cannot remove the stale link");
    }
    return fail(link, "other programs keep changing it; choose another path");
}

} // namespace

bool open_device(const std::string& path, Line& line)
{
    install_handlers();
    line.name = path;
    std::string reason;
    line.handle = open_stream(path, reason);
    if (line.handle < 0)
        return fail(path, reason);
    int fd = static_cast<int>(line.handle);
    if (is_directory(fd, path))
        return false;
    if (!isatty(fd))
        return true;
    // The kernel's console: its keyboard is not ours to take, nor its
    // settings to change. Turned away as the programs turn it away.
    struct stat st;
    if (fstat(fd, &st) == 0) {
        std::string console = system_console_reason(LINEMON_SYSFS_ROOT, st.st_rdev);
        if (!console.empty())
            return fail(path, console);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(path, errno == EWOULDBLOCK ? "serial device is in use by another program"
                                               : strerror(errno));
    if (!set_raw_line(fd, path.c_str(), LINE_PARAMS, true, reason))
        return fail(path, reason);
    // Whatever came before we listened is not part of this download.
    tcflush(fd, TCIFLUSH);
    line.is_port = true;
    return true;
}

bool open_stdin(Line& line)
{
    install_handlers();
    line.name = "standard input";
    line.handle = STDIN_FILENO;
    return !is_directory(STDIN_FILENO, line.name);
}

namespace {

// Our own open slave keeps the master readable until the sender opens it,
// and sets the line up for a sender that does not.
bool open_own_slave(Line& line, const std::string& slave)
{
    line.own_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.own_slave < 0)
        return fail_errno(slave, "cannot open");
    std::string reason;
    if (!set_raw_line(line.own_slave, slave.c_str(), LINE_PARAMS, true, reason))
        return fail(slave, reason);
    return true;
}

} // namespace

bool open_pty(const std::string& link, Line& line)
{
    install_handlers();
    line.name = link;
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    line.handle = fd;
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        return fail_errno(link, "cannot create a pseudo-terminal");
    line.is_pty = true;
    const std::string slave = ptsname(fd);
    return open_own_slave(line, slave) && publish(link, slave);
}

bool await_next_sender(Line& line)
{
    // The last sender set the line up as it wanted it.
    return line.own_slave >= 0 || open_own_slave(line, ptsname(static_cast<int>(line.handle)));
}

bool stopped()
{
    return stop_signal != 0;
}

void close_line(Line& line)
{
    with_signals_blocked(remove_link);
    if (line.own_slave >= 0)
        close(line.own_slave);
    line.own_slave = -1;
    if (line.handle > STDIN_FILENO)
        close(static_cast<int>(line.handle));
    line.handle = -1;
}

// A signal ends linemon only once it is through: nothing to wait for.
void end_reception() {}

ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got)
{
    got = 0;
    int fd = static_cast<int>(line.handle);
    // The stop signals are held back from the check of the flag until the
    // wait has begun: one that comes in between then ends the wait at once
    // instead of being noticed only after the next byte.
    sigset_t stops;
    sigset_t old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &old);
    if (stop_signal) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return ReadResult::INTERRUPTED;
    }
    pollfd p = {fd, POLLIN, 0};
    timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &old);
    int error = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (stop_signal)
        return ReadResult::INTERRUPTED;
    if (ready < 0)
        return error == EINTR ? ReadResult::TIMEOUT : ReadResult::FAILED;
    if (ready == 0)
        return ReadResult::TIMEOUT;
    ssize_t n = read(fd, buffer, size);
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

const bool PTY_AVAILABLE = true;
