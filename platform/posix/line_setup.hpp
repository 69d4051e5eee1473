// The raw line set-up and the wording of errno failures, shared by the Linux
// platform's line and by linemon: both take a termios device the same way.
// Opening, locking and ending the run on failure stay with each of them.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>

// "doing: reason from errno" for what was done to path, with the usual fix
// where there is one. The kind of file is looked up again here: a device
// that did not open could not be asked. Leaves errno as it was.
std::string errno_reason(const char* doing, const char* path);

// Sets the terminal raw with no flow control, at the settings of a BIOS
// parameter byte: baud rate in bits 7-5, parity in 4-3 (01 odd, 11 even,
// else none), two stop bits when bit 2 is set, 5 to 8 data bits in 1-0.
// With receive, the receiver is switched on; otherwise it is left as it is.
// False when the device refuses; reason says why.
bool set_raw_line(int fd, const char* path, uint8_t params, bool receive, std::string& reason);

// The user's name, or the number where it has none.
std::string user_name(uid_t uid);

// termios names the standard rates, 50 to 115200 bits per second: the name
// of a rate (B0 when it has none), and the rate of a name (50, the slowest,
// when it is not known, so that no wait is cut short).
speed_t speed_of(uint32_t bits_per_second);
uint32_t bits_per_second(speed_t speed);
