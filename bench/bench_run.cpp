// Runs programs as whole processes for scripts/bench.sh, in a directory
// given, standard output thrown away. A program that fails ends the bench.
//
//   bench_run line DIR PROGRAM
//       links DIR/port1 and DIR/port2 to a new pseudo-terminal, reads it
//       for as long as PROGRAM runs, and prints the bytes read, the
//       nanoseconds from start to exit and the CPU nanoseconds it used.
//   bench_run compare RUNS DIR A... -- B...
//       runs A and B in turn RUNS times and prints the median of the ratios
//       of their times, A over B, then the median time of each.
//   bench_run peak RUNS DIR PROGRAM...
//       prints the median over RUNS runs of the peak resident memory, in KB.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_run: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void die_errno(const std::string& what)
{
    die(what + ": " + std::strerror(errno));
}

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The program path as seen from DIR.
std::string absolute(const std::string& program)
{
    if (program.find('/') == std::string::npos)
        return program; // looked up in PATH
    char* path = realpath(program.c_str(), nullptr);
    if (!path)
        die_errno(program);
    std::string result = path;
    std::free(path);
    return result;
}

// Forked, not spawned: a vfork child would count this process's memory as
// its own peak.
int64_t run(const std::string& dir, std::vector<std::string> args, rusage* usage = nullptr)
{
    args[0] = absolute(args[0]);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int64_t start = now_ns();
    pid_t pid = fork();
    if (pid < 0)
        die_errno("fork");
    if (pid == 0) {
        // One memory layout for every run: with random ones the pages that
        // a run maps vary by a few percent.
        personality(ADDR_NO_RANDOMIZE);
        int null = open("/dev/null", O_WRONLY);
        if (chdir(dir.c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status;
    rusage own;
    if (wait4(pid, &status, 0, usage ? usage : &own) < 0)
        die_errno("wait");
    int64_t took = now_ns() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(args[0] + " failed in " + dir);
    return took;
}

void link_port(const std::string& dir, const char* name, const char* target)
{
    std::string path = dir + "/" + name;
    unlink(path.c_str());
    if (symlink(target, path.c_str()) != 0)
        die_errno(path);
}

int line(const std::string& dir, const std::string& program)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die_errno("pseudo-terminal");
    const char* slave_name = ptsname(master);
    if (!slave_name)
        die_errno("pseudo-terminal");
    std::string slave_path = slave_name;
    // Held open so that the master never reads as hung up between opens.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0)
        die_errno(slave_path);
    link_port(dir, "port1", slave_path.c_str());
    link_port(dir, "port2", slave_path.c_str());

    // The far end keeps reading, so the program never waits on a full
    // buffer, but only every few milliseconds, as a receiver with a FIFO
    // would: a reader woken for every byte would add its own wake-up to
    // each of the program's writes.
    if (fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        die_errno("pseudo-terminal");
    std::atomic<bool> done{false};
    uint64_t bytes = 0;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            bool last = done;
            if (last) {
                // The program's last bytes may still be on their way in.
                timespec settle{0, 20000000};
                nanosleep(&settle, nullptr);
            }
            ssize_t n;
            while ((n = read(master, buffer, sizeof buffer)) > 0)
                bytes += static_cast<uint64_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                die_errno("pseudo-terminal");
            if (last)
                break;
            timespec nap{0, 5000000};
            nanosleep(&nap, nullptr);
        }
    });
    rusage usage;
    int64_t took = run(dir, {program}, &usage);
    done = true;
    reader.join();
    close(slave);
    close(master);
    auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_usec * 1000; };
    std::printf("%llu %lld %lld\n", static_cast<unsigned long long>(bytes),
                static_cast<long long>(took),
                static_cast<long long>(ns(usage.ru_utime) + ns(usage.ru_stime)));
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int compare(int runs, const std::string& dir, const std::vector<std::string>& a,
            const std::vector<std::string>& b)
{
    run(dir, a); // page cache and loader warmed for both
    run(dir, b);
    std::vector<double> ratios, times_a, times_b;
    for (int i = 0; i < runs; ++i) {
        double ta = static_cast<double>(run(dir, a));
        double tb = static_cast<double>(run(dir, b));
        ratios.push_back(ta / tb);
        times_a.push_back(ta);
        times_b.push_back(tb);
    }
    std::printf("%.4f %.0f %.0f\n", median(ratios), median(times_a), median(times_b));
    return 0;
}

int peak(int runs, const std::string& dir, const std::vector<std::string>& program)
{
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        rusage usage;
        run(dir, program, &usage);
        peaks.push_back(static_cast<double>(usage.ru_maxrss));
    }
    std::printf("%.0f\n", median(peaks));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "line")
        return line(args[1], args[2]);
    int runs = args.size() > 1 ? std::atoi(args[1].c_str()) : 0;
    if (args.size() >= 4 && args[0] == "peak" && runs > 0)
        return peak(runs, args[2], {args.begin() + 3, args.end()});
    if (args.size() >= 6 && args[0] == "compare") {
        auto split = std::find(args.begin() + 3, args.end(), "--");
        if (runs > 0 && split != args.begin() + 3 && split + 1 != args.end())
            return compare(runs, args[2], {args.begin() + 3, split}, {split + 1, args.end()});
    }
    std::fprintf(stderr, "usage: bench_run line DIR PROGRAM\n"
                         "       bench_run compare RUNS DIR A... -- B...\n"
                         "       bench_run peak RUNS DIR PROGRAM...\n");
    return 2;
}
