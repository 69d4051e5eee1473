#include "e2e/harness.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace e2e {
namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        check(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = ttyname(slave);
    }
    ~Pty()
    {
        close_slave();
        close_master();
    }
    void close_slave()
    {
        if (slave >= 0)
            close(slave);
        slave = -1;
    }
    void close_master()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

// Reads what is there; false once the other side is gone for good.
bool read_some(int& fd, std::string& into)
{
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    return false;
}

} // namespace

Result run(const std::string& program, const Files& files, const Options& options)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/e2e-XXXXXX";
    std::vector<char> dir_name(pattern.begin(), pattern.end());
    dir_name.push_back('\0');
    check(mkdtemp(dir_name.data()) != nullptr, "mkdtemp");
    const fs::path dir = dir_name.data();
    for (const auto& [name, content] : files)
        std::ofstream(dir / name, std::ios::binary) << content;
    for (const std::string& name : options.dirs)
        fs::create_directory(dir / name);

    Pty port1, port2;
    if (options.port1_capture)
        std::ofstream(dir / "port1") << "left from an earlier run";
    else if (options.port1_linked)
        fs::create_symlink(port1.path, dir / "port1");
    fs::create_symlink(port2.path, dir / "port2");
    int lock = -1;
    if (options.port1_locked) {
        lock = open(port1.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(lock >= 0 && flock(lock, LOCK_EX) == 0, "lock");
    }

    int out_pipe[2], err_pipe[2];
    check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
    const std::string path = std::string(E2E_DIR) + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : options.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (chdir(dir.c_str()) == 0)
            execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    Result result;
    int out = out_pipe[0], err = err_pipe[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out >= 0 || err >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            throw std::runtime_error(program + " did not finish");
        }
        pollfd fds[] = {{port1.master, POLLIN, 0},
                        {port2.master, POLLIN, 0},
                        {out, POLLIN, 0},
                        {err, POLLIN, 0}};
        poll(fds, 4, 100);
        if (fds[0].revents)
            read_some(port1.master, result.line1);
        if (fds[1].revents)
            read_some(port2.master, result.line2);
        if (fds[2].revents && !read_some(out, result.out)) {
            close(out);
            out = -1;
        }
        if (fds[3].revents && !read_some(err, result.err)) {
            close(err);
            err = -1;
        }
        if (options.hang_up_port1_after >= 0 && port1.master >= 0 &&
            static_cast<long>(result.line1.size()) >= options.hang_up_port1_after)
            port1.close_master();
    }
    int status;
    check(waitpid(child, &status, 0) == child, "waitpid");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    // With every slave closed, a master gives what is left, then EIO.
    if (lock >= 0)
        close(lock);
    for (auto [pty, line] : {std::pair{&port1, &result.line1}, {&port2, &result.line2}}) {
        pty->close_slave();
        while (pty->master >= 0 && read_some(pty->master, *line)) {
        }
    }
    if (options.port1_capture)
        result.line1 = (std::stringstream() << std::ifstream(dir / "port1").rdbuf()).str();
    fs::remove_all(dir);
    return result;
}

} // namespace e2e
