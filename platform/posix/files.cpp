// Input files: the current directory, the exact name first and failing that
// the first name in byte order that matches without regard to case, as a
// directory copied from a DOS disk has TEMP1.S19. Regular files only.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform.hpp"
#include "platform/common/find_ignoring_case.hpp"
#include "platform/common/input_files.hpp"
#include "platform/common/printable.hpp"
#include "platform/posix/line_setup.hpp"
#include "platform/posix/posix.hpp"

namespace {

std::string open_name; // for messages about the file being read

// open_input's result for a regular file of that name that does not open.
constexpr int UNREADABLE = -2;

// -1 when there is no regular file of that name (errno ENOENT when there is
// nothing at all), UNREADABLE with errno when one is there but does not open.
// Non-blocking, so that a FIFO of that name is turned away at once.
int open_regular(const char* name)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return errno == ENOENT ? -1 : UNREADABLE;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -1 : UNREADABLE;
    // Changed since it was looked at.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// found: the name it opened under, or failed to.
int open_input(const char* name, std::string& found)
{
    found = name;
    int fd = open_regular(name);
    if (fd == -1 && errno == ENOENT) {
        found = find_ignoring_case(".", name);
        if (!found.empty())
            fd = open_regular(found.c_str());
    }
    return fd;
}

// The name under which the download opens this file, or "".
std::string input_name(const char* name, const struct stat& file)
{
    std::string found;
    int fd = open_input(name, found);
    if (fd < 0)
        return "";
    struct stat st;
    bool same = fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
    close(fd);
    return same ? found : "";
}

// path and name joined, as the kernel reads them: "" is the current
// directory, "/" the root.
std::string joined(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path == "/" ? "/" + name : path + "/" + name;
}

// The parts of path between slashes, in order.
std::deque<std::string> parts_of(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Following more links than this fails anyway (ELOOP).
constexpr int MOST_LINKS = 40;

} // namespace

std::string link_not_to_follow(const char* path)
{
    // Resolved as the kernel resolves it, one name at a time: done is the
    // directory reached, free of links; todo the names still to go, a
    // link's target put in front of them.
    std::string done = path[0] == '/' ? "/" : "";
    std::deque<std::string> todo = parts_of(path);
    for (int links = 0; !todo.empty();) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".")
            continue;
        const std::string next = joined(done, name);
        struct stat link;
        if (name == ".." || lstat(next.c_str(), &link) != 0) {
            done = next; // the open tells what is wrong with it
            continue;
        }
        // A folder another user made there is as much theirs to fill as a
        // link: one of theirs inside it could lead anywhere.
        const bool is_link = S_ISLNK(link.st_mode);
        struct stat dir;
        if ((is_link || S_ISDIR(link.st_mode)) &&
            stat(done.empty() ? "." : done.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
            (dir.st_mode & S_IWOTH) && link.st_uid != dir.st_uid && link.st_uid != geteuid())
            return printable(next) + (is_link ? " is a symbolic link" : " is a directory") +
                   " of user " + user_name(link.st_uid) +
                   " in a directory that others may write: not followed";
        if (!is_link) {
            done = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0 || ++links > MOST_LINKS)
            return "";
        const std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/')
            done = "/";
        std::deque<std::string> parts = parts_of(to);
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return "";
}

std::string input_file_that_is(const struct stat& file)
{
    return input_file_that_is([&file](const char* name) { return input_name(name, file); });
}

FileHandle open_file(const char* name)
{
    int fd = open_input(name, open_name);
    if (fd != -1)
        note_input_found();
    if (fd == UNREADABLE) {
        warn(open_name.c_str(), (std::string("cannot open: ") + strerror(errno)).c_str());
        return UNREADABLE_FILE;
    }
    return fd < 0 ? NO_FILE : static_cast<FileHandle>(fd);
}

int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size)
{
    for (;;) {
        ssize_t n = read(file, buffer, size);
        if (n >= 0)
            return static_cast<int16_t>(n);
        if (errno != EINTR) {
            warn(open_name.c_str(), (std::string("read failed: ") + strerror(errno)).c_str());
            return READ_FAILED;
        }
    }
}

void close_file(FileHandle file)
{
    close(file);
}
