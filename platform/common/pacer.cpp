#include "platform/common/pacer.hpp"

void Pacer::pause(int64_t ticks)
{
    const int64_t now = clock_.now();
    wait_until((free_ > now ? free_ : now) + ticks);
}

void Pacer::wait_until(int64_t deadline)
{
    const int64_t wake = deadline - margin();
    const int64_t now = clock_.now();
    if (now < wake) {
        if (clock_.sleep_until(wake))
            note_lateness(clock_.now() - wake);
    } else if (now < deadline) {
        // Counted as a sleep that woke on time: else one late wake-up would
        // make the margin cover every wait, and no sleep would lower it.
        note_lateness(0);
    }
    while (clock_.now() < deadline) {
    }
}

void Pacer::note_lateness(int64_t ticks)
{
    late_[next_late_] = ticks > 0 ? ticks : 0;
    next_late_ = (next_late_ + 1) % LATE_SLEEPS;
}

int64_t Pacer::margin() const
{
    int64_t latest = 0;
    for (int64_t l : late_)
        latest = l > latest ? l : latest;
    return latest + slack_ < most_ ? latest + slack_ : most_;
}
