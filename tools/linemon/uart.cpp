#include "uart.hpp"

int64_t UartReceiver::bit_middle_fs(int k)
{
    return (2 * k + 1) * FS_PER_S / (2 * BAUD);
}

int64_t UartReceiver::character_fs()
{
    return BITS_PER_CHARACTER * FS_PER_S / BAUD;
}

void UartReceiver::level(int64_t time_fs, bool high)
{
    high = high != invert_;
    if (!started_) {
        started_ = true;
        start_of_capture_ = time_fs;
        level_ = high;
        // A line that is not idle when the capture begins is inside a byte.
        started_inside_ = !high;
        skip_next_ = !high;
        state_ = high ? State::IDLE : State::WAIT_IDLE;
        return;
    }
    sample_until(time_fs);
    const bool fell = level_ && !high;
    level_ = high;
    if (state_ == State::WAIT_IDLE && high) {
        state_ = State::IDLE;
    } else if (state_ == State::IDLE && fell) {
        // A byte that began before the capture has its last fall, into
        // data bit 8, less than 8 bit times after the capture's start: a
        // fall before that may be one of its.
        if (time_fs - start_of_capture_ < 8 * FS_PER_S / BAUD && !started_inside_) {
            started_inside_ = true;
            skip_next_ = true;
        }
        state_ = State::IN_BYTE;
        byte_start_ = time_fs;
        next_bit_ = 0;
        value_ = 0;
    }
}

// Each bit is sampled once its middle has passed, with the level then.
void UartReceiver::sample_until(int64_t time_fs)
{
    while (state_ == State::IN_BYTE && byte_start_ + bit_middle_fs(next_bit_) < time_fs)
        sample(next_bit_++);
}

void UartReceiver::sample(int k)
{
    if (k == 0) {
        // Not low at its middle: a glitch, not a start bit.
        if (level_)
            state_ = State::IDLE;
        return;
    }
    if (k <= 8) {
        value_ = static_cast<uint8_t>(value_ | (level_ ? 1 : 0) << (k - 1));
        return;
    }
    state_ = level_ ? State::IDLE : State::WAIT_IDLE;
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    on_byte_({value_, byte_start_, !level_});
}

void UartReceiver::end(int64_t time_fs)
{
    if (!started_)
        return;
    // The stop bit's middle is the last moment a byte needs.
    sample_until(time_fs + 1);
    if (state_ == State::IN_BYTE)
        ended_inside_ = true;
}
