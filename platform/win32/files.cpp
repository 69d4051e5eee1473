// Input files: the current directory, names as given; Windows looks them up
// without regard to case. Regular files only: a directory or a device of
// that name counts as missing.
#include <cstdint>
#include <string>
#include <windows.h>

#include "core/platform.hpp"
#include "platform/win32/win32.hpp"

namespace {

// The download holds one file open at a time.
constexpr FileHandle ONLY_FILE = 0;
HANDLE open_handle;
std::string open_name; // for messages about the file being read

HANDLE open_regular(const char* name)
{
    // Others may go on reading or writing it, as on Linux.
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        SetLastError(ERROR_FILE_NOT_FOUND); // not a file of the download: missing
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

} // namespace

FileHandle open_file(const char* name)
{
    if (open_handle != nullptr)
        return NO_FILE;
    HANDLE file = open_regular(name);
    if (file == INVALID_HANDLE_VALUE) {
        // A file that is there but does not open (no permission, held by a
        // program that shares it with nobody) is a failure to tell, not a
        // missing file. A folder refuses the open too, and is missing.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(name);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return NO_FILE;
        note_input_found();
        warn(name, system_reason("cannot open", error).c_str());
        return UNREADABLE_FILE;
    }
    note_input_found();
    open_handle = file;
    open_name = name;
    return ONLY_FILE;
}

int16_t read_block(FileHandle, uint8_t* buffer, uint16_t size)
{
    DWORD n = 0;
    if (ReadFile(open_handle, buffer, size, &n, nullptr))
        return static_cast<int16_t>(n);
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF)
        return 0;
    warn(open_name.c_str(), system_reason("read failed", error).c_str());
    return READ_FAILED;
}

void close_file(FileHandle)
{
    CloseHandle(open_handle);
    open_handle = nullptr;
}
