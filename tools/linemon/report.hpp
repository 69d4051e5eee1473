// What linemon prints about a received stream: a line per file with its
// problems below it and a closing line for the stream, or the same as JSON.
#pragma once

#include <string>

#include "decoder.hpp"

// How the reception ended, for the closing line: "Z", "end of input", ...
std::string summary_text(const Decoder& decoder, const std::string& ended_by);
std::string summary_json(const Decoder& decoder, const std::string& ended_by);

// "12 frames, 384 data bytes, 0x1000-0x117F"
std::string content_text(unsigned frames, size_t data_bytes, const Image& image);
// The file's ranges as a JSON array of {"first":..,"last":..}.
std::string ranges_json(const Image& image);
std::string json_string(const std::string& text);
