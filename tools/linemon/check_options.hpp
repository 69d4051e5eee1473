// What linemon check is asked to do: the files, or a program's download
// from a folder, and how to report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CheckOptions {
    std::vector<std::string> paths;         // without a program
    std::string program;                    // loadall1, ...: its download list from dir
    bool lead_file = false;                 // the program's list begins with the lead file
    int64_t pause_ns = 0;                   // the program's pause ahead of each byte
    std::string dir;                        // "": the current directory
    std::vector<std::string> lead_programs; // the programs that send the lead file
    bool json = false;
    bool quiet = false; // only the files that have problems or cannot be read
};
