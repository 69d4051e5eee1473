// The walk of one S-record file for linemon check: its records read as
// send_file reads them, through the core's own reader and hex conversion,
// and what the framer passes over in silence.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "decoder.hpp"

struct Finding {
    unsigned line;
    std::string text;
};

struct Skipped {
    unsigned count = 0;
    unsigned first_line = 0;
    unsigned below_64k = 0; // S2 and S3: those whose address would fit an S1 record
};

// A file's findings are kept up to a bound and counted beyond it: a file of
// millions of bad records takes the memory of a few.
constexpr size_t FINDINGS_KEPT = ReceivedFile::PROBLEMS_KEPT;

struct Lint {
    std::map<char, Skipped> skipped; // by record type
    std::vector<Finding> findings;   // the first FINDINGS_KEPT
    size_t more_findings = 0;
    std::map<unsigned, unsigned> frame_lines; // the line of each frame asked for
};

// frames: those whose lines are wanted, counted from 1.
Lint walk_records(const std::string& path, const std::vector<unsigned>& frames);

// Where a Ctrl-Z ends the file for the reader, as DOS text ends there, and
// the records after it that are never read. The reader's own line count: a
// CR LF pair ends one line, a lone CR or LF one too.
struct CtrlZ {
    unsigned line = 0; // 0: none
    unsigned records_after = 0;
};

CtrlZ find_ctrl_z(const std::string& path);
