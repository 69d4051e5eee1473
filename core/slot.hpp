// One slot of the download: what every program does with each file of its
// list, and what linemon's check runs to show what a program would send.
#pragma once

#include <cstdint>

#include "core/programs.hpp"

// One slot of the download, as every program sends it: opens the file (when
// it is missing, writes missing_line unless that is nullptr), sends the
// lead-in, the file's frames and the slot's end marker, and closes it. A
// file that did not open is sent as an empty one: lead-in and end marker
// alone. Whether the file opened and was read to its end.
bool send_slot(const char* file_name, SlotKind kind, const char* missing_line);

// A console line (ended by a carriage return).
void write_line(const char* text);

constexpr uint16_t text_length(const char* text)
{
    uint16_t n = 0;
    while (text[n])
        ++n;
    return n;
}

template <uint16_t N> struct Text {
    char chars[N];
};

// A file's name and the rest of its console line, joined when compiled: the
// names are written once, in core/programs.hpp, and the line still goes out
// in one piece.
template <const char* (*NAME)(), const char* (*REST)()>
inline constexpr auto FILE_LINE = [] {
    Text<text_length(NAME()) + text_length(REST()) + 1> line{};
    uint16_t n = 0;
    for (const char* c = NAME(); *c; ++c)
        line.chars[n++] = *c;
    for (const char* c = REST(); *c; ++c)
        line.chars[n++] = *c;
    return line;
}();

constexpr const char* lead_file_name()
{
    return LEAD_FILE_NAME;
}

template <uint16_t I> constexpr const char* user_file_name()
{
    return USER_FILE_NAMES[I];
}
