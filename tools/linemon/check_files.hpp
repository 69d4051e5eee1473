// The files linemon check reads, as the programs find theirs, and the
// listing of a folder it checks. In check_files_posix.cpp (Linux) and
// check_files_win32.cpp (Windows).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An input file of check, looked up as the programs look up theirs: the exact
// name, else the first name in byte order in its directory that matches
// without regard to case. Regular files only. found: the path it opened
// under; missing: nothing of that name is there (reason ""), or a symbolic
// link to nothing, as the programs take it. NO_INPUT when it fails, with
// reason.
using InputFile = int;
inline constexpr InputFile NO_INPUT = -1;
InputFile open_input_file(const std::string& path, std::string& found, std::string& reason,
                          bool& missing);
// The count read, 0 at the end, or -1 with reason.
long read_input(InputFile file, unsigned char* buffer, size_t size, std::string& reason);
void close_input(InputFile file);

// What ends a directory's name in a path: "/", and on Windows "\\" too.
extern const char PATH_SEPARATORS[];
// The names of the regular files in dir ("" for the current directory),
// links to them too, in byte order; none when it cannot be read.
std::vector<std::string> regular_files(const std::string& dir);
