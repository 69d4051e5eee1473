// Text on Windows: the command line from its wide form, names opened as
// UTF-16, and UTF-16 to a console.
#include "console.hpp"

#include <io.h>
#include <windows.h>

#include "platform/win32/text.hpp"

// msvcrt's own split of the wide command line, as a wide start-up uses it.
struct StartInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              StartInfo* start_info);

namespace {

bool is_console(HANDLE handle)
{
    DWORD mode;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

} // namespace

const char END_OF_INPUT_KEYS[] = "Ctrl-Z and Enter";

bool stdin_is_terminal()
{
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool stderr_is_terminal()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(err))
        return false;
    // The progress line redraws itself with escape sequences: a console
    // that does not take them (before Windows 10, or its legacy console)
    // would show them raw, and gets no progress line.
    DWORD mode = 0;
    return GetConsoleMode(err, &mode) &&
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
           GetConsoleMode(err, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::vector<std::string> command_line(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartInfo start_info{};
    if (__wgetmainargs(&count, &wide, &environment, 0, &start_info) != 0 || count != argc)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8_of(wide[i], wcslen(wide[i])));
    return arguments;
}

std::filesystem::path path_of(const std::string& name)
{
    return std::filesystem::path(wide_of(name));
}

void write_text_to(FILE* stream, const std::string& text)
{
    // What the stream holds goes first, so that the order stays.
    fflush(stream);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && write_text(handle, text))
        return;
    // A file or a pipe, and a console that fails, which the stream then tells.
    fputs(text.c_str(), stream);
}

FILE* open_for_reading(const std::string& path)
{
    return _wfopen(path_of(path).c_str(), L"rb");
}
