// Reads what crossed the line as a receiver does: per file its lead-in, its
// frames, each as long as its data length says, then its end marker, "Z"
// ending the download. Says where the line falls out of step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Frame {
    uint16_t address;
    std::string data;
};

struct SentFile {
    std::vector<Frame> frames;
    char marker = 0;
};

struct Decoded {
    std::vector<SentFile> files;
    std::string error; // empty when every byte was in step
};

inline Decoded decode_line(const std::string& line)
{
    Decoded d;
    size_t pos = 0;
    auto at = [&](size_t i) { return static_cast<uint8_t>(line[i]); };
    while (d.error.empty() && pos < line.size()) {
        if (line.compare(pos, 10, std::string(10, '\0')) != 0) {
            d.error = "no lead-in at byte " + std::to_string(pos);
            break;
        }
        pos += 10;
        SentFile& file = d.files.emplace_back();
        while (d.error.empty()) {
            if (pos >= line.size()) {
                d.error = "no end marker";
            } else if (line[pos] == 'P' || line[pos] == 'Z') {
                file.marker = line[pos++];
                break;
            } else if (at(pos) != 0xA5 || pos + 4 > line.size() ||
                       pos + 4 + at(pos + 3) > line.size()) {
                d.error = "no whole frame at byte " + std::to_string(pos);
            } else {
                file.frames.push_back({static_cast<uint16_t>(at(pos + 1) << 8 | at(pos + 2)),
                                       line.substr(pos + 4, at(pos + 3))});
                pos += 4 + at(pos + 3);
            }
        }
        if (file.marker == 'Z' && pos != line.size())
            d.error = "bytes after the final Z";
    }
    if (d.error.empty() && (d.files.empty() || d.files.back().marker != 'Z'))
        d.error = "no final Z";
    return d;
}

} // namespace e2e
