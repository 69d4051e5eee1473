// Preloaded into linemon: lstat and readlink sleep 300 ms after they have
// looked, so that what they saw of a path is out of date by the time linemon
// acts on it, and a second linemon started beside it acts in between, every
// time.
#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void out_of_date()
{
    int saved = errno;
    timespec left = {0, 300'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

} // namespace

extern "C" int lstat(const char* path, struct stat* st)
{
    using Lstat = int (*)(const char*, struct stat*);
    int result = reinterpret_cast<Lstat>(dlsym(RTLD_NEXT, "lstat"))(path, st);
    out_of_date();
    return result;
}

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size)
{
    using Readlink = ssize_t (*)(const char*, char*, size_t);
    ssize_t result = reinterpret_cast<Readlink>(dlsym(RTLD_NEXT, "readlink"))(path, buffer, size);
    out_of_date();
    return result;
}
