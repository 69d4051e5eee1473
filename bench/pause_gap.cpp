// Times single calls of the pacing pause with the program's count and the
// platform's tick. Prints the count, the pause it should give in
// nanoseconds, and the median, 99th percentile and shortest call measured,
// each divided by that pause.
// Usage: PAUSE_GAP_CALLS=calls pause_gap_<program> (default 1000 calls). The
// count is not an argument: the program's start would report it as one of
// the loader's, which takes none.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/platform.hpp"
#include "core/transmitter.hpp"

namespace {

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

int main()
{
    const char* given = std::getenv("PAUSE_GAP_CALLS");
    size_t calls = given ? std::strtoul(given, nullptr, 10) : 1000;
    if (calls == 0)
        return 2;
    start_program(); // the program's own set-up of its waits
    std::vector<int64_t> took(calls);
    for (int64_t& t : took) {
        int64_t start = now_ns();
        pause_loop(PACING_COUNT);
        t = now_ns() - start;
    }
    std::sort(took.begin(), took.end());
    double pause = static_cast<double>(PACING_COUNT) * PAUSE_TICK_NS;
    std::printf("%u %.0f %.4f %.4f %.4f\n", unsigned{PACING_COUNT}, pause,
                static_cast<double>(took[calls / 2]) / pause,
                static_cast<double>(took[calls * 99 / 100]) / pause,
                static_cast<double>(took.front()) / pause);
}
