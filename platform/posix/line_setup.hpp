// The raw line set-up and the wording of errno failures, shared by the Linux
// platform's line and by linemon: both take a termios device the same way.
// Opening, locking and ending the run on failure stay with each of them.
#pragma once

#include <cstdint>
#include <string>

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
