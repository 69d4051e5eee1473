// For the Wine rows, in the place of a system command (icacls.exe): appends
// its command line, in UTF-8, as one line to C:\commands.txt, and exits
// with the status RECORD_STATUS gives (0 without it), so that a row can
// check what the setup program runs, and what it does when that fails.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

int main()
{
    const wchar_t* line = GetCommandLineW();
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    if (FILE* log = fopen("C:\\commands.txt", "ab")) {
        fprintf(log, "%s\r\n", text.c_str());
        fclose(log);
    }
    const char* status = getenv("RECORD_STATUS");
    return status ? atoi(status) : 0;
}
