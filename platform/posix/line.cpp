// The serial line on Linux: a termios device, taken exclusively and set raw
// from the BIOS parameter byte. A device path that is not a terminal (a
// regular file, a FIFO, /dev/null) takes the raw stream: a capture.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "core/platform.hpp"
#include "platform/common/capture.hpp"
#include "platform/common/line_settings.hpp"
#include "platform/common/printable.hpp"
#include "platform/posix/clock.hpp"
#include "platform/posix/line_kind.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/port_claims.hpp"
#include "platform/posix/port_guard.hpp"
#include "platform/posix/posix.hpp"

namespace {

const char* const DEVICES[] = {SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE};
const char* const DEVICE_SETTINGS[] = {"SERIAL_PORT1_DEVICE", "SERIAL_PORT2_DEVICE"};

// The links that the package's udev rule makes, and what makes one.
const char* const PORT_LINKS[] = {"/dev/s19load-port1", "/dev/s19load-port2"};
const char* const PORT_HINTS[] = {
    "plug the adapter in and run sudo s19load-port 1 (s19load-port lists the ports)",
    "plug the adapter in and run sudo s19load-port 2 (s19load-port lists the ports)"};

const char* device = "";
const char* device_setting = "";
uint8_t port_index;
bool opening; // until the line is set up
int fd = -1;
bool is_terminal;
bool waits; // a terminal or a FIFO: each byte waits for the transmitter
Transmitter line;

void write_capture(const char* bytes, size_t size);

// A terminal gets one write per byte, and so does a capture when there are
// pauses: a reader sees each byte in time, and a run ended by a signal
// leaves all it has paced. Without pauses a capture is written in blocks.
constinit Capture capture(write_capture, hold_signals, let_signals_through);
bool exclusive; // the terminal's exclusive mode is ours to end

// With the usual fix where there is one. A missing device is most often an
// adapter not plugged in; the build variable is for those who build.
[[noreturn]] void fail_errno(const char* doing)
{
    const bool missing = errno == ENOENT;
    // At the open, a ttyS node with no UART behind it or an adapter gone;
    // later, a terminal that gives an I/O error has gone: an adapter pulled
    // out, whichever call (a write, the queue count) finds it first.
    const bool no_chip = errno == EIO && opening;
    const bool gone = errno == EIO && !opening && is_terminal;
    std::string reason = errno_reason(doing, device);
    if (missing && strcmp(device, PORT_LINKS[port_index]) == 0)
        fail(device, (std::string("no serial port is port ") + char('1' + port_index) + ": " +
                      PORT_HINTS[port_index])
                         .c_str());
    if (no_chip)
        reason += std::string(": no chip answers at this port: ") + PORT_HINTS[port_index];
    else if (gone)
        reason += " (the adapter went away: plug it in again, reset the board, run again)";
    else if (missing)
        reason += std::string(" (is the adapter plugged in? ls /dev/serial/by-id/ lists those that "
                              "are; man loadall1 names the devices of this build, which "
                              "building sets by ") +
                  device_setting + ")";
    fail(device, reason.c_str());
}

const char GONE_PSEUDO_TERMINAL[] = "a linemon --pty that has ended?";

// A link into /dev/pts that leads nowhere is most likely one that a
// linemon --pty left, not an adapter that is missing.
void fail_if_pseudo_terminal_gone()
{
    const int error = errno;
    const std::string path = link_chain(device).back();
    errno = error;
    if (path != device && path.starts_with("/dev/pts/"))
        fail(device,
             (errno_reason("cannot open serial device", device) + " (it leads to " +
              printable(path) + ", a pseudo-terminal that is gone: " + GONE_PSEUDO_TERMINAL + ")")
                 .c_str());
}

// Such a link whose number a new pseudo-terminal got leads to another
// program's terminal: the link is older than the terminal it names. A
// terminal's change time is when it was made (writes change only its
// modification time), a link's modification time when it was made.
void refuse_link_older_than_its_pseudo_terminal()
{
    const std::vector<std::string> chain = link_chain(device);
    if (chain.size() < 2 || !chain.back().starts_with("/dev/pts/"))
        return;
    struct stat link, pty;
    if (lstat(chain[chain.size() - 2].c_str(), &link) != 0 || stat(chain.back().c_str(), &pty) != 0)
        return;
    const auto older = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    if (older(link.st_mtim, pty.st_ctim))
        fail(device, ("serial device leads to " + printable(chain.back()) +
                      ", a pseudo-terminal made after the link: the one the link was made for "
                      "is gone (" +
                      GONE_PSEUDO_TERMINAL + "), and another program has its number: not sent to")
                         .c_str());
}

// Another process's terminal (a shell, a getty) would get the download; a
// serial device another program has open would be set to 9600 under it
// and get bytes from both. A pseudo-terminal that linemon or a bridge holds
// open is the line it is meant to be.
void refuse_if_held_elsewhere()
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return;
    char* real = realpath(device, nullptr);
    const std::string name = real ? real : device;
    free(real);
    std::string reason = controlling_terminal_reason("/proc", st.st_rdev, name);
    if (reason.empty() && !is_pseudo_terminal(st.st_rdev))
        reason = held_open_reason("/proc", st.st_rdev);
    // A terminal program locks under the name it was given, often a link
    // (LCK..s19load-port1), others under the device's own (LCK..ttyUSB0).
    // linemon takes no such lock: one on a pseudo-terminal is another's.
    std::vector<std::string> names = link_chain(device);
    if (names.back() != name)
        names.push_back(name);
    for (const std::string& path : names) {
        if (!reason.empty())
            break;
        reason = uucp_lock_reason(RUN_ROOT "/lock", path);
    }
    if (!reason.empty())
        fail(device, reason.c_str());
}

[[noreturn]] void fail_in_use()
{
    fail(device, (std::string("serial device is in use by another program (fuser -v ") + device +
                  " shows which)")
                     .c_str());
}

// A ttyS node with no UART behind it (the serial core says type 0) opens,
// and fails the first write with EIO: it is turned away before that.
bool no_uart_behind(dev_t device)
{
    std::ifstream type(std::string(SYSFS_ROOT) + "/dev/char/" + std::to_string(major(device)) +
                       ":" + std::to_string(minor(device)) + "/type");
    std::string value;
    return type >> value && value == "0";
}

void close_without_draining();

// Not left for close to wait on: the run has failed.
[[noreturn]] void fail_not_emptied()
{
    tcflush(fd, TCOFLUSH);
    close_without_draining();
    static_assert(WAIT_LIMIT_NS == 5000000000);
    fail(device, "the transmitter has not emptied for 5 s");
}

// A reader that stops reading (a pty's far end, a FIFO's reader) fills the
// kernel's buffer; the line does not block, and a write that finds no room
// for 5 s is a line that has stopped.
[[noreturn]] void fail_write()
{
    if (errno == ETIMEDOUT)
        fail_not_emptied();
    fail_errno("write failed");
}

void write_line(const char* bytes, size_t size)
{
    if (write_all(fd, bytes, size))
        return;
    fail_write();
}

// A block goes out with signals held (see capture); one that came meanwhile
// ends the run before a failed write is told.
void write_capture(const char* bytes, size_t size)
{
    if (write_all(fd, bytes, size))
        return;
    const int error = errno;
    let_signals_through();
    errno = error;
    fail_write();
}

// What a signal handler may do: no message, nothing but system calls.
void write_capture_quietly(const char* bytes, size_t size)
{
    write_all(fd, bytes, size);
}

// The terminal's exclusive mode outlives the program while another process
// holds the device open (a pseudo-terminal's far end): end it on exit.
void end_exclusive_mode()
{
    if (exclusive)
        ioctl(fd, TIOCNXCL);
}

void wake_only(int) {}

// Closing a terminal waits until its queue has drained, up to 30 s on a USB
// adapter, and a hung one never drains it. A signal ends that wait: a timer
// ticks until close has returned.
void close_without_draining()
{
    end_exclusive_mode();
    struct sigaction wake {};
    wake.sa_handler = wake_only;
    sigaction(SIGALRM, &wake, nullptr);
    itimerval tick{{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &tick, nullptr);
    close(fd);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    fd = -1;
}

void flush_line()
{
    capture.flush();
}

void release_line_on_signal()
{
    if (fd < 0)
        return;
    capture.flush_with(write_capture_quietly);
    end_exclusive_mode();
    flock(fd, LOCK_UN);
}

} // namespace

void init_port(uint8_t bios_port, uint16_t, uint8_t params)
{
    if (bios_port >= sizeof DEVICES / sizeof DEVICES[0])
        fail("serial port", "no device for this port");
    device = DEVICES[bios_port];
    device_setting = DEVICE_SETTINGS[bios_port];
    port_index = bios_port;
    opening = true;
    // Before the device opens: a signal then finds it closed.
    hand_over_line_cleanup(flush_line, release_line_on_signal);
    // The kernel's console would get the stream, and be left at 9600 raw:
    // turned away before anything is written to it.
    struct stat named;
    if (stat(device, &named) == 0 && S_ISCHR(named.st_mode)) {
        const std::string reason = system_console_reason(SYSFS_ROOT, named.st_rdev);
        if (!reason.empty())
            fail(device, reason.c_str());
        if (no_uart_behind(named.st_rdev))
            fail(device,
                 (std::string("no chip answers at this port: ") + PORT_HINTS[port_index]).c_str());
    }
    const std::string link = link_not_to_follow(device);
    if (!link.empty())
        fail(device, ("cannot open serial device: " + link).c_str());
    refuse_link_older_than_its_pseudo_terminal();
    const std::string claimed = claimed_by_several_reason(device, port_index);
    if (!claimed.empty())
        fail(device, claimed.c_str());
    // Never created: a missing /dev/ttyUSB0 must not become a file. No
    // controlling terminal, no wait for carrier, and writes that do not
    // block (write_all waits for room, within a limit).
    fd = open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        fail_in_use();
    if (fd < 0 && errno == ENOENT)
        fail_if_pseudo_terminal_gone();
    if (fd < 0)
        fail_errno("cannot open serial device");
    // Root passes the terminal's own exclusive mode, so lock as well: a
    // second run on the same line fails here instead of mixing its bytes in.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            fail_in_use();
        fail_errno("cannot lock serial device");
    }
    is_terminal = isatty(fd);
    waits = is_terminal;
    if (is_terminal)
        refuse_if_held_elsewhere();
    if (is_terminal) {
        // Other users' programs, which do not lock, cannot open it either.
        if (ioctl(fd, TIOCEXCL) != 0)
            fail_errno("cannot take serial device for exclusive use");
        exclusive = true;
        atexit(end_exclusive_mode);
        std::string reason;
        if (!set_raw_line(fd, device, params, false, reason))
            fail(device, reason.c_str());
        if (!start_transmitter(line, fd, SYSFS_ROOT))
            fail_errno("cannot read line settings");
        opening = false;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail_errno("cannot look at serial device");
    if (S_ISFIFO(st.st_mode)) {
        start_fifo(line, fd, character_time_ns(bios_line_settings(params)));
        waits = true;
        // Its reader is live: a block would reach it all at once.
        capture.set_buffered(PAUSE_TICK_NS == 0 && SKIP_CHARACTER_TIME);
        opening = false;
        return;
    }
    capture.set_buffered(PAUSE_TICK_NS == 0);
    opening = false;
    if (!S_ISREG(st.st_mode))
        return;
    // The path still leads to the file opened, through no link to refuse:
    // not swapped since it was looked at.
    struct stat named_now;
    if (stat(device, &named_now) != 0 || named_now.st_dev != st.st_dev ||
        named_now.st_ino != st.st_ino || !link_not_to_follow(device).empty())
        fail(device, "capture file changed while it was opened");
    // The capture path is relative to the directory of the input files.
    const std::string input = input_file_that_is(st);
    if (!input.empty())
        fail(device, ("serial device is the input file " + input).c_str());
    if (ftruncate(fd, 0) != 0)
        fail_errno("cannot truncate capture file");
}

uint8_t read_line_status(uint16_t)
{
    // What "idle" takes depends on the driver. Once it is known when the
    // line is free, the pause counts from then: the byte's wait and the
    // pause are one deadline. Without a pause the byte's wait is here.
    if (!waits)
        return LINE_IDLE;
    int64_t free_ns;
    switch (wait_until_known(line, free_ns)) {
    case WaitResult::SENT:
        pacer.line_free_at(free_ns);
        if constexpr (PAUSE_TICK_NS == 0)
            wait_until(free_ns);
        break;
    case WaitResult::STATUS_FAILED:
        fail_errno("cannot read line status");
    case WaitResult::QUEUE_FAILED:
        fail_errno("cannot read output queue");
    case WaitResult::TIMED_OUT:
        fail_not_emptied();
    }
    return LINE_IDLE;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    if (is_terminal) {
        char byte = static_cast<char>(value);
        write_line(&byte, 1);
        note_written(line);
        return;
    }
    capture.put(static_cast<char>(value));
    if (waits)
        note_written(line);
}
