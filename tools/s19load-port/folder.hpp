// The listing of a folder, which the ports' and the Pi's readings of sysfs
// both take.
#pragma once

#include <string>
#include <vector>

// The names in a folder, those starting with a dot left out; none when it
// cannot be read.
std::vector<std::string> names_in(const std::string& dir);
