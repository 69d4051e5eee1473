/*
 * Runs shell commands and background processes for the tests, and moves whole files in and out of
 * strings. run_shell blocks until its command has ended, while a Background forks at once and is
 * reaped by wait() or else killed by its destructor. What a background process prints goes to
 * files, so a test can poll with wait_for_path or wait_for_text before it relies on them.
 */
#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

Output run_shell(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen: " + command);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int status = pclose(pipe);
    // -1 stands for a shell that a signal ended. Only standard output was collected, so a command
    // that wants its errors here adds 2>&1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TempDir::TempDir()
{
    const char* tmp = getenv("TMPDIR");
    // mkdtemp overwrites the six X in place, so it gets the string's own buffer.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/linemon-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Background::Background(const std::vector<std::string>& args, const std::string& out_path,
                       const std::string& err_path, int in_fd)
{
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        if (!err_path.empty()) {
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
        }
        if (in_fd >= 0)
            dup2(in_fd, STDIN_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit leaves alone the stdio buffers and exit handlers copied from the test; wait() then
        // returns 127.
        _exit(127);
    }
}

int Background::wait()
{
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the process number may be reused; -1 keeps signal() and the destructor off it.
    pid_ = -1;
    end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Background::signal(int sig)
{
    if (pid_ > 0)
        kill(pid_, sig);
}

Background::~Background()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool wait_for_path(const std::string& path)
{
    // 500 looks 10 ms apart make about 5 s. lstat also finds a link whose target is missing.
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_text(const std::string& path, const std::string& text)
{
    for (int i = 0; i < 500; ++i) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
