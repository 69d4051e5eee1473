// Time on Linux: the monotonic clock in nanoseconds, and waits on it that
// sleep through most of their length instead of keeping a core busy.
#pragma once

#include <cstdint>

#include "platform/common/pacer.hpp"

int64_t now_ns();

// The pacing of the line, on this clock: one deadline per byte.
extern Pacer pacer;

// Returns at the deadline or just after it, never before, through pacer.
void wait_until(int64_t deadline_ns);

// Sleep until about the deadline or for about ns, perhaps longer: for the
// waits that a poll of the driver ends, where waking late costs a little
// time and no correctness.
void sleep_until(int64_t deadline_ns);
void nap(int64_t ns);

// Called once at start: asks for the prompt wake-ups that the waits above
// rely on.
void prepare_wake_ups();
