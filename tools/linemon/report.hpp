// What linemon prints about a received stream: a line per file with its
// problems below it and a closing line for the stream, or the same as JSON.
// Each file is printed once it has ended, so that nothing piles up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "decoder.hpp"

class Summary {
  public:
    // slots: the names of the files in the order a program sends them, when
    // the stream is that program's.
    Summary(FILE* out, bool json, std::vector<std::string> slots = {})
        : out_(out), json_(json), slots_(std::move(slots))
    {
    }
    void file(const ReceivedFile& file, size_t number);
    // How the reception ended: "Z", "end of input", ...
    // timing_json: with JSON, the capture's timing as a member "timing".
    void close(const Decoder& decoder, const std::string& ended_by,
               const std::string& timing_json = "");

  private:
    FILE* out_;
    bool json_;
    std::vector<std::string> slots_;
    bool any_ = false;
};

// "12 frames, 384 data bytes, 0x1000-0x117F"
std::string content_text(unsigned frames, size_t data_bytes, const Image& image);
// The file's ranges as a JSON array of {"first":..,"last":..}.
std::string ranges_json(const Image& image);
std::string json_string(const std::string& text);
// "  ... and 3,999,975 more": the problems of a file past those kept.
std::string more_line(size_t more);
