// The monotonic clock and the way out on a failed call, for the guest's own
// programs (usb_model, status_sender).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

// The including program's name, for its messages.
extern const char PROGRAM_NAME[];

inline constexpr int64_t NS_PER_S = 1000000000;

[[noreturn]] inline void die(const char* doing)
{
    fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, doing, strerror(errno));
    exit(2);
}

inline int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

inline void sleep_until(int64_t t)
{
    timespec ts{static_cast<time_t>(t / NS_PER_S), static_cast<long>(t % NS_PER_S)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
