#include "folder.hpp"

#include <dirent.h>

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        closedir(d);
    }
    return names;
}
