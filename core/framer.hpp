// Turns the S1 records of one open S-record file into record frames on the
// line, each byte sent the moment it is known, then the file's end marker.
// Everything but S1 records is skipped; checksums are read and dropped.
#pragma once

#include <cstdint>

#include "core/platform.hpp"
#include "core/programs.hpp"

inline constexpr uint8_t FRAME_START = 0xA5;
inline constexpr uint8_t MARK_MORE = 'P'; // more files follow
inline constexpr uint8_t MARK_LAST = 'Z'; // after the last file

// Set by the download sequence before each file.
extern FileHandle cur_file;
extern int16_t end_of_file; // 1 once the reader has met the end
extern SlotKind slot_kind;  // SLOT_LAST selects MARK_LAST

// Sends the file's frames and its end marker; returns with end_of_file at 1.
void send_file();
void read_char();
uint8_t read_hex_byte();
uint8_t hex_nibble();
