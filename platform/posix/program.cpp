// Program start and end, the console, error reports and the pause loop.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "core/platform.hpp"
#include "platform/common/input_files.hpp"
#include "platform/common/printable.hpp"
#include "platform/posix/clock.hpp"
#include "platform/posix/line_kind.hpp"
#include "platform/posix/posix.hpp"

namespace {

int exit_status;
bool console_failed; // told once; the rest of the console is dropped
bool input_found;    // a file of the download list was there, opened or not
int arguments;       // given on the command line, which takes none

// Written from the handler, which may not format: made at start.
char interrupted_line[256];
size_t interrupted_size;

// Every signal whose default action ends the process ends the run, but
// leaves the line as a normal end does. These are the others: their default
// is to be ignored, to stop or to go on; the two that cannot be caught; and
// SIGPIPE, which is ignored for the whole run (a line or console that goes
// away is an error to report).
constexpr int NOT_ENDING[] = {SIGCHLD, SIGCONT, SIGURG,  SIGWINCH, SIGTSTP,
                              SIGTTIN, SIGTTOU, SIGKILL, SIGSTOP,  SIGPIPE};
// Raised by a fault of the program itself (a bad access, abort): these end
// the run at once, even while a block goes out, since returning from the
// handler would only fault again.
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

void nothing() {}
// Handed down by the line once it opens.
void (*flush_line)() = nothing;
void (*release_line_on_signal)() = nothing;

volatile sig_atomic_t holding;        // a block of the capture is going out
volatile sig_atomic_t pending_signal; // came while holding

bool is_one_of(int signal_number, const auto& list)
{
    for (int s : list)
        if (s == signal_number)
            return true;
    return false;
}

[[noreturn]] void end_by_signal(int signal_number)
{
    // A second signal waits: the line is released once.
    sigset_t set;
    sigfillset(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    release_line_on_signal();
    // The board was left inside a file, and would take the next run as the
    // rest of it.
    if (signal_number == SIGINT) {
        const ssize_t told = write(STDERR_FILENO, interrupted_line, interrupted_size);
        static_cast<void>(told);
    }
    // Then the default action, a core dump included where it has one.
    signal(signal_number, SIG_DFL);
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void on_ending_signal(int signal_number)
{
    if (holding && !is_one_of(signal_number, FAULTS)) {
        pending_signal = signal_number;
        return;
    }
    end_by_signal(signal_number);
}

// Not restarted: a write held up by a reader that stopped gives way. A
// signal ignored from the start (nohup) stays ignored, and one that already
// has a handler (a sanitizer's) keeps it.
void take_ending_signals()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (is_one_of(signal_number, NOT_ENDING) ||
            sigaction(signal_number, nullptr, &action) != 0 ||
            (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL)
            continue;
        action = {};
        action.sa_handler = on_ending_signal;
        sigfillset(&action.sa_mask);
        // The C library keeps some real-time signals for itself and refuses them.
        sigaction(signal_number, &action, nullptr);
    }
}

// Whole, however long the folder or file named in it: a line cut short
// would lose its end and its line feed.
void report(const char* what, const char* reason)
{
    const std::string message =
        std::string(program_invocation_short_name) + ": " + what + ": " + reason + "\n";
    write_all(STDERR_FILENO, message.data(), message.size());
}

// The report lines are what the user has to go on: one that is lost makes
// the run a failure, though the line has carried all it should.
void write_console(const char* bytes, size_t size)
{
    flush_line();
    if (console_failed || write_all(STDOUT_FILENO, bytes, size))
        return;
    console_failed = true;
    warn("standard output", (std::string("write failed: ") + strerror(errno)).c_str());
}

// The C library hands the arguments to what it runs before main, which the
// programs' main does not take.
void count_arguments(int argc, char**, char**)
{
    arguments = argc - 1;
}
[[gnu::section(".init_array"), gnu::used]] void (*const take_arguments)(int, char**,
                                                                        char**) = count_arguments;

} // namespace

bool write_all(int fd, const char* bytes, size_t size)
{
    int64_t limit = now_ns() + WAIT_LIMIT_NS;
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        // A signal that waits ends the run once the caller lets it through.
        if (n < 0 && errno == EINTR && !pending_signal)
            continue;
        // Full: wait for room, as long as any wait for the line may take.
        if (n < 0 && errno == EAGAIN) {
            const int64_t left = limit - now_ns();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd room{fd, POLLOUT, 0};
            if (poll(&room, 1, static_cast<int>((left + 999999) / 1000000)) < 0 &&
                (errno != EINTR || pending_signal))
                return false;
            continue;
        }
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        limit = now_ns() + WAIT_LIMIT_NS;
    }
    return true;
}

void fail(const char* what, const char* reason)
{
    report(what, reason);
    exit(1);
}

void warn(const char* what, const char* reason)
{
    report(what, reason);
    exit_status = 1;
}

void note_input_found()
{
    input_found = true;
}

void hand_over_line_cleanup(void (*flush)(), void (*release_on_signal)())
{
    flush_line = flush;
    release_line_on_signal = release_on_signal;
}

void hold_signals()
{
    holding = 1;
}

void let_signals_through()
{
    holding = 0;
    if (pending_signal)
        end_by_signal(pending_signal);
}

void start_program()
{
    // A closed standard stream would hand its descriptor to the serial
    // device, and console text would go out on the line.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != fd)
            fail("/dev/null", strerror(errno));
    }
    // A line or console that goes away is an error to report, not a signal.
    signal(SIGPIPE, SIG_IGN);
    const int n = snprintf(interrupted_line, sizeof interrupted_line,
                           "%s: interrupted: reset the board before the next run\n",
                           program_invocation_short_name);
    interrupted_size = n > 0 ? std::min(static_cast<size_t>(n), sizeof interrupted_line - 1) : 0;
    take_ending_signals();
    prepare_wake_ups();
    // Still run as before, for callers that pass something, but not in
    // silence: "loadall1 --help" would otherwise be a whole download.
    if (arguments > 0) {
        const std::string name = program_invocation_short_name;
        report("arguments",
               (name + " takes no arguments and ignores them (man " + name + " says what it does)")
                   .c_str());
    }
}

int end_program()
{
    flush_line();
    // The board got only lead-ins and end markers: most likely the wrong
    // folder, or files named otherwise. A file that was there but did not
    // open has been told already.
    if (!input_found) {
        char folder[4096];
        const std::string where =
            getcwd(folder, sizeof folder) ? printable(folder) : "the current directory";
        report("nothing to send",
               nothing_sent_reason(program_invocation_short_name, where).c_str());
        exit_status = 1;
    }
    return exit_status;
}

void write_string(const char* text)
{
    write_console(text, strlen(text));
}

void write_char(char c)
{
    if (c == '\r')
        write_console("\r\n", 2);
    else
        write_console(&c, 1);
}

void pause_loop(uint16_t count)
{
    // A loop count has no fixed duration on this machine: the clock sets
    // the pause, which is never shorter than count ticks. It starts once the
    // byte before has left the wire (read_line_status has said when), so
    // that the byte's wait and the pause are one deadline and one sleep.
    if constexpr (PAUSE_TICK_NS == 0)
        return;
    pacer.pause(int64_t{count} * int64_t{PAUSE_TICK_NS});
}
