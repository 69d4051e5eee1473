// Preloaded into Wine by its rows: write number FAIL_WRITE_AT (counting
// from 1) to a terminal, and every one after it, fails with EACCES, which
// Wine gives the program as "Access is denied", as some USB serial drivers
// do when the adapter is pulled out. With HOLD_WRITE_FILE set, the first
// write to that file (told by its inode) is held up for HOLD_WRITE_MS
// milliseconds first, as a slow disk would, after making the file
// HOLD_WRITE_MARK names, to show that it is held.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

int writes_to_terminals;
bool held;

bool is_file(int fd, const char* name)
{
    struct stat file, st;
    return stat(name, &file) == 0 && fstat(fd, &st) == 0 && st.st_dev == file.st_dev &&
           st.st_ino == file.st_ino;
}

void hold_if_asked(int fd)
{
    const char* name = getenv("HOLD_WRITE_FILE");
    const char* mark = getenv("HOLD_WRITE_MARK");
    const char* ms = getenv("HOLD_WRITE_MS");
    if (held || !name || !mark || !ms || !is_file(fd, name))
        return;
    held = true;
    close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const long n = atol(ms);
    timespec span{n / 1000, n % 1000 * 1'000'000};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    static const Write real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const char* at = getenv("FAIL_WRITE_AT");
    if (at && isatty(fd) && ++writes_to_terminals >= atoi(at)) {
        errno = EACCES;
        return -1;
    }
    hold_if_asked(fd);
    return real_write(fd, bytes, size);
}
