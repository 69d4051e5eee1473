// How the programs find an input file whose exact name is not there: the
// first name in byte order in the folder that matches without regard to
// case, as a folder copied from a DOS disk has TEMP1.S19. linemon's check
// finds them the same way. Not on Windows, whose file system ignores case.
#pragma once

#include <string>

// The name in dir that the programs take for name, or "" when none matches.
std::string find_ignoring_case(const std::string& dir, const std::string& name);
