// Preloaded into a program by the end-to-end tests: read number FAIL_READ_AT
// (counting from 1) of the file FAIL_READ_FILE fails with EIO, so that a
// read can fail part way through a file. The file is told by its inode,
// whatever name the program opened it under. With FAIL_READ_HANG set the
// read waits for a signal instead, as a read from a stalled disk would, and
// makes the file FAIL_READ_HANG names first, to show that it waits.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Read = ssize_t (*)(int, void*, size_t);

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
