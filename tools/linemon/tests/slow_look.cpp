// Preloaded into linemon: lstat sleeps 300 ms after it has looked, so that
// what it saw of a path is out of date by the time linemon acts on it, and
// a second linemon started beside it acts in between, every time.
#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>

extern "C" int lstat(const char* path, struct stat* st)
{
    using Lstat = int (*)(const char*, struct stat*);
    int result = reinterpret_cast<Lstat>(dlsym(RTLD_NEXT, "lstat"))(path, st);
    int saved = errno;
    timespec left = {0, 300'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
    return result;
}
