// linemon check: what the programs will send for each S-record file, and
// what in it they will skip or send unchanged although it is wrong; with a
// program named, its whole download as that program finds it.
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

// The report, and the exit status in status: 0 when every file is clean, 1
// when any has a problem or cannot be read (a program's missing file is
// neither, but none of its files there is).
std::string check_report(const CheckOptions& options, int& status);
