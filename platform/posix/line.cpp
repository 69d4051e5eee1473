// The serial line on Linux: a termios device, taken exclusively and set raw
// from the BIOS parameter byte. A device path that is not a terminal (a
// regular file, a FIFO, /dev/null) takes the raw stream: a capture.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/driver.hpp"
#include "platform/posix/posix.hpp"

namespace {

constexpr uint8_t LINE_IDLE = 0x60; // holding and shift register empty

const char* const DEVICES[] = {SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE};
const char* const DEVICE_SETTINGS[] = {"SERIAL_PORT1_DEVICE", "SERIAL_PORT2_DEVICE"};

const char* device = "";
const char* device_setting = "";
int fd = -1;
bool is_terminal;
Transmitter line;

// A capture is written in blocks; a terminal gets one write per byte.
char capture[4096];
size_t captured;

// With the usual fix where there is one. The kind of file is looked up
// again here: a device that did not open could not be asked.
[[noreturn]] void fail_errno(const char* doing)
{
    const int error = errno;
    std::string reason = std::string(doing) + ": " + strerror(error);
    struct stat st;
    const bool exists = stat(device, &st) == 0;
    if (error == EACCES && exists && S_ISCHR(st.st_mode))
        reason += " (add yourself to the dialout group)";
    else if (error == ENXIO && exists && S_ISFIFO(st.st_mode))
        reason = std::string(doing) + ": no program is reading this FIFO";
    else if (error == ENOENT)
        reason += std::string(" (the device is fixed when the program is built, by ") +
                  device_setting + ")";
    fail(device, reason.c_str());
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

speed_t baud_rate(uint8_t params)
{
    constexpr speed_t RATES[] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
    return RATES[params >> 5];
}

// The BIOS parameter byte: baud rate in bits 7-5, parity in 4-3 (01 odd,
// 11 even, else none), two stop bits when bit 2 is set, 5 to 8 data bits
// in 1-0.
void set_raw(uint8_t params)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        fail_errno("cannot read line settings");
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // The receiver is left as it is: nothing reads the line, and a
    // pseudo-terminal refuses to turn it off.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZES[params & 0x03] | CLOCAL;
    if (params & 0x04)
        tio.c_cflag |= CSTOPB;
    if (params & 0x08)
        tio.c_cflag |= (params & 0x10) ? PARENB : PARENB | PARODD;
    cfsetispeed(&tio, baud_rate(params));
    cfsetospeed(&tio, baud_rate(params));
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        fail_errno("cannot set line settings");
    // tcsetattr succeeds when any part took; check the parts that matter.
    termios now;
    if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != baud_rate(params) ||
        (now.c_cflag & (CSIZE | PARENB | CSTOPB)) != (tio.c_cflag & (CSIZE | PARENB | CSTOPB)))
        fail(device, "the device does not take the line settings");
}

// The terminal's exclusive mode outlives the program while another process
// holds the device open (a pseudo-terminal's far end): end it on exit.
void end_exclusive_mode()
{
    ioctl(fd, TIOCNXCL);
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
    device_setting = DEVICE_SETTINGS[bios_port];
    // Never created: a missing /dev/ttyUSB0 must not become a file. No
    // controlling terminal, and no wait for carrier.
    fd = open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        fail(device, "serial device is in use by another program");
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
        // Other users' programs, which do not lock, cannot open it either.
        if (ioctl(fd, TIOCEXCL) != 0)
            fail_errno("cannot take serial device for exclusive use");
        atexit(end_exclusive_mode);
        set_raw(params);
        if (!start_transmitter(line, fd))
            fail_errno("cannot read line settings");
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The capture path is relative to the directory of the input files.
    const std::string input = input_file_that_is(st);
    if (!input.empty())
        fail(device, ("serial device is the input file " + input).c_str());
    if (ftruncate(fd, 0) != 0)
        fail_errno("cannot truncate capture file");
}

uint8_t read_line_status(uint16_t)
{
    // The whole wait is here: what "idle" takes depends on the driver.
    if (!is_terminal)
        return LINE_IDLE;
    switch (wait_until_sent(line)) {
    case WaitResult::SENT:
        break;
    case WaitResult::STATUS_FAILED:
        fail_errno("cannot read line status");
    case WaitResult::QUEUE_FAILED:
        fail_errno("cannot read output queue");
    case WaitResult::TIMED_OUT:
        // Not left for close to wait on: the run has failed.
        tcflush(fd, TCOFLUSH);
        static_assert(WAIT_LIMIT_NS == 5000000000);
        fail(device, "the transmitter has not emptied for 5 s");
    }
    return LINE_IDLE;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    if (is_terminal) {
        char byte = static_cast<char>(value);
        write_all(&byte, 1);
        note_written(line);
        return;
    }
    if (captured == sizeof capture)
        flush_line();
    capture[captured++] = static_cast<char>(value);
}
