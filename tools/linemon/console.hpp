// Text is UTF-8 throughout: the command line's arguments, the names of
// files, and what linemon writes to the console. In console_posix.cpp
// (Linux) and console_win32.cpp (Windows).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The command line as UTF-8 (on Windows, from its wide form, so that any
// name comes through); the path a name is opened by.
std::vector<std::string> command_line(int argc, char** argv);
std::filesystem::path path_of(const std::string& name);
// A file opened for reading as bytes, by its UTF-8 name; nullptr, errno set,
// when it cannot be.
FILE* open_for_reading(const std::string& path);

// Whether standard input or standard error is a terminal (a console), and
// the keys that end what is typed there. Standard error counts only where
// it can show the progress line: on Windows, a console that takes escape
// sequences.
extern const char END_OF_INPUT_KEYS[];
bool stdin_is_terminal();
bool stderr_is_terminal();

// Writes text to standard output or error: on a Windows console as UTF-16,
// whatever code page it shows; elsewhere as it is.
void write_text_to(FILE* stream, const std::string& text);
[[gnu::format(printf, 2, 3)]] inline void print_to(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof text) {
        write_text_to(stream, text);
        return;
    }
    std::string long_text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(long_text.data(), long_text.size(), format, args);
    va_end(args);
    long_text.resize(static_cast<size_t>(n));
    write_text_to(stream, long_text);
}
