#include "report.hpp"

#include <cstdio>

namespace {

constexpr size_t RANGES_SHOWN = 4; // on a summary line; JSON has them all

std::string count(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string marker_text(char marker)
{
    return marker ? std::string("end \"") + marker + "\"" : "no end marker";
}

size_t problem_count(const Decoder& decoder)
{
    size_t n = decoder.problems().size();
    for (const ReceivedFile& file : decoder.files())
        n += file.problems.size();
    return n;
}

std::string problem_line(const Problem& problem)
{
    return "  offset " + std::to_string(problem.offset) + ": " + problem.text + "\n";
}

std::string problems_json(const std::vector<Problem>& problems)
{
    std::string out = "[";
    for (size_t i = 0; i < problems.size(); ++i) {
        out += i ? ", " : "";
        out += "{\"offset\": " + std::to_string(problems[i].offset) +
               ", \"text\": " + json_string(problems[i].text) + "}";
    }
    return out + "]";
}

} // namespace

std::string content_text(unsigned frames, size_t data_bytes, const Image& image)
{
    std::string out =
        count(frames, "frame", "frames") + ", " + count(data_bytes, "data byte", "data bytes");
    std::vector<Range> ranges = image.ranges();
    for (size_t i = 0; i < ranges.size() && i < RANGES_SHOWN; ++i)
        out += (i ? " " : ", ") + range_text(ranges[i]);
    if (ranges.size() > RANGES_SHOWN)
        out += " and " + count(ranges.size() - RANGES_SHOWN, "more range", "more ranges");
    return out;
}

std::string ranges_json(const Image& image)
{
    std::string out = "[";
    bool first = true;
    for (const Range& r : image.ranges()) {
        out += first ? "" : ", ";
        out += "{\"first\": " + std::to_string(r.first) + ", \"last\": " + std::to_string(r.last) +
               "}";
        first = false;
    }
    return out + "]";
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string summary_text(const Decoder& decoder, const std::string& ended_by)
{
    std::string out;
    unsigned frames = 0;
    size_t data_bytes = 0;
    int index = 0;
    for (const ReceivedFile& file : decoder.files()) {
        out += "file " + std::to_string(++index) + ": " +
               content_text(file.frames, file.data_bytes, file.image) + ", " +
               marker_text(file.end_marker) + "\n";
        for (const Problem& problem : file.problems)
            out += problem_line(problem);
        frames += file.frames;
        data_bytes += file.data_bytes;
    }
    for (const Problem& problem : decoder.problems())
        out += problem_line(problem);
    size_t problems = problem_count(decoder);
    out += "stream: " + count(decoder.files().size(), "file", "files") + ", " +
           count(frames, "frame", "frames") + ", " + count(data_bytes, "data byte", "data bytes") +
           ", " + count(decoder.offset(), "byte", "bytes") + " in all, ended by " + ended_by +
           ": " + (problems ? count(problems, "problem", "problems") : "clean") + "\n";
    return out;
}

std::string summary_json(const Decoder& decoder, const std::string& ended_by)
{
    std::string out = "{\"files\": [";
    int index = 0;
    for (const ReceivedFile& file : decoder.files()) {
        out += index ? ",\n  " : "\n  ";
        out += "{\"file\": " + std::to_string(++index) +
               ", \"offset\": " + std::to_string(file.offset) +
               ", \"lead_in\": " + std::to_string(file.lead_in) +
               ", \"frames\": " + std::to_string(file.frames) +
               ", \"data_bytes\": " + std::to_string(file.data_bytes) +
               ", \"ranges\": " + ranges_json(file.image) + ", \"end_marker\": " +
               (file.end_marker ? json_string(std::string(1, file.end_marker)) : "null") +
               ", \"problems\": " + problems_json(file.problems) + "}";
    }
    out += "],\n \"bytes\": " + std::to_string(decoder.offset()) +
           ", \"ended_by\": " + json_string(ended_by) +
           ", \"problems\": " + problems_json(decoder.problems()) +
           ", \"clean\": " + (decoder.clean() ? "true" : "false") + "}\n";
    return out;
}
