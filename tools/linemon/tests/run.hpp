// Running linemon and other programs from tests, in temporary directories.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct Output {
    int status;
    std::string out;
};

// Runs a shell command; its standard output and exit status.
Output run_shell(const std::string& command);
// Single-quoted for the shell.
std::string quoted(const std::string& text);

// A new empty directory, removed with everything in it at the end of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const
    {
        return path_;
    }
    std::string operator/(const std::string& name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// linemon started in the background with its standard output to a file,
// and its standard error too when err_path is given; standard input is
// in_fd, or the test's own. It leaves no core dump.
class Background {
  public:
    Background(const std::vector<std::string>& args, const std::string& out_path,
               const std::string& err_path = "", int in_fd = -1);
    // Waits for it to end; its exit status, or -1 when a signal ended it.
    int wait();
    // The signal that ended it, after wait(); 0 when it exited.
    int end_signal() const
    {
        return end_signal_;
    }
    void signal(int sig);
    ~Background();

  private:
    pid_t pid_ = -1;
    int end_signal_ = 0;
};

// Waits up to a few seconds for a path to appear.
bool wait_for_path(const std::string& path);
// Waits up to a few seconds for a file to hold text.
bool wait_for_text(const std::string& path, const std::string& text);
