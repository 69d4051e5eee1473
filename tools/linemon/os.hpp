// Where the stream comes from: a serial device set raw at 9600 8N1, a
// pseudo-terminal of our own published under a path (the simulated target,
// Linux only), a capture file or FIFO, or standard input; and the input
// files of check, console text and the command line's arguments. linemon's
// OS layer: all its OS-specific code lives behind this header, in
// os_posix.cpp (Linux) and os_win32.cpp (Windows).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct Line {
    long long handle = -1; // the system's own: a descriptor, or a HANDLE
    std::string name;      // for messages
    int own_slave = -1;    // our end of the pseudo-terminal, held until the sender is there
    bool is_pty = false;
    bool is_port = false; // a serial port: its input has no end
};

// Whether open_pty can work here: not on Windows.
extern const bool PTY_AVAILABLE;

// Each prints "linemon: what: reason" and returns false when it fails.
bool open_device(const std::string& path, Line& line);
bool open_stdin(Line& line);
bool open_pty(const std::string& link, Line& line);
// Also removes the published link.
void close_line(Line& line);
// After a download on our pseudo-terminal: holds our own end of it again,
// so that it waits for the next sender.
bool await_next_sender(Line& line);
// Whether SIGINT, SIGTERM or Ctrl-C has come.
bool stopped();

// A file opened for reading as bytes, by its UTF-8 name; nullptr, errno set,
// when it cannot be.
FILE* open_for_reading(const std::string& path);

// A sigrok session file (.sr) read as a value change dump: sigrok-cli
// converts it, and its output is read from the pipe returned. Prints
// "linemon: what: reason" and returns nullptr when it cannot start; when
// sigrok-cli is not installed, says which package brings it.
FILE* open_session(const std::string& path);
// Waits for sigrok-cli: false, with its exit status said, when it failed.
// Before the end (whole false), stops it first, and says nothing.
bool close_session(FILE* pipe, const std::string& path, bool whole);

// Result of waiting for bytes.
enum class ReadResult { DATA, TIMEOUT, END, INTERRUPTED, FAILED };

// Waits up to timeout_ms (-1: no limit) and reads what is there. SIGINT,
// SIGTERM or Ctrl-C, whenever it comes, ends the wait with INTERRUPTED.
ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got);
// Called once the closing line and the images are written: on Windows a
// closed window ends the process then, not before.
void end_reception();

// Whether standard input or standard error is a terminal (a console), and
// the keys that end what is typed there. Standard error counts only where
// it can show the progress line: on Windows, a console that takes escape
// sequences.
extern const char END_OF_INPUT_KEYS[];
// What ends a directory's name in a path: "/", and on Windows "\\" too.
extern const char PATH_SEPARATORS[];
bool stdin_is_terminal();
bool stderr_is_terminal();

// An input file of check, looked up as the programs look up theirs: the exact
// name, else the first name in byte order in its directory that matches
// without regard to case. Regular files only. found: the path it opened
// under; missing: nothing of that name is there (reason ""), or a symbolic
// link to nothing, as the programs take it. NO_INPUT when it fails, with
// reason.
using InputFile = int;
inline constexpr InputFile NO_INPUT = -1;
InputFile open_input_file(const std::string& path, std::string& found, std::string& reason,
                          bool& missing);
// The count read, 0 at the end, or -1 with reason.
long read_input(InputFile file, unsigned char* buffer, size_t size, std::string& reason);
void close_input(InputFile file);

// Text is UTF-8 throughout. The command line as UTF-8 (on Windows, from its
// wide form, so that any name comes through); the path a name is opened by.
std::vector<std::string> command_line(int argc, char** argv);
std::filesystem::path path_of(const std::string& name);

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

// The names of the regular files in dir ("" for the current directory),
// links to them too, in byte order; none when it cannot be read.
std::vector<std::string> regular_files(const std::string& dir);
