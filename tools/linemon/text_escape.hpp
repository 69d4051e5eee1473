// Makes an untrusted string (a file name, a device's strings) safe to print
// on a terminal: valid UTF-8 printable text as it is, every control byte,
// each C1 control and each byte of invalid UTF-8 as \xHH, a backslash as
// \\. Self-contained, so that any tool of the project can link it.
#pragma once

#include <cstddef>
#include <string>

std::string escape_text(const std::string& text);

// The length of the UTF-8 sequence at text[i], or 0 when it is not a valid
// one (overlong, a surrogate, beyond U+10FFFF, cut short).
size_t utf8_length(const std::string& text, size_t i);
