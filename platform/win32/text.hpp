// Messages on Windows, shared by the programs and linemon.exe: kept as
// UTF-8, they go to a console as UTF-16, whatever code page it shows, and
// to a file or pipe as UTF-8. What the programs report of a download (the
// "sent..." lines) is not text of this kind: it goes out byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <windows.h>

// UTF-16 from the system, as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(const wchar_t* text, size_t size);
// UTF-8 as UTF-16 for the system; an invalid byte becomes U+FFFD.
std::wstring wide_of(const std::string& text);

// Writes bytes whole to handle, as they are. False when a write fails, with
// GetLastError saying why (ERROR_WRITE_FAULT for one that takes nothing).
bool write_all(HANDLE handle, const char* bytes, size_t size);

// Writes text whole to handle: through WriteConsoleW to a console, else as
// its UTF-8 bytes. False when a write fails, with GetLastError saying why.
bool write_text(HANDLE handle, const std::string& text);
