// Built once for each program (LOADER_PROGRAM names its row): its download
// list is read from the table when it is compiled.
#include "platform/common/input_files.hpp"

#include "core/programs.hpp"

namespace {

constexpr DownloadList LIST = download_list(THIS_PROGRAM);

} // namespace

std::string input_file_that_is(const std::function<std::string(const char* name)>& opened_as)
{
    for (const DownloadFile& file : LIST) {
        std::string found = opened_as(file.name);
        if (!found.empty())
            return found;
    }
    return "";
}

std::string nothing_sent_reason(const std::string& program, const std::string& folder)
{
    std::string names;
    for (const DownloadFile& file : LIST) {
        const bool last = &file + 1 == LIST.end();
        names += (names.empty() ? "" : last ? " and " : ", ") + std::string(file.name);
    }
    return "no file that " + program + " sends is in " + folder + " (it looks for " + names +
           ", in any case), so only lead-ins and end markers went out; linemon check --as " +
           program + " lists the .s19 files that are there";
}
