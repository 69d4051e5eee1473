// check's input files on Linux, whose file system tells case apart: the
// programs' own lookup finds a name that differs only in case.
#include "check_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common/find_ignoring_case.hpp"

namespace {

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Opens a regular file for reading, never as a controlling terminal;
// anything else is turned away at once, named for what it is. -1 when it
// fails, with reason.
int open_regular(const std::string& path, std::string& reason)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::string("cannot open: ") + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = std::string(kind_of(st.st_mode)) + ", not a regular file";
        close(fd);
        errno = EINVAL; // there, but not to be read
        return -1;
    }
    return fd;
}

} // namespace

const char PATH_SEPARATORS[] = "/";

InputFile open_input_file(const std::string& path, std::string& found, std::string& reason,
                          bool& missing)
{
    found = path;
    missing = false;
    int fd = open_regular(path, reason);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string best = find_ignoring_case(dir, name);
    if (best.empty()) {
        missing = true;
        reason.clear();
        return NO_INPUT;
    }
    found = slash == std::string::npos ? best : dir + best;
    fd = open_regular(found, reason);
    // A link to nothing: the programs take it for a missing file.
    if (fd < 0 && errno == ENOENT) {
        missing = true;
        reason = "a symbolic link to nothing";
    }
    return fd;
}

long read_input(InputFile file, unsigned char* buffer, size_t size, std::string& reason)
{
    for (;;) {
        ssize_t n = read(file, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR) {
            reason = std::string("read failed: ") + strerror(errno);
            return -1;
        }
    }
}

void close_input(InputFile file)
{
    close(file);
}

std::vector<std::string> regular_files(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return names;
    while (dirent* entry = readdir(d)) {
        struct stat st;
        if (stat((dir + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
