// Where the stream comes from: a serial device set raw at 9600 8N1, a
// pseudo-terminal of our own published under a path (the simulated target,
// Linux only), a capture file or FIFO, or standard input; and the wait for
// its bytes, which SIGINT, SIGTERM or Ctrl-C ends. In line_posix.cpp (Linux)
// and line_win32.cpp (Windows).
#pragma once

#include <cstddef>
#include <string>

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

// Result of waiting for bytes.
enum class ReadResult { DATA, TIMEOUT, END, INTERRUPTED, FAILED };

// Waits up to timeout_ms (-1: no limit) and reads what is there. SIGINT,
// SIGTERM or Ctrl-C, whenever it comes, ends the wait with INTERRUPTED.
ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got);
// Called once the closing line and the images are written: on Windows a
// closed window ends the process then, not before.
void end_reception();
