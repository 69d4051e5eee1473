// check's input files on Windows, whose file system ignores case already.
#include "check_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/win32/text.hpp"

namespace {

const char* kind_of(unsigned short mode)
{
    if ((mode & _S_IFMT) == _S_IFDIR)
        return "a directory";
    if ((mode & _S_IFMT) == _S_IFIFO)
        return "a FIFO";
    if ((mode & _S_IFMT) == _S_IFCHR)
        return "a character device";
    return "not a regular file";
}

bool is_directory(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

const char PATH_SEPARATORS[] = "/\\";

InputFile open_input_file(const std::string& path, std::string& found, std::string& reason,
                          bool& missing)
{
    found = path;
    missing = false;
    // The file system ignores case already; only the name it has is asked for.
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(wide_of(path).c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        size_t slash = path.find_last_of("/\\");
        const std::wstring asked =
            wide_of(slash == std::string::npos ? path : path.substr(slash + 1));
        if (asked != data.cFileName && _wcsicmp(asked.c_str(), data.cFileName) == 0)
            found = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) +
                    utf8_of(data.cFileName, wcslen(data.cFileName));
    }
    if (is_directory(found)) {
        reason = "a directory, not a regular file";
        return NO_INPUT;
    }
    int fd = _wopen(wide_of(found).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        missing = errno == ENOENT;
        reason = missing ? "" : std::string("cannot open: ") + strerror(errno);
        return NO_INPUT;
    }
    struct _stat st;
    if (_fstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        reason = std::string(kind_of(st.st_mode)) + ", not a regular file";
        _close(fd);
        return NO_INPUT;
    }
    return fd;
}

long read_input(InputFile file, unsigned char* buffer, size_t size, std::string& reason)
{
    int n = _read(file, buffer, static_cast<unsigned>(size));
    if (n < 0)
        reason = std::string("read failed: ") + strerror(errno);
    return n;
}

void close_input(InputFile file)
{
    _close(file);
}

std::vector<std::string> regular_files(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(wide_of(dir + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(utf8_of(data.cFileName, wcslen(data.cFileName)));
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}
