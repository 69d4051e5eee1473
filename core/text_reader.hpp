// Reads one file as DOS text, a character at a time, over the platform's raw
// block reads: a CR LF pair comes out as one CR, and Ctrl-Z, the end of the
// data or a failed read end the file for good. One file is open at a time.
#pragma once

#include <cstdint>

#include "core/platform.hpp"

inline constexpr int16_t TEXT_END = -1;

// Opens the file and starts reading it from its first byte.
FileHandle open_text(const char* name);
// The next character (0 to 255), or TEXT_END once the file has ended.
// NO_FILE reads as an empty file.
int16_t read_text_char(FileHandle file);
// Whether the file ended because a read failed rather than at its end.
bool text_read_failed();
void close_text(FileHandle file);
