// Runs a real program in a temporary directory of files, with its two port
// devices linked to pseudo-terminals that the test reads, and gives back
// what crossed each line, standard output and error, and the exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Files = std::vector<std::pair<std::string, std::string>>; // name, content

struct Options {
    std::vector<std::string> args;
    bool port1_linked = true;      // "port1" missing when false
    bool port1_locked = false;     // another process holds the device
    long hang_up_port1_after = -1; // close the line after this many bytes
    bool port1_capture = false;    // "port1" a regular file, not a terminal
    std::vector<std::string> dirs; // directories to make beside the files
};

struct Result {
    std::string line1, line2, out, err;
    int status = -1;
};

// program is a name among the test builds: loadall1, loadusr2, ...
Result run(const std::string& program, const Files& files, const Options& options = {});

} // namespace e2e
