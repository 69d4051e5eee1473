// linemon check: what the programs will send for each S-record file, and
// what in it they will skip or send unchanged although it is wrong; with a
// program named, its whole download as that program finds it.
#pragma once

#include <string>

#include "check_options.hpp"

// The report, and the exit status in status: 0 when every file is clean, 1
// when any has a problem or cannot be read (a program's missing file is
// neither, but none of its files there is).
std::string check_report(const CheckOptions& options, int& status);
