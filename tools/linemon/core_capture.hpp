// Runs the programs' own framer on one file, over a platform that reads the
// file by its path and keeps the bytes sent instead of driving a UART. The
// same core code as in the four programs, so what check shows is what they
// send.
#pragma once

#include <string>

#include "core/framer.hpp"
#include "decoder.hpp"

struct CoreRun {
    bool opened = false; // false: the slot sent as for a missing file
    bool read = false;   // opened and read to its end
    bool missing = false;
    std::string found;  // the path it opened under, as the programs look it up
    std::string reason; // why it did not open, or why a read failed
    size_t sent = 0;    // bytes: its lead-in, its frames, then "P" ("Z" in the last slot)
};

// What is sent goes to the decoder as it is sent, and is not kept.
CoreRun send_with_core(const std::string& path, SlotKind kind, Decoder& decoder);
