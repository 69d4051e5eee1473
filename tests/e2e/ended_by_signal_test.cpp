// Runs ended by a signal: the status they end with, the line left free,
// and a capture that holds what was paced.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "e2e/download.hpp"

namespace {

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Every signal whose default action ends the process, core dump or not,
// and one of those the program ignores.
struct SignalCase {
    int signal;
    bool ends_the_run;
};

// A sanitizer has handlers of its own for faults (SIGSEGV, SIGBUS, SIGFPE),
// which the programs leave as they find them: it takes a sent one for a
// crash.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif
bool sanitizer_handles(int signal_number)
{
    return SANITIZED &&
           (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE);
}
const SignalCase SIGNALS[] = {
    {SIGINT, true},  {SIGTERM, true},  {SIGHUP, true},    {SIGQUIT, true},   {SIGUSR1, true},
    {SIGUSR2, true}, {SIGALRM, true},  {SIGVTALRM, true}, {SIGPROF, true},   {SIGXCPU, true},
    {SIGXFSZ, true}, {SIGPWR, true},   {SIGIO, true},     {SIGSTKFLT, true}, {SIGABRT, true},
    {SIGSEGV, true}, {SIGBUS, true},   {SIGSYS, true},    {SIGILL, true},    {SIGTRAP, true},
    {SIGFPE, true},  {SIGRTMIN, true}, {SIGRTMAX, true},  {SIGPIPE, false},
};

// What the program said on standard error; an emulator adds a line of its
// own for a signal that dumps core.
std::string program_errors(const std::string& err)
{
    if (!e2e::emulated() || !err.starts_with("qemu: uncaught target signal"))
        return err;
    return err.substr(err.find('\n') + 1);
}

// A run ended by a signal ends by that signal, and leaves the line free:
// with another holder of the tty (here the test), exclusive mode left set
// would turn away every later run of a normal user.
TEST(EndedBySignal, LineIsFreeForTheNextRun)
{
    if (!e2e::can_run_unprivileged())
        GTEST_SKIP() << "needs root and a user nobody who can reach the programs";
    const std::string stream = TEMP1 + VECTORS + TEMP2;
    for (const SignalCase& c : SIGNALS) {
        // An emulator keeps real-time signals for itself and passes on others.
        if ((c.signal >= SIGRTMIN && e2e::emulated()) || sanitizer_handles(c.signal))
            continue;
        e2e::Result r =
            e2e::run("loadusr1", ALL_FILES,
                     {.unprivileged = true, .runs = 2, .signal = c.signal, .signal_after = 5});
        const int first = c.ends_the_run ? -c.signal : 0;
        EXPECT_EQ(r.statuses, (std::vector<int>{first, 0})) << strsignal(c.signal) << ": " << r.err;
        EXPECT_TRUE(r.line1.ends_with(stream)) << strsignal(c.signal);
        if (!c.ends_the_run) {
            EXPECT_EQ(r.line1, stream + stream) << strsignal(c.signal);
        }
        // Ctrl-C says what to do before the next run; the others come from
        // a closed terminal or another program, with nobody to read it.
        EXPECT_EQ(program_errors(r.err),
                  c.signal == SIGINT
                      ? "loadusr1: interrupted: reset the board before the next run\n"
                      : "")
            << strsignal(c.signal);
    }
}

// Every byte paced before the signal is in the capture: the run is held up
// in the first read of temp2.s19, with all before it and temp2.s19's lead-in
// paced out, and the signal comes while it waits there. With pauses each
// byte was written as it went; without, the handler writes out the buffer.
TEST(EndedBySignal, CaptureHoldsAllThatWasPaced)
{
    const std::string paced = BUFFALO + TEMP1 + VECTORS + LEAD_IN;
    for (bool tick0 : {false, true}) {
        for (int signal_number : ENDING_SIGNALS) {
            e2e::Result r = e2e::run("loadall1", ALL_FILES,
                                     {.tick0 = tick0,
                                      .port1_capture = true,
                                      .signal = signal_number,
                                      .fail_read_of = "temp2.s19",
                                      .fail_read_at = 1,
                                      .fail_read_hangs = true});
            EXPECT_EQ(r.status, -signal_number) << tick0 << " " << signal_number;
            EXPECT_EQ(r.line1, paced) << tick0 << " " << signal_number;
        }
    }
}

} // namespace
