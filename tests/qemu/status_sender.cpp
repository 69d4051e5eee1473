// What a program that trusts the line status would put on a USB adapter:
// the programs' UART wait (a character time after the write, then the line
// status request until it says the transmitter is empty), then the pacing
// pause, for every byte. For the bench, on the model FT232: the idle times
// it gets show why the programs do not ask an adapter.
//
// Usage: status_sender DEVICE PAUSE_US FILE
// Sets DEVICE to 9600 8N1 raw and sends the bytes of FILE.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "guest_clock.hpp"

const char PROGRAM_NAME[] = "status_sender";

namespace {

constexpr int64_t CHARACTER_NS = 10 * NS_PER_S / 9600; // 9600 8N1
constexpr int64_t POLL_NS = 50000;                     // as the programs poll
constexpr int64_t SPIN_NS = 100000;                    // the end of a pause is spun
constexpr int64_t LIMIT_NS = 5 * NS_PER_S;

void wait_until(int64_t t)
{
    if (now_ns() < t - SPIN_NS)
        sleep_until(t - SPIN_NS);
    while (now_ns() < t) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: status_sender DEVICE PAUSE_US FILE\n");
        return 2;
    }
    const int64_t pause_ns = strtoll(argv[2], nullptr, 10) * 1000;
    int in = open(argv[3], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        die(argv[3]);
    static uint8_t bytes[1 << 16];
    ssize_t count = read(in, bytes, sizeof bytes);
    if (count < 0)
        die(argv[3]);
    int fd = open(argv[1], O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        die(argv[1]);
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        die("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL;
    cfsetospeed(&tio, B9600);
    cfsetispeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        die("tcsetattr");
    int64_t written = now_ns();
    for (ssize_t i = 0; i < count; i++) {
        wait_until(written + CHARACTER_NS);
        const int64_t limit = now_ns() + LIMIT_NS;
        for (;;) {
            unsigned int lsr;
            if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
                die("TIOCSERGETLSR");
            if (lsr & TIOCSER_TEMT)
                break;
            if (now_ns() > limit) {
                errno = ETIMEDOUT;
                die("the transmitter has not emptied");
            }
            timespec nap{0, POLL_NS};
            nanosleep(&nap, nullptr);
        }
        wait_until(now_ns() + pause_ns);
        if (write(fd, &bytes[i], 1) != 1)
            die(argv[1]);
        written = now_ns();
    }
    close(fd);
    return 0;
}
