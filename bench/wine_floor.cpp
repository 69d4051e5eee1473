// What Wine itself allows a paced Windows program, for scripts/bench.sh: on
// COM1 at 9600 8N1, each byte is written, its queue seen empty, and the
// next one follows NS_PER_BYTE (character time + pause) from then, by a
// spin on the performance counter that no sleep can make late. The
// programs keep the same rule with a sleep for most of the wait.
//
//   wine_floor.exe BYTES NS_PER_BYTE
//
// Built by the bench with mingw-w64 and run under Wine, as the programs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace {

int64_t counter_now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int fail(const char* doing)
{
    std::fprintf(stderr, "wine_floor: %s: error %lu\n", doing, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const long bytes = std::atol(argv[1]);
    const int64_t ns_per_byte = std::atoll(argv[2]);
    HANDLE line = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (line == INVALID_HANDLE_VALUE)
        return fail("cannot open COM1");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(line, &dcb))
        return fail("cannot read line settings");
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(line, &dcb))
        return fail("cannot set line settings");
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const int64_t per_byte = (ns_per_byte * frequency.QuadPart + 999'999'999) / 1'000'000'000;
    int64_t next = counter_now();
    for (long i = 0; i < bytes; ++i) {
        while (counter_now() < next) {
        }
        const char byte = 0x55;
        DWORD n = 0;
        if (!WriteFile(line, &byte, 1, &n, nullptr) || n != 1)
            return fail("write failed");
        if (!FlushFileBuffers(line))
            return fail("flush failed");
        for (;;) {
            DWORD errors;
            COMSTAT status;
            if (!ClearCommError(line, &errors, &status))
                return fail("cannot read the queue");
            if (status.cbOutQue == 0)
                break;
        }
        next = counter_now() + per_byte;
    }
    while (counter_now() < next) {
    }
    CloseHandle(line);
    return 0;
}
