// Program start and end, the console, error reports and the pause loop.
#include <cstdint>
#include <cstring>
#include <string>
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace {

int exit_status;
bool console_failed;       // told once; the rest of the console is dropped
int64_t counter_frequency; // ticks per second
bool fine_sleep;           // Sleep resolves to about a millisecond

// Sleep(1) takes one to two timer periods; leave that much to the spin so a
// pause never ends late by a sleep that overshot.
constexpr int64_t SLEEP_MARGIN_NS = 2'000'000;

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

// The name the program was started as, without folder and ".exe".
std::string program_name()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, n < sizeof path ? n : 0);
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name.empty() ? "loader" : name;
}

void report(const char* what, const char* reason)
{
    std::string message = program_name() + ": " + what + ": " + reason + "\r\n";
    write_standard(STD_ERROR_HANDLE, message.data(), message.size());
}

// Waits until the counter reaches deadline, sleeping where the timer can.
void wait_until(int64_t deadline)
{
    if (fine_sleep) {
        // Whole milliseconds only, and never into the last SLEEP_MARGIN_NS.
        const int64_t margin = counter_ticks(SLEEP_MARGIN_NS);
        const int64_t per_ms = counter_ticks(1'000'000);
        for (;;) {
            const int64_t ms = (deadline - counter_now() - margin) / per_ms;
            if (ms <= 0)
                break;
            Sleep(static_cast<DWORD>(ms));
        }
    }
    while (counter_now() < deadline) {
    }
}

// The report lines are what the user has to go on: one that is lost makes
// the run a failure, though the line has carried all it should.
void write_console(const char* bytes, size_t size)
{
    flush_line();
    if (console_failed || write_standard(STD_OUTPUT_HANDLE, bytes, size))
        return;
    console_failed = true;
    warn("standard output", system_reason("write failed", GetLastError()).c_str());
}

} // namespace

bool write_all(HANDLE handle, const char* bytes, size_t size)
{
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(size), &n, nullptr))
            return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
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

std::string system_reason(const char* doing, DWORD error)
{
    char text[512];
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // The system's messages end in a full stop and a line end.
    while (n > 0 &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    std::string reason = std::string(doing) + ": ";
    if (n > 0)
        reason += std::string(text, n) + " ";
    return reason + "(error " + std::to_string(error) + ")";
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
    // The default timer period is 15.6 ms, too coarse to sleep in a pause
    // of a few milliseconds; with a period of 1 ms the sleep can take the
    // bulk of a long pause and the spin the rest.
    fine_sleep = timeBeginPeriod(1) == TIMERR_NOERROR;
}

int end_program()
{
    flush_line();
    if (fine_sleep)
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
    // counter sets the pause, which is never shorter than count ticks.
    if constexpr (PAUSE_TICK_NS == 0)
        return;
    wait_until(counter_now() + counter_ticks(int64_t{count} * int64_t{PAUSE_TICK_NS}));
}
