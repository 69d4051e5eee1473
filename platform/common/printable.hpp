// Text from outside the program (a folder's, a file's or a process's name,
// a device's strings) made safe to print on a terminal, by one rule for the
// programs, linemon and s19load-port: valid UTF-8 printable text passes as is;
// control bytes, C1 controls, invalid UTF-8 and the backslash are escaped
// (on Windows, where it only separates folders, the backslash is not).
#pragma once

#include <cstddef>
#include <string>

// Each control byte (below 0x20, 0x7F), each byte of a C1 control
// (U+0080..U+009F) and each byte of invalid UTF-8 as \xHH, upper-case hex;
// a backslash as \\, but on Windows.
std::string printable(const std::string& text);

// The length of the UTF-8 sequence at text[i]: 1 for ASCII, 0 when it is not
// a valid one (overlong, a surrogate, beyond U+10FFFF, cut short).
size_t utf8_length(const std::string& text, size_t i);
