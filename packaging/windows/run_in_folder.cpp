// What File Explorer's "s19load" menu runs:
//   run_in_folder PROGRAM "FOLDER"
// runs PROGRAM (loadall1, loadall2, loadusr1 or loadusr2, from this
// program's own folder) with FOLDER as its current folder, in the console
// window Explorer opened for us, and keeps that window open after the report
// until a key is pressed, so that the report can be read. No shell comes in
// between: a folder name with '&' or '%' reaches the program as it is, and a
// network folder (\\server\share\board), which cmd cannot make current, works
// too. The exit status is the program's (1 when it could not be started),
// and the window says in words how it ended.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

const wchar_t* const PROGRAMS[] = {L"loadall1", L"loadall2", L"loadusr1", L"loadusr2"};

// A console gets UTF-16; a file or pipe gets UTF-8.
void say(const std::wstring& text)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD n = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

std::wstring reason(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = size ? std::wstring(text, size) : L"error";
    LocalFree(text);
    while (!out.empty() &&
           (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ' || out.back() == L'.'))
        out.pop_back();
    return out + L" (error " + std::to_wstring(error) + L")";
}

// This program's own folder, with its closing backslash; the name may be
// longer than MAX_PATH.
std::wstring own_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L"";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The command line split by hand: Explorer puts the folder in quotes, and a
// drive's top folder ("C:\") ends in a backslash that the usual rules would
// take as escaping the closing quote. A file name cannot hold a quote.
bool parse(const wchar_t* line, std::wstring& program, std::wstring& folder)
{
    auto skip_blanks = [&] {
        while (*line == L' ' || *line == L'\t')
            ++line;
    };
    auto token = [&] {
        std::wstring out;
        skip_blanks();
        if (*line == L'"') {
            ++line;
            while (*line && *line != L'"')
                out += *line++;
            if (*line)
                ++line;
        } else {
            while (*line && *line != L' ' && *line != L'\t')
                out += *line++;
        }
        return out;
    };
    token(); // our own name
    program = token();
    folder = token();
    skip_blanks();
    return !program.empty() && !folder.empty() && *line == L'\0';
}

// Ctrl-C goes to the program, which ends its run; the window stays to show
// what it said.
BOOL WINAPI keep_window(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void wait_for_key()
{
    say(L"\r\nPress any key to close this window.\r\n");
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    DWORD n = 0;
    if (!GetConsoleMode(in, &mode)) {
        char byte;
        ReadFile(in, &byte, 1, &n, nullptr);
        return;
    }
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record;
    while (ReadConsoleInputW(in, &record, 1, &n) && n == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

// Windows makes a program's current folder at most MAX_PATH characters
// long, its closing backslash and the terminating null included.
constexpr size_t FOLDER_LIMIT = MAX_PATH - 2;

// How the program ended, for the window; empty when all went well.
std::wstring how_it_ended(const std::wstring& program, DWORD status)
{
    if (status == 0)
        return L"";
    if (status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT))
        return program + L" was interrupted: reset the board before the next run.";
    // A status of Windows' own (0xC0000005 and the like): the program
    // itself went wrong.
    if (status >= 0xC0000000) {
        wchar_t hex[11];
        swprintf(hex, sizeof hex / sizeof hex[0], L"0x%08lX", static_cast<unsigned long>(status));
        return program + L" ended abnormally (Windows status " + hex +
               L"): reset the board and run it again.";
    }
    return program + L" ended with status " + std::to_wstring(status) + L".";
}

DWORD run(const std::wstring& program, const std::wstring& folder)
{
    bool known = false;
    for (const wchar_t* name : PROGRAMS)
        known = known || program == name;
    if (!known) {
        say(L"run_in_folder: " + program + L" is not one of the s19load programs\r\n");
        return 1;
    }
    // Told before the folder is looked at: a longer name fails there too, less clearly.
    if (folder.size() > FOLDER_LIMIT) {
        const std::wstring size = std::to_wstring(folder.size());
        const std::wstring limit = std::to_wstring(FOLDER_LIMIT);
        say(program + L": the folder " + folder + L" is too deep (" + size +
            L" characters; Windows runs a program in a folder of at most " + limit +
            L"): move the board's files to a folder with a shorter path\r\n");
        return 1;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD error =
            attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
        say(program + L": cannot open the folder " + folder + L": " + reason(error) + L"\r\n");
        return 1;
    }
    const std::wstring exe = own_folder() + program + L".exe";
    std::wstring command = L"\"" + exe + L"\"";
    say(program + L" in " + folder + L"\r\n\r\n");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.c_str(), &startup, &child)) {
        say(program + L": cannot start " + exe + L": " + reason(GetLastError()) + L"\r\n");
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    const std::wstring ended = how_it_ended(program, status);
    if (!ended.empty())
        say(L"\r\n" + ended + L"\r\n");
    return status;
}

} // namespace

int wmain()
{
    std::wstring program;
    std::wstring folder;
    if (!parse(GetCommandLineW(), program, folder)) {
        say(L"usage: run_in_folder PROGRAM \"FOLDER\"\r\n");
        return 2;
    }
    SetConsoleTitleW((program + L" - " + folder).c_str());
    SetConsoleCtrlHandler(keep_window, TRUE);
    const DWORD status = run(program, folder);
    wait_for_key();
    return static_cast<int>(status);
}
