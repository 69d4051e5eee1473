#include "e2e/harness.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    // The kernel gives the lowest number free: those below are held until
    // one at least at_least comes.
    explicit Pty(int at_least = 0)
    {
        std::vector<int> lower;
        for (;;) {
            check(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
            fcntl(master, F_SETFD, FD_CLOEXEC);
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            path = ttyname(slave);
            if (atoi(path.c_str() + path.rfind('/') + 1) >= at_least)
                break;
            lower.insert(lower.end(), {master, slave});
        }
        for (int fd : lower)
            close(fd);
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

bool exclusive(int fd)
{
    int on = 0;
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on;
}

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

std::string temp_base()
{
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

#ifndef E2E_LAUNCHER
#define E2E_LAUNCHER ""
#endif

// What the programs are started through: nothing for the host's own, an
// emulator and its options, blank-separated, for another machine's.
std::vector<std::string> launcher()
{
    std::vector<std::string> words;
    std::string word;
    for (const char* c = E2E_LAUNCHER;; ++c) {
        if (*c && *c != ' ') {
            word += *c;
            continue;
        }
        if (!word.empty())
            words.push_back(word);
        word.clear();
        if (!*c)
            return words;
    }
}

std::string program_path(const std::string& program, const Options& options)
{
    return std::string(E2E_DIR) + (options.tick0 ? "/tick0/" : "/") + program;
}

struct User {
    uid_t uid;
    gid_t gid;
};

bool find_nobody(User& user)
{
    const passwd* pw = getpwnam("nobody");
    if (!pw)
        return false;
    user = {pw->pw_uid, pw->pw_gid};
    return true;
}

// In a forked child: gives up root for good, with the user's own group or,
// as a session from before the user joined it, without.
bool become(const User& user, bool without_own_group = false)
{
    constexpr gid_t NO_NAMED_GROUP = 54321;
    return setgroups(0, nullptr) == 0 &&
           setgid(without_own_group ? NO_NAMED_GROUP : user.gid) == 0 && setuid(user.uid) == 0;
}

// In a forked child: standard output or error as the test asks.
void set_stream(Stream stream, int pipe, int fd)
{
    if (stream == Stream::PIPE)
        dup2(pipe, fd);
    else if (stream == Stream::CLOSED)
        close(fd);
    else
        dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), fd);
}

// Made by the preloaded library once the read it holds up waits.
const char* const READ_HANGS = "read-hangs";

bool running(pid_t child)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

} // namespace

bool can_run_unprivileged()
{
    User nobody;
    if (geteuid() != 0 || !find_nobody(nobody))
        return false;
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        bool ok = become(nobody) && access(program_path("loadusr1", {}).c_str(), X_OK) == 0 &&
                  access(temp_base().c_str(), X_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int status;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool emulated()
{
    return !launcher().empty();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Result run(const std::string& program, const Files& files, const Options& options)
{
    User nobody{};
    if (options.unprivileged && !find_nobody(nobody))
        throw std::runtime_error("no user nobody");
    std::string pattern = temp_base() + "/e2e-XXXXXX";
    std::vector<char> dir_name(pattern.begin(), pattern.end());
    dir_name.push_back('\0');
    check(mkdtemp(dir_name.data()) != nullptr, "mkdtemp");
    const fs::path dir = dir_name.data();
    for (const auto& [name, content] : files)
        std::ofstream(dir / name, std::ios::binary) << content;
    for (const std::string& name : options.shared_dirs) {
        fs::create_directory(dir / name);
        fs::permissions(dir / name, fs::perms(01777));
    }
    for (const std::string& name : options.dirs)
        fs::create_directory(dir / name);
    for (const std::string& name : options.fifos)
        check(mkfifo((dir / name).c_str(), 0644) == 0, "mkfifo");
    for (const auto& [name, target] : options.links)
        fs::create_symlink(target, dir / name);
    if (!options.owned_by_nobody.empty() || !options.swap_link.empty()) {
        check(find_nobody(nobody), "no user nobody");
        for (const std::string& name : options.owned_by_nobody)
            check(lchown((dir / name).c_str(), nobody.uid, nobody.gid) == 0, "lchown");
    }
    for (const auto& [name, file] : options.hard_links)
        fs::create_hard_link(dir / file, dir / name);
    if (options.unprivileged) {
        fs::permissions(dir, fs::perms(0755));
        for (const auto& file : files)
            fs::permissions(dir / file.first, fs::perms(0644));
        for (const std::string& name : options.unreadable)
            fs::permissions(dir / name, fs::perms::none);
    }

    Result result;
    Pty port1(options.port1_number_at_least), port2;
    if (options.unprivileged) {
        // Root opens a pseudo-terminal it owns; give the ports to the user,
        // before any link to them is made: that changes their change time.
        check(fchown(port2.slave, nobody.uid, nobody.gid) == 0, "chown");
        if (options.port1_permitted)
            check(fchown(port1.slave, nobody.uid, nobody.gid) == 0, "chown");
        else {
            const group* g =
                options.port1_group.empty() ? nullptr : getgrnam(options.port1_group.c_str());
            check(options.port1_group.empty() || g, "no such group");
            check(fchown(port1.slave, 0, g ? g->gr_gid : 0) == 0, "chown");
            check(fchmod(port1.slave, g ? 0660 : 0600) == 0, "chmod");
        }
    }
    if (options.port1_capture)
        std::ofstream(dir / "port1") << "left from an earlier run";
    else if (options.port1_fifo) {
        // Read in place of the pty; open first, so the program finds a reader.
        check(mkfifo((dir / "port1").c_str(), 0666) == 0, "mkfifo");
        port1.close_master();
        port1.master = open((dir / "port1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        check(port1.master >= 0, "open FIFO");
    } else if (options.port1_linked)
        fs::create_symlink(port1.path, dir / "port1");
    fs::create_symlink(port2.path, dir / "port2");
    if (options.port1_link_older) {
        const timespec an_hour_ago[] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        check(utimensat(AT_FDCWD, (dir / "port1").c_str(), an_hour_ago, AT_SYMLINK_NOFOLLOW) == 0,
              "utimensat");
    }
    if (!options.port1_claimed_by.empty()) {
        const fs::path claims =
            dir / "run/udev/links" / (options.udev_old_format ? "\\x2fport1" : "port1");
        fs::create_directories(claims);
        unsigned gone = 4000; // the numbers of nodes that are not there
        for (const std::string& who : options.port1_claimed_by) {
            const std::string node = who == "port1"   ? port1.path
                                     : who == "port2" ? port2.path
                                                      : who;
            struct stat st;
            const dev_t number = stat(node.c_str(), &st) == 0 ? st.st_rdev : makedev(136, gone++);
            const std::string id =
                std::to_string(major(number)) + ":" + std::to_string(minor(number));
            if (!options.udev_old_format) {
                fs::create_symlink("0:" + node, claims / ("c" + id));
                continue;
            }
            std::ofstream(claims / ("c" + id));
            if (node.starts_with("/dev/") && fs::exists(node)) {
                fs::create_directories(dir / "sysfs/dev/char" / id);
                std::ofstream(dir / "sysfs/dev/char" / id / "uevent")
                    << "MAJOR=" << major(number) << "\nDEVNAME=" << node.substr(5) << "\n";
            }
        }
    }
    pid_t lock_holder = -1;
    if (!options.port1_lock_name.empty()) {
        lock_holder = fork();
        check(lock_holder >= 0, "fork");
        if (lock_holder == 0) {
            prctl(PR_SET_NAME, "lock-holder");
            if (options.lock_holder_ended)
                _exit(0);
            for (;;)
                pause();
        }
        if (options.lock_holder_ended)
            waitpid(lock_holder, nullptr, 0);
        fs::create_directories(dir / "run/lock");
        char text[16];
        snprintf(text, sizeof text, "%10d\n", static_cast<int>(lock_holder));
        std::ofstream(dir / "run/lock" / ("LCK.." + options.port1_lock_name)) << text;
        result.lock_holder = lock_holder;
    }
    if (options.port1_console) {
        // As the kernel shows console=tty0 console=ttyS0, port1 being ttyS0.
        struct stat st;
        check(fstat(port1.slave, &st) == 0, "fstat");
        const fs::path tty = dir / "sysfs/class/tty";
        fs::create_directories(tty / "console");
        fs::create_directories(tty / "tty0");
        fs::create_directories(tty / "ttyS0");
        std::ofstream(tty / "console/active") << "tty0 ttyS0\n";
        std::ofstream(tty / "tty0/dev") << "4:0\n";
        std::ofstream(tty / "ttyS0/dev") << major(st.st_rdev) << ":" << minor(st.st_rdev) << "\n";
    }
    if (options.port1_no_uart) {
        // As a PC's ttyS2 shows it: a serial core port with no UART found.
        struct stat st;
        check(fstat(port1.slave, &st) == 0, "fstat");
        const fs::path dev =
            dir / "sysfs/dev/char" /
            (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        fs::create_directories(dev);
        std::ofstream(dev / "type") << "0\n";
    }
    int lock = -1;
    if (options.port1_locked) {
        lock = open(port1.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(lock >= 0 && flock(lock, LOCK_EX) == 0, "lock");
    }
    if (options.port1_exclusive)
        check(ioctl(port1.slave, TIOCEXCL) == 0, "TIOCEXCL");
    // A process whose controlling terminal port1 is, as a shell's is its
    // terminal's; it says when it has taken it.
    pid_t controller = -1;
    if (options.port1_controlling) {
        int ready[2];
        check(pipe2(ready, O_CLOEXEC) == 0, "pipe");
        controller = fork();
        check(controller >= 0, "fork");
        if (controller == 0) {
            prctl(PR_SET_NAME, "live-shell");
            const bool taken = setsid() >= 0 && ioctl(port1.slave, TIOCSCTTY, 0) == 0;
            if (!taken || write(ready[1], "r", 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c;
        const bool taken = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        check(taken, "TIOCSCTTY");
    }
    result.port1_pty = port1.path;
    result.port2_pty = port2.path;
    result.port1_controller = controller;

    const std::string path = program_path(program, options);
    const std::vector<std::string> launch = launcher();
    std::vector<char*> argv;
    for (const std::string& word : launch)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : options.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    for (int i = 0; i < options.runs; ++i) {
        int out_pipe[2], err_pipe[2];
        check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
        // Before the fork: the program's time cannot have begun earlier.
        const auto forked = std::chrono::steady_clock::now();
        pid_t child = fork();
        check(child >= 0, "fork");
        if (child == 0) {
            // The pipes close on exec; a stream not sent to one ends there.
            set_stream(options.stdout_to, out_pipe[1], STDOUT_FILENO);
            set_stream(options.stderr_to, err_pipe[1], STDERR_FILENO);
            if (!options.swap_link.empty()) {
                setenv("SWAP_AT_OPEN_OF", "port1", 1);
                setenv("SWAP_LINK", options.swap_link.c_str(), 1);
                setenv("SWAP_TO", options.swap_to.c_str(), 1);
                setenv("SWAP_OWNER",
                       (std::to_string(nobody.uid) + ":" + std::to_string(nobody.gid)).c_str(), 1);
            }
            if (!options.fail_read_of.empty() || !options.swap_link.empty()) {
                // LD_PRELOAD splits at spaces, so it names the library only
                // and the folder, which may hold one, goes on the search path.
                const std::filesystem::path library(FAIL_READ_LIBRARY);
                setenv("LD_PRELOAD", library.filename().c_str(), 1);
                setenv("LD_LIBRARY_PATH", library.parent_path().c_str(), 1);
                if (!options.fail_read_of.empty()) {
                    setenv("FAIL_READ_FILE", options.fail_read_of.c_str(), 1);
                    setenv("FAIL_READ_AT", std::to_string(options.fail_read_at).c_str(), 1);
                }
                if (options.fail_read_hangs)
                    setenv("FAIL_READ_HANG", (dir / READ_HANGS).c_str(), 1);
                // A sanitizer build wants its runtime first; the library
                // only passes each read on to it.
                const char* asan = getenv("ASAN_OPTIONS");
                setenv("ASAN_OPTIONS",
                       (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            }
            // A run ended by a signal that dumps core leaves none behind.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (options.unprivileged && !become(nobody, options.own_group_left_out))
                _exit(126);
            if (chdir(dir.c_str()) == 0)
                execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);

        int out = out_pipe[0], err = err_pipe[0];
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        std::function<int(size_t)> pause_ms = options.port1_pause_ms; // its own state per run
        bool paused = false;
        auto pause_end = Clock::now();
        const auto started = Clock::now();
        bool signal_sent = options.signal == 0 || i > 0;
        while (out >= 0 || err >= 0 || running(child)) {
            const auto now = Clock::now();
            if (now > deadline) {
                kill(child, SIGKILL);
                throw std::runtime_error(program + " did not finish");
            }
            if (paused && now >= pause_end) {
                paused = false;
                result.pauses_outlived += running(child);
            }
            // While paused the line is not read: its buffer fills, writes block.
            pollfd fds[] = {{paused ? -1 : port1.master, POLLIN, 0},
                            {port2.master, POLLIN, 0},
                            {out, POLLIN, 0},
                            {err, POLLIN, 0}};
            poll(fds, 4, paused || (out < 0 && err < 0) ? 5 : 100);
            if (fds[0].revents) {
                if (result.line1.empty())
                    result.port1_exclusive_sending = exclusive(port1.slave);
                const size_t before = result.line1.size();
                if (!read_some(port1.master, result.line1) && options.port1_fifo)
                    port1.close_master(); // the writer has closed it
                result.port1_reads += result.line1.size() > before;
                int ms = pause_ms ? pause_ms(result.line1.size()) : 0;
                if (ms > 0) {
                    paused = true;
                    pause_end = Clock::now() + std::chrono::milliseconds(ms);
                }
            }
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
            if (!signal_sent &&
                (options.fail_read_hangs ? fs::exists(dir / READ_HANGS)
                 : options.port1_capture
                     ? Clock::now() - started >= std::chrono::milliseconds(options.signal_after)
                     : static_cast<long>(result.line1.size()) >= options.signal_after)) {
                kill(child, options.signal);
                signal_sent = true;
            }
            if (options.hang_up_port1_after >= 0 && port1.master >= 0 &&
                static_cast<long>(result.line1.size()) >= options.hang_up_port1_after)
                port1.close_master();
        }
        int status;
        rusage usage{};
        check(wait4(child, &status, 0, &usage) == child, "wait4");
        result.cpu_ns += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000'000LL +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1'000LL;
        result.elapsed_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - forked)
                                 .count();
        // Ended by a signal is not the same as exit(128 + n), which a
        // program that only says it was signalled gives.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.statuses.push_back(result.status);
    }

    if (controller > 0) {
        kill(controller, SIGKILL);
        waitpid(controller, nullptr, 0);
    }
    if (lock_holder > 0 && !options.lock_holder_ended) {
        kill(lock_holder, SIGKILL);
        waitpid(lock_holder, nullptr, 0);
    }
    result.port1_exclusive_after = port1.slave >= 0 && exclusive(port1.slave);
    // With every slave closed, a master gives what is left, then EIO.
    if (lock >= 0)
        close(lock);
    for (auto [pty, line] : {std::pair{&port1, &result.line1}, {&port2, &result.line2}}) {
        pty->close_slave();
        while (pty->master >= 0 && read_some(pty->master, *line)) {
        }
    }
    if (options.port1_capture)
        result.line1 = read_file(dir / "port1");
    for (const auto& file : files)
        result.files.emplace_back(file.first, read_file(dir / file.first));
    result.dir = fs::canonical(dir);
    fs::remove_all(dir);
    return result;
}

} // namespace e2e
