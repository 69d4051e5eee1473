#include "platform/posix/line_kind.hpp"

#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/common/line_settings.hpp"
#include "platform/posix/clock.hpp"
#include "platform/posix/line_setup.hpp"

namespace {

// Between polls of a driver that has not yet let the byte go: short
// against a character time (1.04 ms at 9600 baud), since it adds to the gap.
constexpr int64_t POLL_NS = 50000;

constexpr unsigned int BSD_PTY_SLAVE_MAJOR = 3;
constexpr unsigned int UNIX98_PTY_SLAVE_MAJOR = 136; // to 143

// Each wait_for_ returns once it knows when the line is free of every byte
// written: free_ns, now or later. Where it learns it, what the byte may
// still need on the wire is counted from there.

WaitResult wait_for_uart(const Transmitter& line, int64_t& free_ns)
{
    // The byte written last takes a character time on the wire, so there is
    // nothing to ask before then.
    int64_t earliest = line.written_ns + line.character_ns;
    if (now_ns() < earliest)
        sleep_until(earliest);
    int64_t limit = now_ns() + WAIT_LIMIT_NS;
    for (;;) {
        unsigned int lsr;
        if (ioctl(line.fd, TIOCSERGETLSR, &lsr) != 0)
            return WaitResult::STATUS_FAILED;
        // Empty shift register: gone from the wire by the time of the answer.
        free_ns = now_ns();
        if (lsr & TIOCSER_TEMT)
            return WaitResult::SENT;
        if (free_ns > limit)
            return WaitResult::TIMED_OUT;
        nap(POLL_NS);
    }
}

WaitResult wait_for_pseudo(const Transmitter& line, int64_t& free_ns)
{
    free_ns = line.written_ns + (SKIP_CHARACTER_TIME ? 0 : line.character_ns);
    return WaitResult::SENT;
}

WaitResult wait_for_adapter(const Transmitter& line, int64_t& free_ns)
{
    // An empty queue means the device has taken the byte, not that it has
    // sent it: the byte may only now go into its shift register.
    int64_t limit = now_ns() + WAIT_LIMIT_NS;
    for (;;) {
        int queued;
        if (ioctl(line.fd, TIOCOUTQ, &queued) != 0)
            return WaitResult::QUEUE_FAILED;
        int64_t now = now_ns();
        if (queued == 0) {
            free_ns = now + line.character_ns;
            return WaitResult::SENT;
        }
        if (now > limit)
            return WaitResult::TIMED_OUT;
        nap(POLL_NS);
    }
}

} // namespace

// Which answer about the transmitter can be believed depends on the driver:
// - The serial core (8250 and the other UARTs the kernel drives itself)
//   answers the line status request from the UART's own register and counts
//   the bytes still in its buffer, so "empty" means gone from the wire.
//   Every port it registers has the attribute "uartclk" in sysfs, whatever
//   the UART and whatever the kernel calls the driver or its bus (the bus
//   and the driver's name have changed between kernel versions), and no
//   other tty driver has it.
// - USB adapters (ftdi_sio answers the request from a status packet up to
//   16 ms old and does not count its own queue; cp210x, pl2303 and ch341
//   do not answer it at all), cdc-acm, and any terminal that sysfs does not
//   show are taken at their output queue: once it is empty, the device
//   holds the byte, and one character time later it has sent it. tcdrain
//   is no help there: on usb-serial it looks again once a kernel tick, 2 to
//   8 ms a byte.
// - A pseudo-terminal has no wire, and its output queue is empty as soon as
//   the far end has read the byte. But the far end may be a bridge to a
//   real UART (socat, ser2net, a remote bench) that queues what it gets and
//   sends it back to back: each byte waits its character time at the pty's
//   own settings, the line's real limit, before the pause. Its slaves have
//   fixed major numbers and no sysfs entry. A FIFO's reader is such a far
//   end too.
LineKind line_kind(const char* sysfs, dev_t device)
{
    unsigned int kind = major(device);
    if (kind == BSD_PTY_SLAVE_MAJOR ||
        (kind >= UNIX98_PTY_SLAVE_MAJOR && kind < UNIX98_PTY_SLAVE_MAJOR + 8))
        return LineKind::PSEUDO;
    std::string attribute = std::string(sysfs) + "/dev/char/" + std::to_string(kind) + ":" +
                            std::to_string(minor(device)) + "/uartclk";
    return access(attribute.c_str(), F_OK) == 0 ? LineKind::UART : LineKind::ADAPTER;
}

int64_t character_ns(const termios& settings)
{
    constexpr uint8_t DATA_BITS[] = {5, 6, 7, 8}; // CS5 to CS8
    const tcflag_t c = settings.c_cflag;
    LineSettings line;
    line.bits_per_second = bits_per_second(cfgetospeed(&settings));
    line.data_bits = DATA_BITS[(c & CSIZE) / CS6];
    line.parity = !(c & PARENB) ? Parity::NONE : (c & PARODD) ? Parity::ODD : Parity::EVEN;
    line.two_stop_bits = (c & CSTOPB) != 0;
    return character_time_ns(line);
}

bool start_transmitter(Transmitter& line, int fd, const char* sysfs)
{
    struct stat st;
    termios settings;
    if (fstat(fd, &st) != 0 || tcgetattr(fd, &settings) != 0)
        return false;
    line.fd = fd;
    line.kind = line_kind(sysfs, st.st_rdev);
    unsigned int lsr;
    if (line.kind == LineKind::UART && ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
        line.kind = LineKind::ADAPTER;
    line.character_ns = character_ns(settings);
    // Whatever went out before this run gets a character time to leave.
    line.written_ns = now_ns();
    return true;
}

void start_fifo(Transmitter& line, int fd, int64_t character_ns)
{
    line.fd = fd;
    line.kind = LineKind::PSEUDO;
    line.character_ns = character_ns;
    line.written_ns = now_ns();
}

void note_written(Transmitter& line)
{
    line.written_ns = now_ns();
}

WaitResult wait_until_known(const Transmitter& line, int64_t& free_ns)
{
    switch (line.kind) {
    case LineKind::UART:
        return wait_for_uart(line, free_ns);
    case LineKind::ADAPTER:
        return wait_for_adapter(line, free_ns);
    case LineKind::PSEUDO:
        break;
    }
    return wait_for_pseudo(line, free_ns);
}
