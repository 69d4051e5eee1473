#include "platform/win32/text.hpp"

#include <climits>

namespace {

// The conversions take an int count; messages are far shorter.
int count_of(size_t size)
{
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

} // namespace

bool write_all(HANDLE handle, const char* bytes, size_t size)
{
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes, size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size), &n,
                       nullptr))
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

std::string utf8_of(const wchar_t* text, size_t size)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, count_of(size), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return "";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, count_of(size), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), count_of(text.size()), nullptr, 0);
    if (n <= 0)
        return L"";
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), count_of(text.size()), out.data(), n);
    return out;
}

bool write_text(HANDLE handle, const std::string& text)
{
    // A console would show the bytes in its own code page (the OEM one,
    // 866 on a Russian Windows), not as the UTF-8 they are.
    DWORD mode;
    if (!GetConsoleMode(handle, &mode))
        return write_all(handle, text.data(), text.size());
    const std::wstring wide = wide_of(text);
    const wchar_t* rest = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        DWORD n = 0;
        const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        if (!WriteConsoleW(handle, rest, chunk, &n, nullptr))
            return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        rest += n;
        left -= n;
    }
    return true;
}
