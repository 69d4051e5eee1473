// Runs the programs' own framer on one file, over a platform that reads the
// file by its path and keeps the bytes sent instead of driving a UART. The
// same core code as in the four programs, so what check shows is what they
// send.
#pragma once

#include <string>

// Bytes sent for the file: its lead-in, its frames, then "P". False when
// the file does not open or a read fails; reason says why.
bool send_with_core(const std::string& path, std::string& sent, std::string& reason);
