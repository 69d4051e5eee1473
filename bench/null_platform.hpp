// A platform that does as little as it can, so that a benchmark of the core
// measures the core: one file held in memory, every byte sent summed into
// one value, an idle line, no pauses, no console. Nothing is logged.
#pragma once

#include <cstdint>
#include <string_view>

namespace null_platform {

// Every name opens this text; it must outlive the benchmark.
void set_file(std::string_view text);
// Sum of the bytes written to the line since the last call; resets it.
uint32_t take_line_sum();

} // namespace null_platform
