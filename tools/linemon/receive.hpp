// The reception loop: reads the line into the decoder until the end of the
// input, the idle time, or on a live line a short quiet time after the final
// "Z", with a progress line if asked.
#pragma once

#include <string>

#include "decoder.hpp"
#include "line.hpp"

struct ReceiveOptions {
    double idle_seconds = 0; // 0: no limit
    bool progress = false;   // live line on standard error
};

// Returns what ended the reception, for the summary: "Z", "end of input",
// "idle time", "interrupt" or "read error".
std::string receive(Line& line, Decoder& decoder, const ReceiveOptions& options);

// Takes the progress line away, if it is there, for other output.
void clear_progress();
