#include "timing.hpp"

#include <cmath>
#include <cstdio>

#include "platform/common/printable.hpp"
#include "report.hpp"

namespace {

constexpr int64_t FS_PER_US = FS_PER_S / 1'000'000;
constexpr int64_t FS_PER_MS = FS_PER_S / 1000;
constexpr size_t FINE_BINS = 20'000;   // 1 µs each, to 20 ms
constexpr size_t COARSE_BINS = 59'980; // 1 ms each, to 60 s

size_t bin_of(int64_t gap_fs)
{
    if (gap_fs < 0)
        return 0;
    const int64_t us = gap_fs / FS_PER_US;
    if (us < static_cast<int64_t>(FINE_BINS))
        return static_cast<size_t>(us);
    const int64_t ms = gap_fs / FS_PER_MS - static_cast<int64_t>(FINE_BINS / 1000);
    if (ms < static_cast<int64_t>(COARSE_BINS))
        return FINE_BINS + static_cast<size_t>(ms);
    return FINE_BINS + COARSE_BINS;
}

int64_t bin_start_fs(size_t bin)
{
    if (bin < FINE_BINS)
        return static_cast<int64_t>(bin) * FS_PER_US;
    return (static_cast<int64_t>(bin - FINE_BINS) + static_cast<int64_t>(FINE_BINS / 1000)) *
           FS_PER_MS;
}

// "0.692 ms": to the µs.
std::string ms(int64_t fs)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", static_cast<double>(fs) / FS_PER_MS);
    return text;
}

std::string ms_number(int64_t fs)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", static_cast<double>(fs) / FS_PER_MS);
    return text;
}

std::string seconds(int64_t fs)
{
    char text[32];
    snprintf(text, sizeof text, "%.6f", static_cast<double>(fs) / FS_PER_S);
    return text;
}

std::string count(size_t n, const char* one, const char* many)
{
    return grouped(n) + " " + (n == 1 ? one : many);
}

} // namespace

// "1 MHz", "71.4 kHz", "24 MHz"
std::string rate_text(double hz)
{
    const char* unit = "Hz";
    double value = hz;
    if (hz >= 1e9) {
        unit = "GHz", value = hz / 1e9;
    } else if (hz >= 1e6) {
        unit = "MHz", value = hz / 1e6;
    } else if (hz >= 1e3) {
        unit = "kHz", value = hz / 1e3;
    }
    char text[32];
    snprintf(text, sizeof text, "%.4g %s", value, unit);
    return text;
}

Timing::Timing(int64_t pause_fs, std::string program, std::vector<std::string> slots,
               bool keep_points)
    : pause_fs_(pause_fs), program_(std::move(program)), slots_(std::move(slots)),
      keep_points_(keep_points), histogram_(FINE_BINS + COARSE_BINS + 1)
{
}

void Timing::set_capture(const std::string& channel, double rate_hz, bool started_inside,
                         bool ended_inside)
{
    channel_ = channel;
    rate_hz_ = rate_hz;
    started_inside_ = started_inside;
    ended_inside_ = ended_inside;
}

int64_t Timing::tolerance_fs() const
{
    const int64_t sample = rate_hz_ > 0 ? static_cast<int64_t>(FS_PER_S / rate_hz_) : 0;
    return 2 * sample + UartReceiver::character_fs() / 100;
}

void Timing::byte(const LineByte& b, int64_t capture_start_fs, const Place& place)
{
    TimedByte t;
    t.offset = bytes_++;
    t.time_fs = b.start_fs - capture_start_fs;
    t.place = place;
    if (place.file != last_file_ && place.file != 0) {
        last_file_ = place.file;
        const std::string slot = place.file <= slots_.size() ? slots_[place.file - 1] : "";
        if (keep_points_)
            file_starts_.push_back({t.offset, "file " + std::to_string(place.file) +
                                                  (slot.empty() ? "" : " (" + slot + ")")});
    }
    bool early = false;
    const bool gap = any_before_;
    if (gap) {
        t.gap_fs = b.start_fs - before_start_fs_ - UartReceiver::character_fs();
        if (gaps_ == 0 || t.gap_fs < shortest_.gap_fs)
            shortest_ = t;
        if (gaps_ == 0 || t.gap_fs > longest_.gap_fs)
            longest_ = t;
        ++gaps_;
        ++histogram_[bin_of(t.gap_fs)];
        early = pause_fs_ > 0 && t.gap_fs < pause_fs_ - tolerance_fs();
        if (early && early_count_++ < LISTED)
            early_.push_back(t);
    }
    if (b.framing_error && framing_count_++ < LISTED)
        framing_.push_back(t);
    any_before_ = true;
    before_start_fs_ = b.start_fs;
    if (keep_points_)
        points_.push_back(
            {gap ? static_cast<float>(static_cast<double>(t.gap_fs) / FS_PER_MS) : NAN, early,
             b.framing_error});
}

int64_t Timing::median_fs() const
{
    // The lower median.
    size_t wanted = (gaps_ - 1) / 2;
    for (size_t bin = 0; bin < histogram_.size(); ++bin) {
        if (wanted < histogram_[bin])
            return bin_start_fs(bin);
        wanted -= histogram_[bin];
    }
    return 0;
}

std::string Timing::place_text(const Place& p) const
{
    if (p.part == Place::Part::AFTER)
        return "after the final \"Z\"";
    const std::string slot = p.file >= 1 && p.file <= slots_.size() ? slots_[p.file - 1] : "";
    std::string file =
        "file " + std::to_string(p.file) + (slot.empty() ? "" : " (" + printable(slot) + ")");
    switch (p.part) {
    case Place::Part::LEAD_IN:
        return file + ", lead-in";
    case Place::Part::FRAME:
        return file + ", frame " + std::to_string(p.frame);
    case Place::Part::MARKER:
        return file + ", end marker";
    default:
        return file + ", between frames";
    }
}

std::string Timing::place_json(const Place& p) const
{
    static const char* const PARTS[] = {"lead-in", "frame", "end marker", "between frames",
                                        "after the final Z"};
    std::string out = "\"file\": " + std::to_string(p.file);
    if (p.file >= 1 && p.file <= slots_.size())
        out += ", \"slot\": " + json_string(slots_[p.file - 1]);
    out += ", \"part\": " + json_string(PARTS[static_cast<int>(p.part)]);
    if (p.part == Place::Part::FRAME)
        out += ", \"frame\": " + std::to_string(p.frame);
    return out;
}

std::string Timing::text() const
{
    const double per_bit = rate_hz_ / BAUD;
    char rate[64];
    snprintf(rate, sizeof rate, " (%.0f samples a bit)", per_bit);
    std::string out = "timing: channel " + printable(channel_) + " at " + rate_text(rate_hz_) +
                      rate + ", " + count(bytes_, "byte", "bytes") + ", ";
    out += pause_fs_ > 0
               ? "pause " + ms(pause_fs_) + (program_.empty() ? "" : " (" + program_ + ")")
               : "no pause given (--as or --pause)";
    out += "\n";
    if (started_inside_)
        out += "  the capture starts inside a byte: that byte is skipped\n";
    if (gaps_ > 0) {
        out += "  shortest gap " + ms(shortest_.gap_fs) + ", before offset " +
               std::to_string(shortest_.offset) + " (" + place_text(shortest_.place) + ")\n";
        out += "  median gap " + ms(median_fs()) + ", longest " + ms(longest_.gap_fs) +
               ", before offset " + std::to_string(longest_.offset) + "\n";
    }
    for (const TimedByte& t : early_)
        out += "  offset " + std::to_string(t.offset) + " at " + seconds(t.time_fs) +
               " s: early, a gap of " + ms(t.gap_fs) + ", " + ms(pause_fs_ - t.gap_fs) +
               " short of the pause (" + place_text(t.place) + ")\n";
    if (early_count_ > early_.size())
        out += more_line(early_count_ - early_.size());
    for (const TimedByte& t : framing_)
        out += "  offset " + std::to_string(t.offset) + " at " + seconds(t.time_fs) +
               " s: framing error, the stop bit is low (wrong speed, noise or the wrong channel)\n";
    if (framing_count_ > framing_.size())
        out += more_line(framing_count_ - framing_.size());
    if (ended_inside_)
        out += "  the capture ends inside a byte: that byte is skipped\n";
    out += "timing: ";
    if (problem_count() > 0) {
        out += count(early_count_, "early byte", "early bytes") + ", " +
               count(framing_count_, "framing error", "framing errors") + "\n";
    } else if (pause_fs_ > 0 && gaps_ > 0) {
        out += "every gap at least the pause\n";
    } else {
        out += gaps_ > 0 ? "no framing errors\n" : "no gaps: fewer than 2 bytes\n";
    }
    return out;
}

std::string Timing::json() const
{
    auto listed = [&](const std::vector<TimedByte>& list, bool with_gap) {
        std::string out = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            const TimedByte& t = list[i];
            out += (i ? ", " : "") + std::string("{\"offset\": ") + std::to_string(t.offset) +
                   ", \"time_s\": " + seconds(t.time_fs) +
                   (with_gap ? ", \"gap_ms\": " + ms_number(t.gap_fs) : "") + ", " +
                   place_json(t.place) + "}";
        }
        return out + "]";
    };
    std::string out = "{\"channel\": " + json_string(channel_) + ", \"sample_rate_hz\": ";
    char number[32];
    snprintf(number, sizeof number, "%.0f", rate_hz_);
    out += number;
    snprintf(number, sizeof number, "%.1f", rate_hz_ / BAUD);
    out += std::string(", \"samples_per_bit\": ") + number +
           ", \"bytes\": " + std::to_string(bytes_) + ", \"gaps\": " + std::to_string(gaps_) +
           ", \"pause_ms\": " + (pause_fs_ > 0 ? ms_number(pause_fs_) : "null");
    if (gaps_ > 0) {
        out += ", \"shortest_gap_ms\": " + ms_number(shortest_.gap_fs) +
               ", \"shortest_at\": {\"offset\": " + std::to_string(shortest_.offset) + ", " +
               place_json(shortest_.place) + "}" +
               ", \"median_gap_ms\": " + ms_number(median_fs()) +
               ", \"longest_gap_ms\": " + ms_number(longest_.gap_fs);
    }
    out += ", \"early\": " + listed(early_, true) +
           ", \"early_count\": " + std::to_string(early_count_) +
           ", \"framing_errors\": " + listed(framing_, false) +
           ", \"framing_error_count\": " + std::to_string(framing_count_) +
           ", \"starts_inside_byte\": " + (started_inside_ ? "true" : "false") +
           ", \"ends_inside_byte\": " + (ended_inside_ ? "true" : "false") + "}";
    return out;
}
