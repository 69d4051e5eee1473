// For the Wine rows: the platform of capture/loadusr1 with its thread kept
// busy in the calls that take the loader's and the process's locks (the
// program's own path, as for an error line; the current folder, as for the
// nothing-to-send line; a file's open), a capture of counted bytes going
// out between them, until a console event ends the run. The capture holds
// 32-bit counts from 0, least significant byte first: one that ends short
// of a count, or skips or repeats one, shows a byte lost or sent twice.
#include <cstdint>
#include <windows.h>

#include "core/platform.hpp"

int main()
{
    constexpr uint8_t BIOS_9600_8N1 = 0xE3;
    start_program();
    init_port(0, 0x3F8, BIOS_9600_8N1);
    for (uint32_t count = 0;; ++count) {
        for (int shift = 0; shift < 32; shift += 8)
            write_transmit_register(0x3F8, static_cast<uint8_t>(count >> shift));
        // Mostly inside the locks, so that an event finds them held.
        for (int i = 0; i < 1000; ++i) {
            wchar_t path[MAX_PATH];
            GetModuleFileNameW(nullptr, path, MAX_PATH);
        }
        for (int i = 0; i < 200; ++i) {
            char folder[MAX_PATH];
            GetCurrentDirectoryA(MAX_PATH, folder);
        }
        HANDLE file = CreateFileA("temp1.s19", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
}
