// linemon check's report of the files it walked: as text or as JSON, and
// the totals of the line.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "check_options.hpp"
#include "check_walk.hpp"
#include "decoder.hpp"

struct FileReport {
    std::string name;  // as asked for
    std::string found; // as opened, when another case than asked
    std::string taken; // the name looked at in its directory, whatever became of it
    bool missing = false;
    bool readable = false;
    std::string reason;
    ReceivedFile sent;
    size_t line_bytes = 0; // all its slot sends, the lead-in and the end marker too
    Lint lint;
    std::vector<Finding> problems; // the first FINDINGS_KEPT by line
    size_t more_problems = 0;
    size_t problem_count() const
    {
        return problems.size() + more_problems;
    }
};

// With a program: when none of its files is there, nothing but lead-ins and
// end markers would go out, most likely from the wrong directory or under
// other names. Those names, the .s19 files that are there.
struct NothingToSend {
    bool nothing = false;
    std::vector<std::pair<std::string, std::string>> others; // name, why it is not sent
    bool hidden = false; // a file of a slot's name is there, hidden by what the slot takes
};

std::string report_all(const std::vector<FileReport>& reports, const CheckOptions& o,
                       int64_t pause_ns, const NothingToSend& nothing);
