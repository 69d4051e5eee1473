// A sleep ends late by a varying amount: the process's timer slack (50 us
// by default, kernels may merge wake-ups within it) plus the scheduler's
// wake-up delay. A wait that must not end early or late sleeps to
// SLEEP_MARGIN_NS before its deadline and spins on the clock for the rest.
// Measured on a virtual machine, 1000 pauses each: with 100 us the median
// overshoot is under 0.1 us, the 99th percentile 10 to 30 us, and the CPU
// share 0.07 for a 0.592 ms pause, 0.01 for 4.096 ms. A smaller margin with
// a smaller slack saves little CPU and lets sleeps of several milliseconds
// overshoot. A margin that follows the wake-up delays seen gained nothing:
// the delays that matter are the rare ones of milliseconds on a busy
// machine, longer than any margin (see prepare_wake_ups).
#include "platform/posix/clock.hpp"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int64_t SLEEP_MARGIN_NS = 100000;
constexpr long TIMER_SLACK_NS = 50000; // the kernel's default; a parent may pass on more
// What the program runs for at each wake-up, the spin and a write, is well
// under this: the shortest time slice the scheduler takes.
constexpr uint64_t SLICE_NS = 100000;

// The first layout of the kernel's struct sched_attr; the C library has no
// declaration of it.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};

timespec to_timespec(int64_t ns)
{
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until(int64_t deadline_ns)
{
    timespec t = to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void wait_until(int64_t deadline_ns)
{
    if (now_ns() < deadline_ns - SLEEP_MARGIN_NS)
        sleep_until(deadline_ns - SLEEP_MARGIN_NS);
    while (now_ns() < deadline_ns) {
    }
}

void nap(int64_t ns)
{
    timespec t = to_timespec(ns);
    nanosleep(&t, nullptr);
}

void prepare_wake_ups()
{
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS);
    // On a busy machine a task that wakes may wait for another's time slice
    // to end, a few milliseconds, unless its own slice is shorter: kernels
    // from 6.12 on take the slice asked for in sched_runtime and let such a
    // task in at once. Older kernels ignore it; policy and nice stay as
    // they are. Measured with compilers running on the other cores: the
    // 99th percentile of 0.592 ms pauses came down from 20 to 570 us late
    // to 13 to 26 us.
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 ||
        (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH))
        return;
    attr.size = sizeof attr;
    attr.flags = 0;
    attr.runtime = SLICE_NS;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}
