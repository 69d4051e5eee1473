// Program start and end, the console, error reports and the pause loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

#include "core/platform.hpp"
#include "platform/common/input_files.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

namespace {

int exit_status;
bool console_failed; // told once; the rest of the console is dropped
bool input_found;    // a file of the download list was there, opened or not
void nothing() {}
// Handed down by the line once it opens.
void (*flush_handed_line)() = nothing;
void (*release_handed_line)() = nothing;
int64_t counter_frequency; // ticks per second

// Waits go through the pacer (platform/common/pacer.hpp) on the counter:
// they sleep until a margin before their deadline, which follows the
// wake-ups this program sees, and spin for the rest.
//
// Two ways to sleep, and the one that wakes closer to its time is taken, by
// trial sleeps of each at start: a waitable
// timer, high-resolution where Windows has one (Windows 10 1803 on, tens of
// microseconds late), and ntdll's NtDelayExecution, which sleeps in 100 ns
// units at the timer period (1 ms, set here). Wine's waitable timers wake on
// whole milliseconds, 0.1 to 1.1 ms late; its NtDelayExecution within 0.1 ms.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
constexpr int64_t MARGIN_SLACK_NS = 50'000;
constexpr int64_t MARGIN_MAX_NS = 2'000'000;
constexpr int64_t TRIAL_NS = 300'000; // each trial sleep

enum class Sleeper : uint8_t { NONE, TIMER, DELAY };
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, LARGE_INTEGER* interval);

HANDLE timer;                    // null when Windows gave none
DelayExecution delay_execution;  // null when ntdll has none
Sleeper sleeper = Sleeper::NONE; // until the trials have chosen
bool period_set;                 // timeBeginPeriod(1) is in force

// Sleeps about ticks of the counter, never more than asked but for the
// wake-up; false when that way cannot sleep.
bool sleep_for(Sleeper way, int64_t ticks)
{
    // Relative, in 100 ns units, rounded down.
    LARGE_INTEGER due;
    due.QuadPart = -(ticks / counter_frequency * 10'000'000 +
                     ticks % counter_frequency * 10'000'000 / counter_frequency);
    if (due.QuadPart >= 0)
        return true;
    switch (way) {
    case Sleeper::TIMER:
        return timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
               WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    case Sleeper::DELAY:
        return delay_execution != nullptr && delay_execution(FALSE, &due) == 0;
    case Sleeper::NONE:
        break;
    }
    return false;
}

// The pacer's sleep: until about wake; false when the way in use cannot
// sleep, which is then given up.
bool sleep_until(int64_t wake)
{
    const int64_t ahead = wake - counter_now();
    if (ahead <= 0)
        return true;
    if (!sleep_for(sleeper, ahead)) {
        sleeper = Sleeper::NONE;
        return false;
    }
    return true;
}

// Trial sleeps of each way, in turn; the one whose best trial woke least
// late is kept. Two each, so that one wake-up delayed by a busy machine
// does not decide.
void choose_sleeper()
{
    const int64_t trial = counter_ticks(TRIAL_NS);
    Sleeper best = Sleeper::NONE;
    int64_t best_late = 0;
    for (Sleeper way : {Sleeper::TIMER, Sleeper::DELAY, Sleeper::TIMER, Sleeper::DELAY}) {
        const int64_t wake = counter_now() + trial;
        if (!sleep_for(way, trial))
            continue;
        const int64_t lateness = counter_now() - wake;
        if (best == Sleeper::NONE || lateness < best_late) {
            best = way;
            best_late = lateness;
        }
    }
    sleeper = best;
    if (best != Sleeper::NONE)
        pacer.note_lateness(best_late);
}

void start_timer()
{
    pacer.set_margin(counter_ticks(MARGIN_SLACK_NS), counter_ticks(MARGIN_MAX_NS));
    // The default timer period is 15.6 ms, too coarse for a pause of a few
    // milliseconds; a high-resolution timer needs none.
    period_set = timeBeginPeriod(1) == TIMERR_NOERROR;
    timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                   TIMER_ALL_ACCESS);
    if (timer == nullptr)
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    // Through void (*)(), the generic function pointer, which any other
    // converts to and from without a warning.
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll"))
        delay_execution = reinterpret_cast<DelayExecution>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtDelayExecution")));
    choose_sleeper();
}

// A standard stream that was closed at start has no handle, or one that is
// not valid: its text goes nowhere, as into /dev/null on Linux. Unlike a
// closed descriptor there, no other handle can take its place.
bool write_standard(DWORD stream, const char* bytes, size_t size)
{
    HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    return write_all(handle, bytes, size) || GetLastError() == ERROR_INVALID_HANDLE;
}

// The name the program was started as, without folder and ".exe". The
// buffer grows until the whole path fits: a folder may be deeper than
// MAX_PATH.
std::string program_name()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return "loader";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        path.erase(0, slash + 1);
    if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".exe") == 0)
        path.resize(path.size() - 4);
    return path.empty() ? "loader" : utf8_of(path.data(), path.size());
}

// The current folder in UTF-8, whatever its letters (the ANSI call gives
// ? for those outside the code page) and however deep.
std::string current_folder()
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (n == 0)
            return "the current folder";
        if (n < folder.size())
            return utf8_of(folder.data(), n);
        folder.resize(n); // n counts the terminating null then
    }
}

// What the line and the console do, the program's thread does under
// line_lock, which Ctrl-C's handler takes before it lets the line go.
CRITICAL_SECTION line_lock;
int line_depth;           // the program's thread's takes of line_lock
volatile LONG event_came; // the program's thread takes the lock no more

void report(const char* what, const char* reason)
{
    const Held held;
    const std::string message = program_name() + ": " + what + ": " + reason + "\r\n";
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        write_text(handle, message);
}

// The report lines are what the user has to go on: one that is lost makes
// the run a failure, though the line has carried all it should.
void write_console(const char* bytes, size_t size)
{
    const Held held;
    flush_handed_line();
    if (console_failed || write_standard(STD_OUTPUT_HANDLE, bytes, size))
        return;
    console_failed = true;
    warn("standard output", system_reason("write failed", GetLastError()).c_str());
}

// Ctrl-C, Ctrl-Break and closing the window end the run as signals do on
// Linux. The handler runs on a thread of its own while the program's thread
// goes on: that thread does everything with the line and the console under
// line_lock, and once an event has come it stops at its next take of the
// lock. The handler takes the lock, writes out what the capture keeps or
// drops what the port queues, and ends the process with the status the
// system's own handler gives. It never waits on the program's thread beyond
// the lock (a thread held still inside the loader or the heap would keep
// the process from ending), and TerminateProcess takes neither.
constexpr DWORD RELEASE_LIMIT_MS = 2000; // within the 5 s a closed window is given
CRITICAL_SECTION ending;                 // entered once, never left: a second event waits
std::string interrupted;                 // made at start: the handler does not format
std::wstring interrupted_wide;

void tell_interrupted()
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode;
    DWORD n;
    if (GetConsoleMode(handle, &mode))
        WriteConsoleW(handle, interrupted_wide.data(), static_cast<DWORD>(interrupted_wide.size()),
                      &n, nullptr);
    else
        WriteFile(handle, interrupted.data(), static_cast<DWORD>(interrupted.size()), &n, nullptr);
}

BOOL WINAPI on_console_event(DWORD event)
{
    EnterCriticalSection(&ending);
    InterlockedExchange(&event_came, 1);
    // A write that hangs is given up: the system closes the port.
    const ULONGLONG limit = GetTickCount64() + RELEASE_LIMIT_MS;
    bool held = false;
    while (!(held = TryEnterCriticalSection(&line_lock)) && GetTickCount64() < limit)
        Sleep(1);
    if (held) {
        release_handed_line();
        // The board was left inside a file, and would take the next run as
        // the rest of it. A closed window has nobody to read it.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            tell_interrupted();
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void take_console_events()
{
    InitializeCriticalSection(&line_lock);
    InitializeCriticalSection(&ending);
    interrupted = program_name() + ": interrupted: reset the board before the next run\r\n";
    interrupted_wide = wide_of(interrupted);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace

void hold_line()
{
    if (line_depth == 0) {
        // Once an event has come the handler ends the process: this thread
        // waits for that.
        while (event_came)
            Sleep(INFINITE);
        EnterCriticalSection(&line_lock);
        if (event_came) {
            LeaveCriticalSection(&line_lock);
            Sleep(INFINITE);
        }
    }
    ++line_depth;
}

void let_line_go()
{
    if (--line_depth == 0)
        LeaveCriticalSection(&line_lock);
}

// In counter ticks; the margin is set once the counter's frequency is known.
constinit Pacer pacer({counter_now, sleep_until}, 0, 0);

void wait_until(int64_t deadline)
{
    pacer.wait_until(deadline);
}

void note_input_found()
{
    input_found = true;
}

void hand_over_line_cleanup(void (*flush)(), void (*release)())
{
    flush_handed_line = flush;
    release_handed_line = release;
}

void nap(int64_t ns)
{
    if (!sleep_for(sleeper, counter_ticks(ns)))
        Sleep(0);
}

void fail(const char* what, const char* reason)
{
    report(what, reason);
    ExitProcess(1);
}

void warn(const char* what, const char* reason)
{
    report(what, reason);
    exit_status = 1;
}

int64_t counter_now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t counter_ticks(int64_t ns)
{
    // Rounded up: a wait is never shorter than asked.
    constexpr int64_t NS_PER_S = 1'000'000'000;
    return ns / NS_PER_S * counter_frequency +
           (ns % NS_PER_S * counter_frequency + NS_PER_S - 1) / NS_PER_S;
}

void start_program()
{
    // No message box for a drive that is not ready: an error to report.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counter_frequency = frequency.QuadPart;
    take_console_events();
    start_timer();
    // Run as before, but not in silence, as on Linux.
    if (__argc > 1) {
        const std::string name = program_name();
        report("arguments", (name + " takes no arguments and ignores them (README.txt says what "
                                    "it does)")
                                .c_str());
    }
}

int end_program()
{
    flush_handed_line();
    // As on Linux; Windows allows no control character in a folder's name.
    if (!input_found) {
        report("nothing to send", nothing_sent_reason(program_name(), current_folder()).c_str());
        exit_status = 1;
    }
    if (period_set)
        timeEndPeriod(1);
    return exit_status;
}

void write_string(const char* text)
{
    write_console(text, strlen(text));
}

void write_char(char c)
{
    if (c == '\r')
        write_console("\r\n", 2);
    else
        write_console(&c, 1);
}

void pause_loop(uint16_t count)
{
    // A loop count has no fixed duration on this machine: the performance
    // counter sets the pause, which is never shorter than count ticks. It
    // starts once the byte before has left the wire (read_line_status has
    // said when), so that the byte's wait and the pause are one deadline
    // and one sleep.
    if constexpr (PAUSE_TICK_NS == 0)
        return;
    pacer.pause(counter_ticks(int64_t{count} * int64_t{PAUSE_TICK_NS}));
}
