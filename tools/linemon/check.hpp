// linemon check: what the programs will send for each S-record file, and
// what in it they will skip or send unchanged although it is wrong.
#pragma once

#include <string>
#include <vector>

// Prints the findings to standard output, with quiet only for the files
// that have problems; returns the exit status: 0 when every file is clean,
// 1 when any has a problem or cannot be read.
int check_files(const std::vector<std::string>& paths, bool json, bool quiet);
