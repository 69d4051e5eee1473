// The serial line on Windows: a communications port, opened with no sharing
// and set from the BIOS parameter byte. A device that is not a port (a file,
// NUL, a pipe) takes the raw stream: a capture.
#include <cstdint>
#include <cstring>
#include <string>
#include <windows.h>

#include "app/download.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace {

constexpr uint8_t LINE_IDLE = 0x60;     // holding and shift register empty
constexpr uint8_t HOLDING_EMPTY = 0x20; // the last byte is still being shifted out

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
int64_t character_ns;   // start bit, data bits, parity, stop bits
bool byte_in_flight;    // written since the queue was last seen empty
int64_t character_done; // counter value when the last byte has left

// A capture is written in blocks; a port gets one write per byte.
char capture[4096];
size_t captured;

[[noreturn]] void fail_system(const char* doing, DWORD error = GetLastError())
{
    std::string reason = system_reason(doing, error);
    if (is_port && error == ERROR_ACCESS_DENIED)
        reason += " (is another program using the port?)";
    // The port is fixed in the program: the user's fix is the adapter's
    // number, which Device Manager shows and can change.
    if (is_port && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        reason +=
            std::string(" (Device Manager lists the COM ports; this build opens ") + device + ")";
    fail(device, reason.c_str());
}

void write_all(const char* bytes, size_t size)
{
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(line, bytes, static_cast<DWORD>(size), &n, nullptr))
            fail_system("write failed");
        if (n == 0)
            fail(device, "write failed: the device took nothing");
        bytes += n;
        size -= n;
    }
}

// COM1 to COM255, which Windows opens only as \\.\COMn from COM10 on.
bool is_com_name(const char* name)
{
    if (_strnicmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9')
        return false;
    size_t digits = strspn(name + 3, "0123456789");
    return digits <= 3 && name[3 + digits] == '\0';
}

// The BIOS parameter byte: baud rate in bits 7-5, parity in 4-3 (01 odd,
// 11 even, else none), two stop bits when bit 2 is set (one and a half with
// 5 data bits), 5 to 8 data bits in 1-0. No flow control of any kind.
void set_line(uint8_t params, DCB& dcb)
{
    constexpr DWORD RATES[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    dcb.BaudRate = RATES[params >> 5];
    dcb.ByteSize = static_cast<BYTE>(5 + (params & 0x03));
    dcb.Parity = !(params & 0x08) ? NOPARITY : (params & 0x10) ? EVENPARITY : ODDPARITY;
    dcb.StopBits = !(params & 0x04) ? ONESTOPBIT : dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(line, &dcb))
        fail_system("cannot set line settings");
    // Check the parts that matter: a driver may keep what it cannot do.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(line, &now))
        fail_system("cannot read line settings");
    if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
        now.StopBits != dcb.StopBits || now.fOutxCtsFlow || now.fOutxDsrFlow || now.fOutX ||
        now.fDtrControl == DTR_CONTROL_HANDSHAKE || now.fRtsControl == RTS_CONTROL_HANDSHAKE ||
        now.fRtsControl == RTS_CONTROL_TOGGLE)
        fail(device, "the port does not take the line settings");
    // Writes wait as long as the byte takes; left from another program, a
    // write timeout would end a write early.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(line, &timeouts))
        fail_system("cannot set write timeouts");
    DWORD errors;
    ClearCommError(line, &errors, nullptr);
    int64_t bits = 1 + dcb.ByteSize + (dcb.fParity ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
    character_ns = (bits * 1'000'000'000 + dcb.BaudRate - 1) / dcb.BaudRate;
}

// The name of the input file that is this capture file, or nullptr. The
// download opens each name as it is, in the current folder, and so does
// this; a link or a second name of the file has the same file index.
const char* input_file_that_is(HANDLE capture_file)
{
    auto same_as = [capture_file](const char* name) {
        // Asking for no access opens a file even while the capture holds it.
        HANDLE input = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE)
            return false;
        bool same = same_file(capture_file, input);
        CloseHandle(input);
        return same;
    };
    if (WITH_LEAD_FILE && same_as(LEAD_FILE_NAME))
        return LEAD_FILE_NAME;
    for (const char* name : USER_FILE_NAMES) {
        if (same_as(name))
            return name;
    }
    return nullptr;
}

} // namespace

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

void flush_line()
{
    if (captured > 0) {
        size_t n = captured;
        captured = 0;
        write_all(capture, n);
    }
}

void init_port(uint8_t bios_port, uint8_t params)
{
    if (bios_port >= sizeof DEVICES / sizeof DEVICES[0])
        fail("serial port", "no device for this port");
    device = DEVICES[bios_port];
    const bool com = is_com_name(device);
    const std::string path = com ? std::string("\\\\.\\") + device : device;
    // Read access too: without it the port's settings cannot be read or set.
    // No sharing, so that a second program cannot open the line; and never
    // created, so that a missing port does not become a file.
    line = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        is_port = com;
        fail_system("cannot open serial device");
    }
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
        if (const char* input = input_file_that_is(line))
            fail(device, (std::string("serial device is the input file ") + input).c_str());
        if (!SetEndOfFile(line))
            fail_system("cannot truncate capture file");
    }
}

uint8_t read_line_status(uint16_t)
{
    if (!is_port)
        return LINE_IDLE;
    if (byte_in_flight) {
        byte_in_flight = false;
        if (!FlushFileBuffers(line))
            fail_system("write failed");
        for (;;) {
            DWORD errors;
            COMSTAT status;
            if (!ClearCommError(line, &errors, &status))
                fail_system("write failed");
            if (status.cbOutQue == 0)
                break;
        }
        character_done = counter_now() + counter_ticks(character_ns);
    }
    return counter_now() >= character_done ? LINE_IDLE : HOLDING_EMPTY;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    if (is_port) {
        char byte = static_cast<char>(value);
        write_all(&byte, 1);
        byte_in_flight = true;
        return;
    }
    if (captured == sizeof capture)
        flush_line();
    capture[captured++] = static_cast<char>(value);
}
