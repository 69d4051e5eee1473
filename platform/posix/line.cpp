// The serial line on Linux: a termios device, taken exclusively and set raw
// from the BIOS parameter byte. A device path that is not a terminal (a
// regular file, a FIFO, /dev/null) takes the raw stream: a capture.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/posix.hpp"

namespace {

constexpr uint8_t LINE_IDLE = 0x60; // holding and shift register empty

const char* const DEVICES[] = {SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE};

const char* device = "";
int fd = -1;
bool is_terminal;
bool has_lsr; // the driver reports its transmitter state (8250, ftdi_sio)

// A capture is written in blocks; a terminal gets one write per byte.
char capture[4096];
size_t captured;

[[noreturn]] void fail_errno(const char* doing)
{
    fail(device, errno_reason(doing).c_str());
}

void write_all(const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_errno("write failed");
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

void flush_line()
{
    if (captured > 0) {
        size_t n = captured;
        captured = 0;
        write_all(capture, n);
    }
}

void init_port(uint8_t bios_port, uint8_t params)
{
    if (bios_port >= sizeof DEVICES / sizeof DEVICES[0])
        fail("serial port", "no device for this port");
    device = DEVICES[bios_port];
    // Never created: a missing /dev/ttyUSB0 must not become a file. No
    // controlling terminal, and no wait for carrier.
    fd = open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail_errno("cannot open serial device");
    // Root passes the terminal's own exclusive mode, so lock as well: a
    // second run on the same line fails here instead of mixing its bytes in.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            fail(device, "serial device is in use by another program");
        fail_errno("cannot lock serial device");
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail_errno("cannot set blocking writes");
    is_terminal = isatty(fd);
    if (is_terminal) {
        std::string reason;
        if (!set_raw_line(fd, params, false, reason))
            fail(device, reason.c_str());
        unsigned int lsr;
        has_lsr = ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        fail_errno("cannot truncate capture file");
}

uint8_t read_line_status(uint16_t)
{
    if (!is_terminal)
        return LINE_IDLE;
    if (has_lsr) {
        // Polled like the UART itself: the driver counts its own buffer in.
        unsigned int lsr;
        if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
            fail_errno("cannot read line status");
        return (lsr & TIOCSER_TEMT) ? LINE_IDLE : 0x00;
    }
    while (tcdrain(fd) != 0) {
        if (errno != EINTR)
            fail_errno("write failed");
    }
    return LINE_IDLE;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    if (is_terminal) {
        char byte = static_cast<char>(value);
        write_all(&byte, 1);
        return;
    }
    if (captured == sizeof capture)
        flush_line();
    capture[captured++] = static_cast<char>(value);
}
