#include "platform/win32/line_setup.hpp"

#include "platform/common/line_settings.hpp"
#include "platform/win32/text.hpp"

std::string system_reason(const char* doing, DWORD error)
{
    // Wide: the ANSI form would give the message in a code page of its own.
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                             sizeof text / sizeof text[0], nullptr);
    // The system's messages end in a full stop and a line end.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' ||
                     text[n - 1] == L'.'))
        --n;
    std::string reason = std::string(doing) + ": ";
    if (n > 0)
        reason += utf8_of(text, n) + " ";
    return reason + "(error " + std::to_string(error) + ")";
}

bool set_raw_line(HANDLE port, uint8_t params, DCB& dcb)
{
    const LineSettings settings = bios_line_settings(params);
    dcb.BaudRate = settings.bits_per_second;
    dcb.ByteSize = settings.data_bits;
    dcb.Parity = settings.parity == Parity::NONE   ? NOPARITY
                 : settings.parity == Parity::EVEN ? EVENPARITY
                                                   : ODDPARITY;
    dcb.StopBits = !settings.two_stop_bits ? ONESTOPBIT
                   : dcb.ByteSize == 5     ? ONE5STOPBITS
                                           : TWOSTOPBITS;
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
    return SetCommState(port, &dcb);
}
