// A sleep ends late by a varying amount: the process's timer slack (set
// here to the least the kernel takes, 1 ns; kernels merge wake-ups within
// it, 50 us by default) plus the wake-up delay of the scheduler and of the
// processor, which an idle machine lets sleep deeper. Measured with sleeps
// of 0.492 ms on a quiet virtual machine: 93 to 102 us late at the median
// with the default slack, 53 to 58 us with 1 ns, 143 to 189 us at the 99th
// percentile; a busy one wakes sooner. So the waits that must not end early
// or late go through the pacer (platform/common/pacer.hpp), whose margin
// follows the wake-ups this run sees.
#include "platform/posix/clock.hpp"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Beyond the latest lateness seen; and the most the margin may be. A spin
// of 0.2 ms a byte is 0.12 of a core for loadusr1 and 0.04 for loadall1,
// their CPU goals' limit. A wake-up held up for longer than that (on a
// busy machine, by milliseconds) cannot be covered anyway: a longer spin
// is taken from the processor by the other processes, and so was worse.
constexpr int64_t MARGIN_SLACK_NS = 30000;
constexpr int64_t MARGIN_MAX_NS = 200000;
// The smallest the kernel takes: 0 would mean its default again. A parent
// may have passed on more.
constexpr unsigned long TIMER_SLACK_NS = 1;
constexpr int64_t SLEEP_STEP_NS = 2000000;
// The shortest time slice the scheduler takes, though a spin may last
// longer. A slice that held the longest spin (0.3 ms) did better only on a
// machine with more busy processes than cores; beside one busy process per
// core but one, the 99th percentile of the 4.096 ms pause was 1.02 to 1.35
// with it, 1.004 to 1.009 with this.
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

namespace {

// Beside busy processes a sleep of several milliseconds now and then wakes
// 1.3 ms late: measured in a virtual machine with one busy process per core
// but one, 2 to 10 in a hundred sleeps of 4 ms did, 1 in 400 of 2 ms. So
// the pacer's sleep goes in steps of at most SLEEP_STEP_NS; it still ends
// once, at the wake time, and only that last wake-up can be late. With it
// the 99th percentile of the 4.096 ms pause there came down from 1.08 to
// 1.30 to 1.003 to 1.04.
bool sleep_for_pacer(int64_t wake_ns)
{
    for (int64_t now = now_ns(); wake_ns - now > SLEEP_STEP_NS; now = now_ns())
        sleep_until(now + SLEEP_STEP_NS);
    sleep_until(wake_ns);
    return true;
}

} // namespace

constinit Pacer pacer({now_ns, sleep_for_pacer}, MARGIN_SLACK_NS, MARGIN_MAX_NS);

void wait_until(int64_t deadline_ns)
{
    pacer.wait_until(deadline_ns);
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
