#include "report.hpp"

#include <cstdio>

#include "platform/common/printable.hpp"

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

std::string problem_line(const Problem& problem)
{
    return "  offset " + std::to_string(problem.offset) + ": " + problem.text + "\n";
}

} // namespace

std::string more_line(size_t more)
{
    return "  ... and " + grouped(more) + " more\n";
}

namespace {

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
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (length == 0) {
            // A file name need not be UTF-8; JSON must be.
            out += "\\ufffd";
            length = 1;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

void Summary::file(const ReceivedFile& file, size_t number)
{
    std::string out;
    std::string slot = number >= 1 && number <= slots_.size() ? slots_[number - 1] : "";
    if (json_) {
        out = any_ ? ",\n  " : "{\"files\": [\n  ";
        out += "{\"file\": " + std::to_string(number) +
               (slot.empty() ? "" : ", \"slot\": " + json_string(slot)) +
               ", \"offset\": " + std::to_string(file.offset) +
               ", \"lead_in\": " + std::to_string(file.lead_in) +
               ", \"frames\": " + std::to_string(file.frames) +
               ", \"data_bytes\": " + std::to_string(file.data_bytes) +
               ", \"ranges\": " + ranges_json(file.image) + ", \"end_marker\": " +
               (file.end_marker ? json_string(std::string(1, file.end_marker)) : "null") +
               ", \"problems\": " + problems_json(file.problems) +
               (file.more_problems ? ", \"more_problems\": " + std::to_string(file.more_problems)
                                   : "") +
               "}";
    } else {
        out = "file " + std::to_string(number) +
              (slot.empty() ? "" : " (" + printable(slot) + ")") + ": " +
              content_text(file.frames, file.data_bytes, file.image) + ", " +
              marker_text(file.end_marker) + "\n";
        for (size_t i = 0; i < file.problems.size(); ++i) {
            if (i == file.more_at && file.more_problems)
                out += more_line(file.more_problems);
            out += problem_line(file.problems[i]);
        }
        if (file.more_at == file.problems.size() && file.more_problems)
            out += more_line(file.more_problems);
    }
    any_ = true;
    fputs(out.c_str(), out_);
    fflush(out_);
}

void Summary::close(const Decoder& decoder, const std::string& ended_by,
                    const std::string& timing_json)
{
    std::string out;
    if (json_) {
        out = any_ ? "" : "{\"files\": [";
        out += "],\n \"bytes\": " + std::to_string(decoder.offset()) +
               ", \"ended_by\": " + json_string(ended_by) +
               ", \"problems\": " + problems_json(decoder.problems()) +
               ", \"clean\": " + (decoder.clean() ? "true" : "false") +
               (timing_json.empty() ? "" : ",\n \"timing\": " + timing_json) + "}\n";
    } else {
        for (const Problem& problem : decoder.problems())
            out += problem_line(problem);
        size_t problems = decoder.problem_count();
        out += "stream: " + count(decoder.file_count(), "file", "files") + ", " +
               count(decoder.frames(), "frame", "frames") + ", " +
               count(decoder.data_bytes(), "data byte", "data bytes") + ", " +
               count(decoder.offset(), "byte", "bytes") + " in all, ended by " +
               (ended_by == "Z" ? "\"Z\"" : ended_by) + ": " +
               (problems ? count(problems, "problem", "problems") : "clean") + "\n";
    }
    fputs(out.c_str(), out_);
    fflush(out_);
}
