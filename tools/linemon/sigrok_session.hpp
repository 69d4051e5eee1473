// A sigrok session file (.sr) read as a value change dump, for
// capture_file.cpp: sigrok-cli converts it (sigrok_session_posix.cpp); on
// Windows it is refused, since PulseView there exports VCD
// (sigrok_session_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

// The output of the conversion, read from the pipe returned. Prints
// "linemon: what: reason" and returns nullptr when it cannot start; when
// sigrok-cli is not installed, says which package brings it.
FILE* open_session(const std::string& path);
// Waits for sigrok-cli: false, with its exit status said, when it failed.
// Before the end (whole false), stops it first, and says nothing.
bool close_session(FILE* pipe, const std::string& path, bool whole);
