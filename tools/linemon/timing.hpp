// The timing of a captured download: for each byte the gap from the stop
// bit before it to its start bit, held against the program's pause. Keeps
// the shortest and longest gap, a histogram for the median, the first early
// bytes and framing errors and counts of the rest, so that its memory stays
// the same however long the capture; with a plot, also a point a byte.
// Prints its report as text or JSON; the picture is plot.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.hpp"
#include "uart.hpp"

// "1 MHz", "71.43 kHz"
std::string rate_text(double hz);

struct TimedByte {
    size_t offset = 0;   // in the stream
    int64_t time_fs = 0; // of its start bit, from the capture's start
    int64_t gap_fs = 0;
    Place place;
};

class Timing {
  public:
    static constexpr size_t LISTED = 25; // early bytes, and framing errors, listed

    // pause_fs: 0 when none is known. slots: the files' names, as Summary's.
    Timing(int64_t pause_fs, std::string program, std::vector<std::string> slots, bool keep_points);

    // Each byte as it comes, with where the decoder put it.
    void byte(const LineByte& b, int64_t capture_start_fs, const Place& place);

    // What the capture is: its channel and sample rate; how it began and ended.
    void set_capture(const std::string& channel, double rate_hz, bool started_inside,
                     bool ended_inside);

    size_t problem_count() const
    {
        return early_count_ + framing_count_;
    }
    std::string text() const;
    std::string json() const;

    // For the plot.
    struct Point {
        float gap_ms; // NAN for the first byte, which has none
        bool early;
        bool framing_error;
    };
    const std::vector<Point>& points() const
    {
        return points_;
    }
    // The byte where each file begins, counted from 0, with its label.
    const std::vector<std::pair<size_t, std::string>>& file_starts() const
    {
        return file_starts_;
    }
    int64_t pause_fs() const
    {
        return pause_fs_;
    }
    int64_t longest_fs() const
    {
        return longest_.gap_fs;
    }

    // How far a gap may fall short of the pause and still be on time: the
    // error of measuring it, a sample at each end and a stop bit 1 %
    // short, as a UART sending a little fast has.
    int64_t tolerance_fs() const;

  private:
    std::string place_text(const Place& p) const;
    std::string place_json(const Place& p) const;
    int64_t median_fs() const;

    int64_t pause_fs_;
    std::string program_;
    std::vector<std::string> slots_;
    bool keep_points_;
    std::string channel_;
    double rate_hz_ = 0;
    bool started_inside_ = false;
    bool ended_inside_ = false;

    size_t bytes_ = 0;
    bool any_before_ = false;
    int64_t before_start_fs_ = 0;
    size_t gaps_ = 0;
    TimedByte shortest_;
    TimedByte longest_;
    std::vector<TimedByte> early_;
    size_t early_count_ = 0;
    std::vector<TimedByte> framing_;
    size_t framing_count_ = 0;
    // Gaps in 1 µs steps to 20 ms, then 1 ms steps to 60 s, then one for
    // the rest: the median to the µs where it matters.
    std::vector<uint32_t> histogram_;
    std::vector<Point> points_;
    std::vector<std::pair<size_t, std::string>> file_starts_;
    size_t last_file_ = 0;
};
