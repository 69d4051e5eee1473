// Text from outside the program (a folder's name, a process's name) made
// safe to print on a terminal: valid UTF-8 printable text passes as is;
// control bytes, C1 controls, invalid UTF-8 and the backslash are escaped.
#pragma once

#include <string>

// Each control byte (below 0x20, 0x7F), each byte of a C1 control
// (U+0080..U+009F) and each byte of invalid UTF-8 as \xHH, upper-case hex;
// a backslash as \\.
std::string printable(const std::string& text);
