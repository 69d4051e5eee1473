// The raw line set-up and the wording of system errors, shared by the
// Windows platform's line and by linemon: both take a port the same way.
// Opening, checking what took and reporting a failure stay with each of them.
#pragma once

#include <cstdint>
#include <string>
#include <windows.h>

// "doing: the system's message for error (error N)", in UTF-8.
std::string system_reason(const char* doing, DWORD error);

// Sets dcb, read from the port beforehand, to the settings of a BIOS
// parameter byte, binary with no flow control of any kind and DTR and RTS
// on, and hands it to the port. False when the port refuses, with
// GetLastError saying why.
bool set_raw_line(HANDLE port, uint8_t params, DCB& dcb);
