// How the Linux platform learns that a byte has left the wire: what each
// kind of terminal driver can tell about its transmitter, and the wait that
// each kind gets. Reporting a failed wait is left to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>

enum class LineKind {
    PSEUDO, // a pseudo-terminal or a FIFO: nothing to ask, a character time a byte
    UART,   // the serial core's UARTs: the line status request is true
    ADAPTER // everything else (USB adapters, cdc-acm): queue and character time
};

// Build setting, for tests only: ptys and FIFOs skip the character time.
inline constexpr bool SKIP_CHARACTER_TIME = TEST_SKIP_CHARACTER_TIME;

// The kind of the terminal with this device number, from the sysfs tree
// mounted at sysfs (a fake tree in the tests).
LineKind line_kind(const char* sysfs, dev_t device);

// Nanoseconds one character takes on the wire at these settings: start
// bit, data bits, parity bit, stop bits. Rounded up.
int64_t character_ns(const termios& settings);

// The longest any wait for the transmitter may take before it is an error.
// A USB host under load can hold a write back for seconds; a character at
// the slowest rate (110 baud, parity, two stop bits) takes 0.11 s.
inline constexpr int64_t WAIT_LIMIT_NS = 5000000000;

struct Transmitter {
    int fd = -1;
    LineKind kind = LineKind::PSEUDO;
    int64_t character_ns = 0;
    int64_t written_ns = 0; // when the last byte went to the driver
};

// Sets up the waits for the terminal fd, already at its line settings.
// False, with errno set, when the terminal cannot be looked at.
bool start_transmitter(Transmitter& line, int fd, const char* sysfs = "/sys");
// The same for a FIFO, which has no settings of its own: a character takes
// character_ns.
void start_fifo(Transmitter& line, int fd, int64_t character_ns);

// Called right after each byte has gone to the driver.
void note_written(Transmitter& line);

enum class WaitResult {
    SENT,          // every byte written has left the wire, or will by free_ns
    STATUS_FAILED, // the line status request failed: errno says why
    QUEUE_FAILED,  // the output queue request failed: errno says why
    TIMED_OUT      // still not sent after WAIT_LIMIT_NS
};

// Waits until it knows when every byte written so far will have left the
// wire, free_ns, now or later (SENT), sleeping through what it knows it
// must wait; the pause that follows counts from free_ns.
WaitResult wait_until_known(const Transmitter& line, int64_t& free_ns);
