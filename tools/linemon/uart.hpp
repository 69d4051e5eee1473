// The bytes a UART receiver takes from the levels of a line, with the time
// each start bit began: 9600 baud, 8 data bits, no parity, one stop bit,
// each bit sampled at its middle. Idle is high, or low when inverted (a
// capture behind an RS-232 level converter). What reads the levels and what
// is made of the bytes are left to others.
#pragma once

#include <cstdint>
#include <functional>

#include "vcd.hpp" // FS_PER_S: times are in fs, as the dump's reader gives them

constexpr int64_t BAUD = 9600;
constexpr int BITS_PER_CHARACTER = 10; // start, 8 data, stop

struct LineByte {
    uint8_t value;
    int64_t start_fs;   // when its start bit began
    bool framing_error; // its stop bit was low
};

class UartReceiver {
  public:
    using ByteTaken = std::function<void(const LineByte& byte)>;

    explicit UartReceiver(bool invert, ByteTaken on_byte)
        : invert_(invert), on_byte_(std::move(on_byte))
    {
    }

    // The capture's first level, at its start; then each change.
    void level(int64_t time_fs, bool high);
    // The capture ends at time_fs.
    void end(int64_t time_fs);

    // The capture began inside a byte (the line not idle at its start, or
    // falling less than 8 bit times after it): that byte was skipped.
    bool started_inside() const
    {
        return started_inside_;
    }
    // It ended before the stop bit of the byte then on the line.
    bool ended_inside() const
    {
        return ended_inside_;
    }

    // The time from a start bit's beginning to the middle of bit k (0 the
    // start bit, 9 the stop bit), and a character's length, in fs.
    static int64_t bit_middle_fs(int k);
    static int64_t character_fs();

  private:
    enum class State { WAIT_IDLE, IDLE, IN_BYTE };
    void sample_until(int64_t time_fs);
    void sample(int k);

    bool invert_;
    ByteTaken on_byte_;
    bool started_ = false;
    int64_t start_of_capture_ = 0;
    bool started_inside_ = false;
    bool ended_inside_ = false;
    bool skip_next_ = false; // the byte found is the one the capture began inside
    bool level_ = true;      // as the receiver sees it: high is idle
    State state_ = State::WAIT_IDLE;
    int64_t byte_start_ = 0;
    int next_bit_ = 0;
    uint8_t value_ = 0;
};
