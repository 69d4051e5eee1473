// The serial line on Windows: a communications port, opened with no sharing
// and set from the BIOS parameter byte. A device that is not a port (a file,
// NUL, a pipe) takes the raw stream: a capture.
#include <cstdint>
#include <cstring>
#include <string>
#include <windows.h>

#include "core/platform.hpp"
#include "platform/common/capture.hpp"
#include "platform/common/input_files.hpp"
#include "platform/common/line_settings.hpp"
#include "platform/win32/line_setup.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/win32.hpp"

namespace {

const char* const DEVICES[] = {SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE};

const char* device = "";
HANDLE line = INVALID_HANDLE_VALUE;
bool is_port;

// Windows tells nothing reliable of the UART's shift register: the
// transmitter-empty event differs from driver to driver, and Wine reports
// none. What is known is the driver's queue: serial.sys completes a write
// once the byte is in the UART, a USB adapter's driver once it holds it and
// drains it on a flush, and Wine hands it to the system at once. After that
// the byte takes at most one character time to leave, at the line's settings.
int64_t character_ns; // start bit, data bits, parity, stop bits
bool byte_in_flight;  // written since the queue was last seen empty

// A port that takes no more (a Bluetooth port with nobody connected, an
// adapter held by flow control of its own) ends the run, as on Linux: a
// write is given WAIT_LIMIT_MS by the port's write timeout, and the queue as
// long to empty. A flush waits for the writes before it, so the timeout
// bounds it too.
constexpr DWORD WAIT_LIMIT_MS = 5000;
constexpr int64_t QUEUE_POLL_NS = 100'000; // how often the queue is asked while it drains

[[noreturn]] void fail_not_emptied()
{
    // Nothing left for the close to wait on: the run has failed.
    PurgeComm(line, PURGE_TXABORT | PURGE_TXCLEAR);
    static_assert(WAIT_LIMIT_MS == 5000);
    fail(device, "the transmitter has not emptied for 5 s");
}

void write_line(const char* bytes, size_t size);

// A port gets one write per byte, and so does a capture when there are
// pauses, so that a run cut short leaves all it has paced. Without pauses a
// capture is written in blocks. Everything done with the line is done
// holding it (hold_line), so that Ctrl-C's handler finds a block either
// still kept or written, and each byte of the capture goes out once.
constinit Capture capture(write_line, hold_line, let_line_go);

[[noreturn]] void fail_system(const char* doing, DWORD error = GetLastError())
{
    fail(device, system_reason(doing, error).c_str());
}

// The open is where another program's hold on the port shows; the port is
// fixed in the program, so for a missing one the user's fix is the
// adapter's number, which Device Manager shows and can change.
[[noreturn]] void fail_open(DWORD error, bool com)
{
    std::string reason = system_reason("cannot open serial device", error);
    if (com && error == ERROR_ACCESS_DENIED)
        reason += " (is another program using the port?)";
    if (com && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        reason +=
            std::string(" (Device Manager lists the COM ports; this build opens ") + device + ")";
    fail(device, reason.c_str());
}

// Once open, the port is ours alone: a write that fails, whatever the error
// (some USB drivers give "Access is denied"), is an adapter that went away.
[[noreturn]] void fail_port_write(DWORD error = GetLastError())
{
    const std::string reason = system_reason("write failed", error) +
                               " (the adapter went away: plug it in again and reset the board)";
    fail(device, reason.c_str());
}

void write_line(const char* bytes, size_t size)
{
    const Held held;
    if (!write_all(line, bytes, size))
        fail_system("write failed");
}

// COM1 to COM255, which Windows opens only as \\.\COMn from COM10 on.
bool is_com_name(const char* name)
{
    if (_strnicmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9')
        return false;
    size_t digits = strspn(name + 3, "0123456789");
    return digits <= 3 && name[3 + digits] == '\0';
}

// Sets the port raw at the settings of the BIOS parameter byte and checks
// what took: a driver may keep what it cannot do.
void set_line(uint8_t params, DCB& dcb)
{
    if (!set_raw_line(line, params, dcb))
        fail_system("cannot set line settings");
    // Check the parts that matter.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(line, &now))
        fail_system("cannot read line settings");
    if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
        now.StopBits != dcb.StopBits || now.fOutxCtsFlow || now.fOutxDsrFlow || now.fOutX ||
        now.fDtrControl == DTR_CONTROL_HANDSHAKE || now.fRtsControl == RTS_CONTROL_HANDSHAKE ||
        now.fRtsControl == RTS_CONTROL_TOGGLE)
        fail(device, "the port does not take the line settings");
    // Writes wait as long as the byte takes, up to the limit; the timeouts
    // left by another program would end a write early or never.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = WAIT_LIMIT_MS;
    if (!SetCommTimeouts(line, &timeouts))
        fail_system("cannot set write timeouts");
    DWORD errors;
    ClearCommError(line, &errors, nullptr);
    character_ns = character_time_ns(bios_line_settings(params));
}

// name, when the download would open it as this capture file. It opens each
// name as it is, in the current folder, and so does this; a link or a
// second name of the file has the same file index.
std::string opened_as_capture(const char* name, HANDLE capture_file)
{
    // Asking for no access opens a file even while the capture holds it.
    HANDLE input = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return "";
    bool same = same_file(capture_file, input);
    CloseHandle(input);
    return same ? name : "";
}

void flush_line()
{
    const Held held;
    capture.flush();
}

void write_quietly(const char* bytes, size_t size)
{
    write_all(line, bytes, size);
}

// For Ctrl-C and the like, holding the line, which the program's thread
// then takes no more. What the port still queues is dropped: the board is
// reset after such a run anyway.
void release_line()
{
    if (line == INVALID_HANDLE_VALUE)
        return;
    if (is_port)
        PurgeComm(line, PURGE_TXABORT | PURGE_TXCLEAR);
    else
        capture.flush_with(write_quietly);
    CloseHandle(line);
    line = INVALID_HANDLE_VALUE;
}

} // namespace

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

void init_port(uint8_t bios_port, uint16_t, uint8_t params)
{
    if (bios_port >= sizeof DEVICES / sizeof DEVICES[0])
        fail("serial port", "no device for this port");
    device = DEVICES[bios_port];
    hand_over_line_cleanup(flush_line, release_line);
    const Held held;
    const bool com = is_com_name(device);
    const std::string path = com ? std::string("\\\\.\\") + device : device;
    // Read access too: without it the port's settings cannot be read or set.
    // No sharing, so that a second program cannot open the line; and never
    // created, so that a missing port does not become a file.
    line = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (line == INVALID_HANDLE_VALUE)
        fail_open(GetLastError(), com);
    const DWORD type = GetFileType(line);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (type == FILE_TYPE_CHAR && GetCommState(line, &dcb)) {
        is_port = true;
        set_line(params, dcb);
        return;
    }
    // A port named COMn must be one; anything else is a capture.
    if (com && type == FILE_TYPE_CHAR)
        fail_system("cannot read line settings");
    if (com)
        fail(device, "this is not a serial port");
    if (type == FILE_TYPE_DISK) {
        // The capture path is relative to the folder of the input files.
        const std::string input =
            input_file_that_is([](const char* name) { return opened_as_capture(name, line); });
        if (!input.empty())
            fail(device, ("serial device is the input file " + input).c_str());
        if (!SetEndOfFile(line))
            fail_system("cannot truncate capture file");
    }
    capture.set_buffered(PAUSE_TICK_NS == 0);
}

uint8_t read_line_status(uint16_t)
{
    if (!is_port)
        return LINE_IDLE;
    if (byte_in_flight) {
        byte_in_flight = false;
        const int64_t limit = counter_now() + counter_ticks(int64_t{WAIT_LIMIT_MS} * 1'000'000);
        hold_line();
        if (!FlushFileBuffers(line))
            fail_port_write();
        for (;;) {
            DWORD errors;
            COMSTAT status;
            if (!ClearCommError(line, &errors, &status))
                fail_port_write();
            if (status.cbOutQue == 0)
                break;
            if (counter_now() >= limit)
                fail_not_emptied();
            let_line_go();
            nap(QUEUE_POLL_NS);
            hold_line();
        }
        let_line_go();
        // With a pause to follow, the pause counts from there; without one,
        // the character time is waited here.
        const int64_t free = counter_now() + counter_ticks(character_ns);
        pacer.line_free_at(free);
        if constexpr (PAUSE_TICK_NS == 0)
            wait_until(free);
    }
    return LINE_IDLE;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    const Held held;
    if (!is_port) {
        capture.put(static_cast<char>(value));
        return;
    }
    const char byte = static_cast<char>(value);
    DWORD n = 0;
    const bool written = WriteFile(line, &byte, 1, &n, nullptr);
    if (!written) {
        const DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT)
            fail_not_emptied();
        fail_port_write(error);
    }
    // The write timeout ran out with the byte not taken.
    if (n == 0)
        fail_not_emptied();
    byte_in_flight = true;
}
