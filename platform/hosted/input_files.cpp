#include "platform/hosted/input_files.hpp"

#include "core/download_files.hpp"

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

std::string nothing_sent_reason(const std::string& program, const std::string& folder)
{
    std::string names;
    const auto add = [&names](const char* name, bool last) {
        names += (names.empty() ? "" : last ? " and " : ", ") + std::string(name);
    };
    if (WITH_LEAD_FILE)
        add(LEAD_FILE_NAME, false);
    for (const char* name : USER_FILE_NAMES)
        add(name, name == USER_FILE_NAMES[2]);
    return "no file that " + program + " sends is in " + folder + " (it looks for " + names +
           ", in any case), so only lead-ins and end markers went out; linemon check --as " +
           program + " lists the .s19 files that are there";
}
