// The pacing of the line on a machine with a clock and a sleep, whatever
// the machine: one deadline per byte and a wait that sleeps most of the way
// to it and spins for the rest. The platform gives its clock, in its own
// ticks, and a sleep on it; the sleep may wake late, never early.
//
// A byte's deadline counts from the moment the program last learned where
// the byte is (a write returned, a queue seen empty, a transmitter seen
// empty), plus the time it may still need on the wire, plus the pause: one
// sleep and one spin for both, so a wake-up that comes late is paid once.
//
// The sleep ends a margin before the deadline. The margin follows the
// wake-ups this run has seen: how late the latest of the last LATE_SLEEPS
// sleeps woke, plus a slack, at most a bound. An idle machine wakes later
// than a busy one, and neither is known in advance.
#pragma once

#include <cstdint>

class Pacer {
  public:
    struct Clock {
        int64_t (*now)();
        // Sleeps until about wake, perhaps later; false when it cannot sleep.
        bool (*sleep_until)(int64_t wake);
    };
    static constexpr int LATE_SLEEPS = 16;

    constexpr Pacer(Clock clock, int64_t slack, int64_t most)
        : clock_(clock), slack_(slack), most_(most)
    {
    }
    void set_margin(int64_t slack, int64_t most)
    {
        slack_ = slack;
        most_ = most;
    }

    // Every byte written has left the wire at free, or will have by then.
    void line_free_at(int64_t free)
    {
        free_ = free;
    }
    // The pause before the next byte: ticks from the moment the line is
    // free, or from now when that has passed.
    void pause(int64_t ticks);
    // Returns at the deadline or just after it, never before.
    void wait_until(int64_t deadline);

    // For a sleep made outside wait_until that tells how late it woke.
    void note_lateness(int64_t ticks);
    int64_t margin() const;

  private:
    Clock clock_;
    int64_t slack_, most_;
    int64_t free_ = 0;
    int64_t late_[LATE_SLEEPS] = {};
    int next_late_ = 0;
};
