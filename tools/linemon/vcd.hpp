// Reads a Value Change Dump (what logic analysers and their software
// export) as it comes, a piece at a time, and hands on the changes of one
// 1-bit channel with their times. Keeps nothing of the changes themselves:
// its memory is that of one token. Decoding what the channel carries is
// left to others (uart.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int64_t FS_PER_S = 1'000'000'000'000'000; // times are kept in femtoseconds

class VcdReader {
  public:
    // Gets the channel's level at each change, and its first value, with
    // the time in fs.
    using Change = std::function<void(int64_t time_fs, bool level)>;

    // channel: the name of the wire to follow; "" for the only one.
    VcdReader(std::string channel, Change on_change)
        : wanted_(std::move(channel)), on_change_(std::move(on_change))
    {
    }

    void feed(const char* data, size_t size);
    // The input has ended.
    void finish();

    // Why the input cannot be read as a capture ("" while it can): not a
    // VCD, no such channel, times that run back...
    const std::string& error() const
    {
        return error_;
    }
    bool header_done() const
    {
        return header_done_;
    }
    // The names of the 1-bit wires, in the order the header gives them.
    const std::vector<std::string>& channels() const
    {
        return names_;
    }
    const std::string& channel() const
    {
        return channel_name_;
    }
    // The sample rate a comment of the header gives, as sigrok writes it
    // ("Acquisition with 1/8 channels at 1 MHz"); 0 when none does.
    double stated_rate() const
    {
        return stated_rate_;
    }
    // The finest step the channel's changes show: the greatest common
    // divisor of their times from the first, in fs; 0 before two changes.
    int64_t step_fs() const
    {
        return step_fs_;
    }
    int64_t unit_fs() const
    {
        return unit_fs_;
    }
    // The first and last times of the dump, in fs; the capture's span.
    bool any_time() const
    {
        return any_time_;
    }
    int64_t first_fs() const
    {
        return first_fs_;
    }
    int64_t last_fs() const
    {
        return last_fs_;
    }

  private:
    void token(const std::string& t);
    void header_token(const std::string& t);
    void end_section();
    void body_token(const std::string& t);
    void set_time(const std::string& digits);
    void value(char level, const std::string& id);
    void fail(const std::string& why);

    std::string wanted_;
    Change on_change_;
    std::string error_;
    std::string pending_; // the token being read
    bool any_byte_ = false;

    // The header: the section being read ($timescale, $var, ...) and its tokens.
    bool header_done_ = false;
    std::string section_;
    std::vector<std::string> words_;
    std::vector<std::string> names_; // 1-bit wires
    std::vector<std::string> ids_;
    std::string channel_id_;
    std::string channel_name_;
    double stated_rate_ = 0;
    int64_t unit_fs_ = 0;

    // The changes.
    bool in_comment_ = false; // a $comment among them, skipped
    char vector_ = 0;         // 'b' or 'r' read: the next token is its id
    std::string vector_value_;
    bool any_time_ = false;
    int64_t time_fs_ = 0;
    int64_t first_fs_ = 0;
    int64_t last_fs_ = 0;
    int level_ = -1; // the channel's, -1 before its first value
    int64_t first_change_fs_ = 0;
    int64_t step_fs_ = 0;
};
