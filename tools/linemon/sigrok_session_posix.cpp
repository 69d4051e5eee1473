// A sigrok session on Linux: sigrok-cli, run on a pipe, turns it into VCD.
#include "sigrok_session.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console.hpp"
#include "platform/common/printable.hpp"

namespace {

pid_t session_pid = -1;
constexpr int NOT_RUN = 127; // the child's status when sigrok-cli cannot be run

} // namespace

FILE* open_session(const std::string& path)
{
    int ends[2];
    if (pipe(ends) != 0) {
        print_to(stderr, "linemon: %s: cannot run sigrok-cli: %s\n", printable(path).c_str(),
                 strerror(errno));
        return nullptr;
    }
    session_pid = fork();
    if (session_pid < 0) {
        print_to(stderr, "linemon: %s: cannot run sigrok-cli: %s\n", printable(path).c_str(),
                 strerror(errno));
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    if (session_pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execlp("sigrok-cli", "sigrok-cli", "-i", path.c_str(), "-O", "vcd",
               static_cast<char*>(nullptr));
        _exit(NOT_RUN);
    }
    close(ends[1]);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    return fdopen(ends[0], "rb");
}

bool close_session(FILE* pipe, const std::string& path, bool whole)
{
    fclose(pipe);
    if (!whole)
        kill(session_pid, SIGTERM);
    int status = 0;
    while (waitpid(session_pid, &status, 0) < 0 && errno == EINTR) {
    }
    session_pid = -1;
    if (!whole)
        return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == NOT_RUN)
        print_to(stderr,
                 "linemon: %s: a sigrok session: reading it needs sigrok-cli (Debian's package "
                 "sigrok-cli), or export it as VCD from PulseView\n",
                 printable(path).c_str());
    else if (WIFEXITED(status))
        print_to(stderr, "linemon: %s: sigrok-cli could not read it (exit status %d)\n",
                 printable(path).c_str(), WEXITSTATUS(status));
    else
        print_to(stderr, "linemon: %s: sigrok-cli ended by signal %d\n", printable(path).c_str(),
                 WTERMSIG(status));
    return false;
}
