// Where the stream comes from: a serial device set raw at 9600 8N1, a
// pseudo-terminal of our own published under a path (the simulated target),
// a capture file or FIFO, or standard input. All OS-specific code of the
// receiving side lives here.
#pragma once

#include <string>

struct Line {
    int fd = -1;
    std::string name;   // for messages
    int own_slave = -1; // our end of the pseudo-terminal, held until the sender is there
    bool is_pty = false;
};

// Each prints "linemon: what: reason" and returns false when it fails.
bool open_device(const std::string& path, Line& line);
bool open_stdin(Line& line);
bool open_pty(const std::string& link, Line& line);
// Also removes the published link.
void close_line(Line& line);

// Opens a file for reading, never as a controlling terminal. A FIFO opens
// when its writer comes, unless only a regular file will do; then anything
// else is turned away at once, named for what it is. -1 when it fails, with
// reason.
int open_input(const std::string& path, bool regular_only, std::string& reason);

// Result of waiting for bytes.
enum class ReadResult { DATA, TIMEOUT, END, INTERRUPTED, FAILED };

// Waits up to timeout_ms (-1: no limit) and reads what is there.
ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got);
