// Preloaded into Wine by its rows: write number FAIL_WRITE_AT (counting
// from 1) to a terminal, and every one after it, fails with EACCES, which
// Wine gives the program as "Access is denied", as some USB serial drivers
// do when the adapter is pulled out.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

int writes_to_terminals;

} // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    static const Write real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const char* at = getenv("FAIL_WRITE_AT");
    if (at && isatty(fd) && ++writes_to_terminals >= atoi(at)) {
        errno = EACCES;
        return -1;
    }
    return real_write(fd, bytes, size);
}
