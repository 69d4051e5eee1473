// Preloaded into a program by the end-to-end tests: read number FAIL_READ_AT
// (counting from 1) of the file FAIL_READ_FILE fails with EIO, so that a
// read can fail part way through a file. The file is told by its inode,
// whatever name the program opened it under. With FAIL_READ_HANG set the
// read waits for a signal instead, as a read from a stalled disk would, and
// makes the file FAIL_READ_HANG names first, to show that it waits.
//
// With SWAP_AT_OPEN_OF set, the first open of that name first puts a
// symbolic link SWAP_LINK -> SWAP_TO of the user SWAP_OWNER ("uid:gid") in
// the place of what SWAP_LINK was, as another user could between a
// program's look at a path and its open.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Read = ssize_t (*)(int, void*, size_t);
using Open = int (*)(const char*, int, ...);

int reads_of_file;

bool is_file(int fd, const char* name)
{
    struct stat file, st;
    return stat(name, &file) == 0 && fstat(fd, &st) == 0 && st.st_dev == file.st_dev &&
           st.st_ino == file.st_ino;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    static const Read real_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const char* name = getenv("FAIL_READ_FILE");
    const char* at = getenv("FAIL_READ_AT");
    if (name && at && is_file(fd, name) && ++reads_of_file == atoi(at)) {
        if (const char* mark = getenv("FAIL_READ_HANG"))
            close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        while (getenv("FAIL_READ_HANG"))
            pause();
        errno = EIO;
        return -1;
    }
    return real_read(fd, buffer, size);
}

namespace {

void swap_if_asked(const char* path)
{
    static bool swapped;
    const char* at = getenv("SWAP_AT_OPEN_OF");
    const char* link = getenv("SWAP_LINK");
    const char* to = getenv("SWAP_TO");
    const char* owner = getenv("SWAP_OWNER");
    if (swapped || !at || !link || !to || !owner || strcmp(path, at) != 0)
        return;
    swapped = true;
    const std::string fresh = std::string(link) + ".swap";
    unsigned uid = 0, gid = 0;
    sscanf(owner, "%u:%u", &uid, &gid);
    if (symlink(to, fresh.c_str()) != 0 || lchown(fresh.c_str(), uid, gid) != 0 ||
        rename(fresh.c_str(), link) != 0)
        abort(); // the row would show nothing
}

int open_with(const char* name, const char* path, int flags, va_list args)
{
    const Open real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    swap_if_asked(path);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    return real_open(path, flags, mode);
}

} // namespace

// By their symbols: the C library's header may name open64 for open.
extern "C" int open_symbol(const char* path, int flags, ...) __asm__("open");
extern "C" int open64_symbol(const char* path, int flags, ...) __asm__("open64");

int open_symbol(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64_symbol(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}
