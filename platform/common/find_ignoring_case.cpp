#include "platform/common/find_ignoring_case.hpp"

#include <dirent.h>
#include <strings.h>

std::string find_ignoring_case(const std::string& dir, const std::string& name)
{
    std::string best;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return best;
    while (dirent* entry = readdir(d)) {
        // No locale is set, so this compares ASCII only.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    closedir(d);
    return best;
}
