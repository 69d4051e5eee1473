#include "check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "check_files.hpp"
#include "check_output.hpp"
#include "check_walk.hpp"
#include "core/programs.hpp"
#include "core_capture.hpp"
#include "platform/common/printable.hpp"

namespace {

// S0 and S5 are the usual company of S1 records, and S7, S8 and S9 end
// them whatever their address size; other records skipped are data or
// addresses that never reach the target.
bool harmless(char type)
{
    return type == '0' || type == '5' || type == '7' || type == '8' || type == '9';
}

// name: the file's, for the command that mends it.
std::string skipped_problem(char type, const Skipped& s, const std::string& name)
{
    std::string text = "S" + std::string(1, type) + " records skipped: " + std::to_string(s.count);
    if (type != '2' && type != '3')
        return text;
    text += " (24- or 32-bit addresses): their data is not sent";
    // A linker's output with one banked section is all S2, at addresses an
    // S1 record holds; srec_cat writes each record with the shortest address.
    if (s.below_64k == 0)
        return text;
    return text + "; " + (s.below_64k == s.count ? "" : std::to_string(s.below_64k) + " of them ") +
           "below 64 KB, where srec_cat " + name + " -o NEW.s19 writes S1 records instead";
}

// dir: "" for the current directory, else ending in "/".
FileReport check_file(const std::string& dir, const std::string& name, SlotKind kind)
{
    FileReport report;
    report.name = name;
    Decoder decoder;
    CoreRun run = send_with_core(dir + name, kind, decoder);
    report.line_bytes = run.sent;
    report.missing = run.missing;
    report.readable = run.read;
    report.reason = run.reason;
    // Named whatever became of it: a directory or a link to nothing found
    // under another case hides any file of that name after it.
    if (run.found != dir + name)
        report.found = run.found.substr(dir.size());
    report.taken = run.found.substr(dir.size());
    if (!report.readable)
        return report;
    decoder.finish();
    report.sent = decoder.files().front();
    std::vector<unsigned> frames;
    for (const Problem& p : report.sent.problems)
        frames.push_back(p.frame);
    report.lint = walk_records(run.found, frames);
    for (const auto& [type, s] : report.lint.skipped) {
        if (!harmless(type))
            report.problems.push_back({s.first_line, skipped_problem(type, s, run.found)});
    }
    for (const Finding& f : report.lint.findings)
        report.problems.push_back(f);
    CtrlZ z = find_ctrl_z(run.found);
    if (z.line && z.records_after)
        report.problems.push_back(
            {z.line, "a Ctrl-Z ends the file here: the " + std::to_string(z.records_after) +
                         (z.records_after == 1 ? " record after it is" : " records after it are") +
                         " not sent"});
    if (report.sent.frames == 0)
        report.problems.push_back(
            {0, "no S1 records: nothing but the lead-in and the end marker is sent"});
    // The decoder sees the frames as the target will: overlaps come from it.
    for (const Problem& p : report.sent.problems) {
        auto line = report.lint.frame_lines.find(p.frame);
        report.problems.push_back(
            {line == report.lint.frame_lines.end() ? 0 : line->second, p.text});
    }
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    // Each kind kept its first ones, so the first of all of them are here.
    report.more_problems = report.lint.more_findings + report.sent.more_problems;
    if (report.problems.size() > FINDINGS_KEPT) {
        report.more_problems += report.problems.size() - FINDINGS_KEPT;
        report.problems.resize(FINDINGS_KEPT);
    }
    return report;
}

bool same_ignoring_case(const std::string& a, const std::string& b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

NothingToSend nothing_to_send(const std::vector<FileReport>& reports, const CheckOptions& o,
                              const std::vector<std::string>& here)
{
    NothingToSend n;
    n.nothing =
        std::all_of(reports.begin(), reports.end(), [](const FileReport& r) { return r.missing; });
    if (!n.nothing)
        return n;
    for (const std::string& name : here) {
        if (name.size() < 4 || !same_ignoring_case(name.substr(name.size() - 4), ".s19"))
            continue;
        // Told under its slot, with what hides it.
        if (std::any_of(reports.begin(), reports.end(),
                        [&](const FileReport& r) { return same_ignoring_case(name, r.name); })) {
            n.hidden = true;
            continue;
        }
        std::string why = name + " is not a name " + o.program + " sends";
        if (same_ignoring_case(name, LEAD_FILE_NAME) && !o.lead_programs.empty()) {
            std::string who;
            for (size_t i = 0; i < o.lead_programs.size(); ++i)
                who += (i == 0                            ? ""
                        : i + 1 == o.lead_programs.size() ? " and "
                                                          : ", ") +
                       o.lead_programs[i];
            why += " (" + who + " send it first)";
        }
        n.others.push_back({name, why});
    }
    return n;
}

} // namespace

std::string check_report(const CheckOptions& o, int& status)
{
    std::vector<FileReport> reports;
    NothingToSend nothing;
    if (o.program.empty()) {
        for (const std::string& path : o.paths)
            reports.push_back(check_file("", path, SLOT_MIDDLE));
    } else {
        std::string dir = o.dir.empty() || o.dir == "." ? "" : o.dir;
        if (!dir.empty() && !strchr(PATH_SEPARATORS, dir.back()))
            dir += '/';
        for (const DownloadFile& file : download_list(o.lead_file))
            reports.push_back(check_file(dir, file.name, file.kind));
        // Where two names match a slot, the program takes one: say which.
        std::vector<std::string> here = regular_files(dir);
        for (FileReport& r : reports) {
            if (r.missing && r.found.empty())
                continue;
            std::vector<Finding> ignored;
            for (const std::string& name : here) {
                if (name != r.taken && same_ignoring_case(name, r.name))
                    ignored.push_back({0, name + " is ignored: " + r.taken + " is taken, " +
                                              (r.taken == r.name ? "the exact name"
                                                                 : "the first in byte order")});
            }
            r.problems.insert(r.problems.begin(), ignored.begin(), ignored.end());
        }
        nothing = nothing_to_send(reports, o, here);
    }
    status = nothing.nothing ? 1 : 0;
    for (const FileReport& r : reports) {
        bool missing_is_fine = !o.program.empty() && r.missing;
        if ((!r.readable && !missing_is_fine) || r.problem_count())
            status = 1;
    }
    return report_all(reports, o, o.pause_ns, nothing);
}
