#include "platform/hosted/input_files.hpp"

#include "platform/download_files.hpp"

std::string input_file_that_is(const std::function<std::string(const char* name)>& opened_as)
{
    if (WITH_LEAD_FILE) {
        std::string found = opened_as(LEAD_FILE_NAME);
        if (!found.empty())
            return found;
    }
    for (const char* name : USER_FILE_NAMES) {
        std::string found = opened_as(name);
        if (!found.empty())
            return found;
    }
    return "";
}
