// linemon's line on Windows: a communications port set to 9600 8N1 and read
// with timeouts, a capture file or pipe, or standard input; Ctrl-C. There
// are no pseudo-terminals to play the target with.
#include "line.hpp"

#include <algorithm>
#include <string>
#include <windows.h>

#include "console.hpp"
#include "core/transmitter.hpp"
#include "platform/common/printable.hpp"
#include "platform/win32/line_setup.hpp"
#include "platform/win32/text.hpp"

namespace {

constexpr DWORD SLICE_MS = 50; // the longest wait before Ctrl-C is looked at
// Within the 5 s the system gives a closed window before it ends the process.
constexpr DWORD CLOSE_WAIT_MS = 4000;

volatile LONG stop_requested;
HANDLE reception_ended; // set once the closing line and the images are out

// Ctrl-C, Ctrl-Break and closing the console stop the reception: the summary
// follows. The handler runs on a thread of its own; the waits are sliced. A
// closed window (or a logoff, a shutdown) ends the process once the handler
// returns: it returns once the main loop has written all it has.
BOOL WINAPI on_stop(DWORD event)
{
    InterlockedExchange(&stop_requested, 1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && reception_ended)
        WaitForSingleObject(reception_ended, CLOSE_WAIT_MS);
    return TRUE;
}

void take_stop_events()
{
    reception_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_stop, TRUE);
}

HANDLE handle_of(const Line& line)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(line.handle));
}

bool fail(const std::string& what, const std::string& reason)
{
    print_to(stderr, "linemon: %s: %s\n", printable(what).c_str(), printable(reason).c_str());
    return false;
}

// COM1 to COM255, which Windows opens only as \\.\COMn from COM10 on.
bool is_com_name(const std::string& name)
{
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 || name[3] < '1' || name[3] > '9')
        return false;
    size_t digits = strspn(name.c_str() + 3, "0123456789");
    return digits <= 3 && name.size() == 3 + digits;
}

bool set_port(HANDLE port)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        return false;
    return set_raw_line(port, LINE_PARAMS, dcb);
}

ReadResult read_port(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got)
{
    HANDLE port = handle_of(line);
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD slice = SLICE_MS;
        if (timeout_ms >= 0) {
            ULONGLONG spent = GetTickCount64() - start;
            if (spent >= static_cast<ULONGLONG>(timeout_ms))
                return ReadResult::TIMEOUT;
            slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, timeout_ms - spent));
        }
        // Returns with the first bytes that come, or after the slice.
        COMMTIMEOUTS t = {};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = slice;
        DWORD n = 0;
        if (!SetCommTimeouts(port, &t) ||
            !ReadFile(port, buffer, static_cast<DWORD>(size), &n, nullptr)) {
            fail(line.name, system_reason("read failed", GetLastError()));
            return ReadResult::FAILED;
        }
        if (stop_requested)
            return ReadResult::INTERRUPTED;
        if (n > 0) {
            got = n;
            return ReadResult::DATA;
        }
    }
}

// A pipe has no timeouts: what it holds is looked at in slices.
ReadResult read_pipe(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got)
{
    HANDLE pipe = handle_of(line);
    ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD ready = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr))
            break; // its writer is gone, or it is no pipe: the read says which
        if (ready > 0)
            break;
        if (timeout_ms >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeout_ms))
            return ReadResult::TIMEOUT;
        Sleep(5);
        if (stop_requested)
            return ReadResult::INTERRUPTED;
    }
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return ReadResult::END;
        fail(line.name, system_reason("read failed", error));
        return ReadResult::FAILED;
    }
    got = n;
    return n == 0 ? ReadResult::END : ReadResult::DATA;
}

bool is_directory(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

const bool PTY_AVAILABLE = false;

bool open_device(const std::string& path, Line& line)
{
    take_stop_events();
    line.name = path;
    if (is_directory(path))
        return fail(path, "a directory, not a device or capture file");
    bool com = is_com_name(path);
    std::string name = com ? "\\\\.\\" + path : path;
    // A port is never shared; a capture may be read while it is written.
    HANDLE h = CreateFileW(wide_of(name).c_str(), GENERIC_READ | (com ? GENERIC_WRITE : 0),
                           com ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        std::string reason = system_reason("cannot open", error);
        if (com && error == ERROR_ACCESS_DENIED)
            reason += " (is another program using the port?)";
        else if (com && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            reason += " (Device Manager lists the COM ports)";
        return fail(path, reason);
    }
    line.handle = reinterpret_cast<intptr_t>(h);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb))
        return true; // a capture, or a device that is no port: read as it is
    line.is_port = true;
    if (!set_port(h))
        return fail(path, system_reason("cannot set the line", GetLastError()));
    // Whatever came before we listened is not part of this download.
    PurgeComm(h, PURGE_RXCLEAR);
    return true;
}

bool open_stdin(Line& line)
{
    take_stop_events();
    line.name = "standard input";
    line.handle = reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
    return true;
}

bool open_pty(const std::string&, Line& line)
{
    line.handle = -1;
    return fail("--pty", "there are no pseudo-terminals on Windows; receive from a COM port, "
                         "a capture file or standard input");
}

void close_line(Line& line)
{
    HANDLE h = handle_of(line);
    if (line.handle != -1 && h != GetStdHandle(STD_INPUT_HANDLE))
        CloseHandle(h);
    line.handle = -1;
}

// --serve goes with --pty, which is refused here.
bool await_next_sender(Line&)
{
    return false;
}

bool stopped()
{
    return stop_requested != 0;
}

ReadResult read_line(Line& line, unsigned char* buffer, size_t size, int timeout_ms, size_t& got)
{
    got = 0;
    if (stop_requested)
        return ReadResult::INTERRUPTED;
    if (line.is_port)
        return read_port(line, buffer, size, timeout_ms, got);
    HANDLE h = handle_of(line);
    if (GetFileType(h) == FILE_TYPE_PIPE)
        return read_pipe(line, buffer, size, timeout_ms, got);
    DWORD n = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        DWORD error = GetLastError();
        if (stop_requested)
            return ReadResult::INTERRUPTED;
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return ReadResult::END;
        fail(line.name, system_reason("read failed", error));
        return ReadResult::FAILED;
    }
    if (stop_requested)
        return ReadResult::INTERRUPTED;
    got = n;
    return n == 0 ? ReadResult::END : ReadResult::DATA;
}

void end_reception()
{
    if (reception_ended)
        SetEvent(reception_ended);
}
