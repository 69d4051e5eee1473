// Shared by the Windows platform's files: how it reports trouble. Calls go
// one way: line.cpp and files.cpp use program.cpp. A failure
// that makes the run useless ends it at once; one that spoils a single file
// is reported and turns the exit status to 1 at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <windows.h>

#include "platform/common/pacer.hpp"
#include "platform/win32/line_setup.hpp" // system_reason

// Prints "program: what: reason" to standard error and exits with status 1.
[[noreturn]] void fail(const char* what, const char* reason);
// Prints the same line, goes on, and makes the exit status 1.
void warn(const char* what, const char* reason);

// Told by the files when a file of the download list is there, whether it
// opens or not: a run that found none says so at its end and fails.
void note_input_found();

// What the line leaves to the console and to the end of the run, handed
// down by the line when it opens, so that nothing calls up into it: flush
// sends what the capture buffer holds, and the console calls it first, so a
// report line never goes out ahead of a failed write. release, for Ctrl-C
// and the like, runs on another thread, holding the line: it writes out
// what the capture keeps and lets the port go.
void hand_over_line_cleanup(void (*flush)(), void (*release)());

// The program's thread does all it does with the line and the console
// between these (nested calls are fine). Once a console event has come,
// hold_line never returns: the event's handler ends the process.
void hold_line();
void let_line_go();
// The two for a scope.
struct Held {
    Held()
    {
        hold_line();
    }
    ~Held()
    {
        let_line_go();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// The performance counter, in its own ticks, and how many ticks a span of
// nanoseconds takes at least.
int64_t counter_now();
int64_t counter_ticks(int64_t ns);

// The pacing of the line, on the counter: one deadline per byte.
extern Pacer pacer;
// Waits until the counter reaches deadline, never less, through pacer.
void wait_until(int64_t deadline);
// Sleeps about ns, or gives up the rest of the time slice where there is no
// timer: for polls.
void nap(int64_t ns);

// Whether two handles are the same file: volume serial number and file index.
bool same_file(HANDLE a, HANDLE b);
