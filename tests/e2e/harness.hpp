// Runs a real program in a temporary directory of files, with its two port
// devices linked to pseudo-terminals that the test reads, and gives back
// what crossed each line, standard output and error, and the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Files = std::vector<std::pair<std::string, std::string>>; // name, content

// Where the program's standard output or error goes: a pipe the test reads,
// nowhere (closed), or /dev/full, where every write fails.
enum class Stream { PIPE, CLOSED, FULL };

struct Options {
    std::vector<std::string> args;
    bool tick0 = false;             // the build without pacing pauses
    bool port1_linked = true;       // "port1" missing when false
    bool port1_locked = false;      // another process holds the device
    bool port1_exclusive = false;   // in the terminal's exclusive mode
    long hang_up_port1_after = -1;  // close the line after this many bytes
    bool port1_capture = false;     // "port1" a regular file, not a terminal
    bool port1_fifo = false;        // "port1" a FIFO the test reads
    bool port1_console = false;     // a sysfs tree beside the files makes it the console
    bool port1_no_uart = false;     // sysfs says no UART is behind it (type 0)
    bool port1_controlling = false; // a process has it as its controlling terminal
    int port1_number_at_least = 0;  // its pseudo-terminal is /dev/pts/N, N at least this
    // Made earlier than the pseudo-terminal it leads to, as a stale link
    // whose number a new terminal got.
    bool port1_link_older = false;
    // udev's database (run/udev/links/port1/ beside the files) has these
    // devices claim "port1": "port1" and "port2" are the ports' terminals,
    // anything else a device node taken as it is; in the older form with
    // udev_old_format.
    std::vector<std::string> port1_claimed_by;
    bool udev_old_format = false;
    // A UUCP lock run/lock/LCK..<port1_lock_name> beside the files, naming a
    // process that is still there (of root) or one that has ended.
    std::string port1_lock_name;
    bool lock_holder_ended = false;
    std::vector<std::string> dirs;  // directories to make beside the files
    std::vector<std::string> fifos; // FIFOs to make beside the files
    Files links;                    // symbolic links: name, target
    // Directories to make beside the files, sticky and writable by all (as
    // /tmp), and what of the above user nobody owns (root only: lchown).
    std::vector<std::string> shared_dirs;
    std::vector<std::string> owned_by_nobody;
    Files hard_links; // name, the file of the directory it is
    // Run as an unprivileged user (see can_run_unprivileged), to whom the
    // ports are open unless port1_permitted is false, and the files readable
    // but those listed in unreadable.
    bool unprivileged = false;
    bool port1_permitted = true;     // else root's, mode 600 (or 660 with port1_group)
    std::string port1_group;         // a group that may write to port1 when not permitted
    bool own_group_left_out = false; // the session lacks the user's own group
    std::vector<std::string> unreadable;
    // Called after each read of port1 with the bytes read so far: how many
    // milliseconds to leave the line unread from then on.
    std::function<int(size_t)> port1_pause_ms;
    // Runs one after another on the same lines; the result adds them up,
    // with the status of the last.
    int runs = 1;
    Stream stdout_to = Stream::PIPE;
    Stream stderr_to = Stream::PIPE;
    // Sends signal to the first run once port1 has carried signal_after
    // bytes; with a capture file, signal_after ms after the start; with
    // fail_read_hangs, once that read waits.
    int signal = 0;
    long signal_after = 0;
    // Makes read number fail_read_at (from 1) of this file fail with EIO,
    // through a library preloaded into the program.
    std::string fail_read_of;
    int fail_read_at = 0;
    bool fail_read_hangs = false; // that read waits for a signal instead
    // At the program's open of port1, the link swap_link (of the directory)
    // becomes one of user nobody to swap_to, through the same library.
    std::string swap_link, swap_to;
};

struct Result {
    std::string line1, line2, out, err;
    std::string dir; // the directory the program ran in, as it sees it
    Files files;     // what the files given hold after the run
    // The exit status, or -n for a run ended by signal n: of the last run,
    // and of each.
    int status = -1;
    std::vector<int> statuses;
    int pauses_outlived = 0;   // pauses at whose end the program still ran
    int64_t elapsed_ns = 0;    // from each start to its exit, all runs together
    int64_t cpu_ns = 0;        // processor time, user and system, all runs together
    int port1_reads = 0;       // reads of port1 that gave bytes
    std::string port1_pty;     // the pseudo-terminal behind port1
    std::string port2_pty;     // and behind port2
    int port1_controller = -1; // the process whose terminal it is, with port1_controlling
    int lock_holder = -1;      // the process the lock names
    // port1 in exclusive mode when its first byte came, and after the runs.
    bool port1_exclusive_sending = false, port1_exclusive_after = false;
};

// Whether this process can run a program as user "nobody" (it is root, and
// nobody can reach the programs and the temporary directory).
bool can_run_unprivileged();

// Whether the programs run through an emulator (another machine's build).
bool emulated();

// The whole content of a file, byte for byte.
std::string read_file(const std::string& path);

// program is a name among the test builds: loadall1, loadusr2, ...
Result run(const std::string& program, const Files& files, const Options& options = {});

} // namespace e2e
