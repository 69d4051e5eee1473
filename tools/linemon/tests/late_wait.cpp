// Preloaded into linemon: poll and ppoll sleep half a second before they
// wait, so that a signal sent then lands between linemon's check of its stop
// flag and its wait, every time, instead of once in a long while.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <poll.h>

namespace {

void begin_late()
{
    timespec left = {0, 500'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout_ms)
{
    begin_late();
    using Poll = int (*)(pollfd*, nfds_t, int);
    return reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"))(fds, count, timeout_ms);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    begin_late();
    using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    return reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"))(fds, count, timeout, mask);
}
