#include "check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/framer.hpp"
#include "core/programs.hpp"
#include "core/text_reader.hpp"
#include "core/transmitter.hpp"
#include "core_capture.hpp"
#include "decoder.hpp"
#include "line.hpp"
#include "platform/common/line_rules.hpp"
#include "platform/common/printable.hpp"
#include "report.hpp"

namespace {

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

bool is_hex(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string hex2(uint8_t value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string hex4(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Walks the records the way send_file does, through the core's own reader
// and hex conversion, and notes what the framer passes over in silence.
class Walker {
  public:
    // frames: those whose lines are wanted, counted from 1.
    explicit Walker(const std::vector<unsigned>& frames)
    {
        for (unsigned frame : frames)
            lint_.frame_lines[frame] = 0;
    }

    Lint walk(const std::string& path)
    {
        cur_file = open_text(path.c_str());
        end_of_file = 0;
        for (;;) {
            if (!next())
                break;
            if (cur_char != 'S')
                continue;
            unsigned record_line = line_;
            if (!next())
                break;
            if (cur_char == '1')
                s1_record(record_line);
            else if (cur_char >= '0' && cur_char <= '9')
                skip(static_cast<char>(cur_char), record_line);
            if (cur_char == '2' || cur_char == '3')
                wide_address(static_cast<char>(cur_char));
        }
        close_text(cur_file);
        cur_file = NO_FILE;
        return lint_;
    }

  private:
    bool next()
    {
        if (held_) {
            held_ = false; // cur_char still holds it
            return true;
        }
        read_char();
        if (end_of_file)
            return false;
        // The reader gives CR LF as one CR, so each CR or LF ends one line.
        if (cur_char == '\r' || cur_char == '\n') {
            ++line_;
            line_ends_ += 1;
            column_ = 0;
            return true;
        }
        ++column_;
        // The first one is named: a letter O typed for a zero is found at once.
        if (!is_hex(cur_char) && not_hex_++ == 0) {
            first_not_hex_ = static_cast<char>(cur_char);
            first_not_hex_column_ = column_;
        }
        return true;
    }

    bool pair(uint8_t& value)
    {
        if (!next())
            return false;
        uint8_t high = hex_nibble();
        if (!next())
            return false;
        value = static_cast<uint8_t>(high * 16 + hex_nibble());
        return true;
    }

    void skip(char type, unsigned record_line)
    {
        Skipped& s = lint_.skipped[type];
        if (s.count++ == 0)
            s.first_line = record_line;
    }

    // The address of an S2 or S3 record, read only while it is hex: an "S"
    // among it is left for the walk, as the framer finds it.
    void wide_address(char type)
    {
        unsigned digits = 2 + (type == '2' ? 6 : 8); // the count, then the address
        uint32_t address = 0;
        for (unsigned i = 0; i < digits; ++i) {
            if (!next())
                return;
            if (!is_hex(cur_char)) {
                held_ = cur_char == 'S';
                return;
            }
            if (i >= 2)
                address = address * 16 + hex_nibble();
        }
        if (address < 0x10000)
            ++lint_.skipped[type].below_64k;
    }

    void s1_record(unsigned record_line)
    {
        auto wanted = lint_.frame_lines.find(++s1_records_);
        if (wanted != lint_.frame_lines.end())
            wanted->second = record_line;
        line_ends_ = 0;
        not_hex_ = 0;
        uint8_t count = 0;
        uint8_t high = 0;
        uint8_t low = 0;
        uint8_t checksum = 0;
        bool has_high = pair(count) && pair(high);
        bool header = has_high && pair(low);
        uint8_t sum = static_cast<uint8_t>(count + high + low);
        uint8_t length = static_cast<uint8_t>(count - 3);
        unsigned data_read = 0;
        for (uint8_t data = 0; header && data_read < length && pair(data); ++data_read)
            sum = static_cast<uint8_t>(sum + data);
        bool data_whole = header && data_read == length;
        bool whole = data_whole && pair(checksum);
        // A count the file ends inside is never sent: the framer sends
        // length 0 there.
        if (header && count < 3)
            note(record_line, "byte count " + hex2(count) + " is below 3: its frame has " +
                                  std::to_string(length) +
                                  " data bytes, read from the records that follow");
        if (!header)
            note(record_line, "the file ends inside this S1 record's header: its frame goes out "
                              "with address " +
                                  hex4(has_high ? high << 8 : 0) + ", length 0 and no data");
        else if (!data_whole)
            note(record_line,
                 "the file ends inside this S1 record's data: its frame still has " +
                     std::to_string(length) + " data bytes, " +
                     (data_read == 0 ? std::string("all")
                                     : "the last " + std::to_string(length - data_read)) +
                     " sent as 0xFF");
        else if (!whole)
            note(record_line, "the file ends inside this S1 record's checksum: its frame goes "
                              "out whole");
        if (count < 3 || !whole)
            return;
        if (line_ends_ > 0) {
            note(record_line, "byte count " + hex2(count) +
                                  " runs past the end of the line: the data is read on into "
                                  "the next line");
            return;
        }
        if (not_hex_ > 0) {
            std::string which = "\"" + printable(std::string(1, first_not_hex_)) + "\" in column " +
                                std::to_string(first_not_hex_column_);
            note(record_line, not_hex_ == 1
                                  ? "a character that is not a hex digit, " + which +
                                        ": sent as a converted value"
                                  : std::to_string(not_hex_) +
                                        " characters that are not hex digits, the first " + which +
                                        ": sent as converted values");
            return;
        }
        uint8_t expected = static_cast<uint8_t>(~sum);
        if (checksum == expected)
            return;
        unsigned rest = rest_of_line();
        if (rest > 0)
            note(record_line,
                 "byte count " + hex2(count) + " is shorter than the line: the frame has " +
                     std::to_string(length) + (length == 1 ? " data byte" : " data bytes") +
                     ", the next pair is taken as the checksum and the " + std::to_string(rest) +
                     (rest == 1 ? " character" : " characters") + " after it are skipped");
        else
            note(record_line, "checksum " + hex2(checksum) + " should be " + hex2(expected) +
                                  ": the record is sent unchanged");
    }

    // What is left on the line after a record, blanks aside, as the framer
    // skips it looking for the next "S"; an "S" is left for the walk.
    unsigned rest_of_line()
    {
        unsigned rest = 0;
        while (next()) {
            if (cur_char == '\r' || cur_char == '\n')
                break;
            if (cur_char == 'S') {
                held_ = true;
                break;
            }
            if (cur_char != ' ' && cur_char != '\t')
                ++rest;
        }
        return rest;
    }

    void note(unsigned record_line, const std::string& text)
    {
        if (lint_.findings.size() < FINDINGS_KEPT)
            lint_.findings.push_back({record_line, text});
        else
            ++lint_.more_findings;
    }

    unsigned line_ = 1;
    unsigned line_ends_ = 0; // in the record being read
    unsigned column_ = 0;    // of the last character read, counted from 1
    unsigned not_hex_ = 0;
    char first_not_hex_ = 0;
    unsigned first_not_hex_column_ = 0;
    unsigned s1_records_ = 0;
    bool held_ = false; // the last character read is to be read again
    Lint lint_;
};

// Where a Ctrl-Z ends the file for the reader, as DOS text ends there, and
// the records after it that are never read. The reader's own line count: a
// CR LF pair ends one line, a lone CR or LF one too.
struct CtrlZ {
    unsigned line = 0; // 0: none
    unsigned records_after = 0;
};

CtrlZ find_ctrl_z(const std::string& path)
{
    CtrlZ z;
    std::string found;
    std::string reason;
    bool missing = false;
    InputFile file = open_input_file(path, found, reason, missing);
    if (file == NO_INPUT)
        return z;
    unsigned line = 1;
    bool after_cr = false;
    bool after_s = false;
    unsigned char buffer[4096];
    long got;
    while ((got = read_input(file, buffer, sizeof buffer, reason)) > 0) {
        for (long i = 0; i < got; ++i) {
            unsigned char c = buffer[i];
            if (z.line == 0) {
                if (c == 0x1A) {
                    z.line = line;
                    continue;
                }
                if (c == '\r' || (c == '\n' && !after_cr))
                    ++line;
                after_cr = c == '\r';
            } else {
                if (after_s && c >= '0' && c <= '9')
                    ++z.records_after;
                after_s = c == 'S';
            }
        }
    }
    close_input(file);
    return z;
}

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
    std::string command = "srec_cat " + name + " -o NEW.s19";
    return text + "; " + (s.below_64k == s.count ? "" : std::to_string(s.below_64k) + " of them ") +
           "below 64 KB, where srec_cat " + name + " -o NEW.s19 writes S1 records instead";
}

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
    report.lint = Walker(frames).walk(run.found);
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

std::string skipped_text(const Lint& lint)
{
    std::string out;
    for (const auto& [type, s] : lint.skipped)
        out += std::string(out.empty() ? "" : ", ") + "S" + type + " " + std::to_string(s.count);
    return out;
}

// Why the file was not read, for a list of files named one by one.
std::string not_read(const FileReport& r)
{
    return r.reason.empty() ? std::string("cannot open: ") + strerror(ENOENT) : r.reason;
}

std::string text_report(const FileReport& r, bool as_program)
{
    // Names are the user's bytes: a newline or an escape sequence in one
    // must not make a line of the report or drive the terminal.
    std::string head = printable(r.name) +
                       (r.found.empty() ? "" : " (found as " + printable(r.found) + ")") + ": ";
    std::string out;
    if (r.missing && as_program)
        out = head + "missing" + (r.reason.empty() ? "" : " (" + printable(r.reason) + ")") + "\n";
    else if (!r.readable)
        out = head + printable(not_read(r)) + "\n";
    else
        out = head + content_text(r.sent.frames, r.sent.data_bytes, r.sent.image) + "\n";
    if (!r.lint.skipped.empty())
        out += "  skipped: " + skipped_text(r.lint) + "\n";
    for (const Finding& f : r.problems)
        out +=
            (f.line ? "  line " + std::to_string(f.line) + ": " : "  ") + printable(f.text) + "\n";
    if (r.more_problems)
        out += more_line(r.more_problems);
    return out;
}

std::string problems_json(const FileReport& r)
{
    std::string out = ", \"problems\": [";
    for (size_t i = 0; i < r.problems.size(); ++i) {
        out += i ? ", " : "";
        out += "{\"line\": " + std::to_string(r.problems[i].line) +
               ", \"text\": " + json_string(r.problems[i].text) + "}";
    }
    out += "]";
    if (r.more_problems)
        out += ", \"more_problems\": " + std::to_string(r.more_problems);
    return out;
}

std::string json_report(const FileReport& r, bool as_program)
{
    std::string out = "{\"file\": " + json_string(r.name);
    if (!r.found.empty())
        out += ", \"found_as\": " + json_string(r.found);
    // Those not read have problems only when other names hide behind them.
    std::string hidden = r.problems.empty() ? "" : problems_json(r);
    if (r.missing && as_program)
        return out + ", \"missing\": true" +
               (r.reason.empty() ? "" : ", \"reason\": " + json_string(r.reason)) + hidden + "}";
    if (!r.readable)
        return out + ", \"error\": " + json_string(not_read(r)) + hidden + "}";
    out += ", \"frames\": " + std::to_string(r.sent.frames) +
           ", \"data_bytes\": " + std::to_string(r.sent.data_bytes) +
           ", \"ranges\": " + ranges_json(r.sent.image) + ", \"skipped\": {";
    bool first = true;
    for (const auto& [type, s] : r.lint.skipped) {
        out += std::string(first ? "" : ", ") + "\"S" + type + "\": " + std::to_string(s.count);
        first = false;
    }
    return out + "}" + problems_json(r) + "}";
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3.812 s" from nanoseconds, rounded to the millisecond.
std::string seconds_text(int64_t ns)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f s", static_cast<double>(ns) / 1e9);
    return text;
}

std::string milliseconds_text(int64_t ns)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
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

// With a program: when none of its files is there, nothing but lead-ins and
// end markers would go out, most likely from the wrong directory or under
// other names. Those names, the .s19 files that are there.
struct NothingToSend {
    bool nothing = false;
    std::vector<std::pair<std::string, std::string>> others; // name, why it is not sent
    bool hidden = false; // a file of a slot's name is there, hidden by what the slot takes
};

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

std::string nothing_text(const NothingToSend& n, const CheckOptions& o)
{
    std::string out = "nothing to send: no file that " + o.program + " sends is in " +
                      (o.dir.empty() ? "the current directory" : printable(o.dir)) +
                      ", so only lead-ins and end markers would go out\n";
    for (const auto& [name, why] : n.others)
        out += "  " + printable(why) + "\n";
    if (n.others.empty() && !n.hidden)
        out += "  no .s19 file is there at all\n";
    return out;
}

std::string nothing_json(const NothingToSend& n)
{
    std::string out = ", \"nothing_to_send\": " + std::string(n.nothing ? "true" : "false");
    if (!n.nothing)
        return out;
    out += ", \"other_files\": [";
    for (size_t i = 0; i < n.others.size(); ++i)
        out += (i ? ", " : "") + std::string("{\"file\": ") + json_string(n.others[i].first) +
               ", \"text\": " + json_string(n.others[i].second) + "}";
    return out + "]";
}

std::string report_all(const std::vector<FileReport>& reports, const CheckOptions& o,
                       int64_t pause_ns, const NothingToSend& nothing)
{
    bool as_program = !o.program.empty();
    size_t problems = 0;
    size_t unread = 0;
    size_t missing = 0;
    size_t line_bytes = 0;
    std::string out = o.json ? "[" : "";
    bool first = true;
    for (const FileReport& r : reports) {
        bool is_missing = as_program && r.missing;
        missing += is_missing ? 1 : 0;
        unread += r.readable || is_missing ? 0 : 1;
        problems += r.problem_count();
        line_bytes += r.line_bytes;
        bool shown = !o.quiet || (!r.readable && !is_missing) || !r.problems.empty();
        if (!shown)
            continue;
        if (o.json)
            out += (first ? "" : ",\n ") + json_report(r, as_program);
        else
            out += text_report(r, as_program);
        first = false;
    }
    int64_t char_ns = character_time_ns(bios_line_settings(LINE_PARAMS));
    int64_t took_ns = static_cast<int64_t>(line_bytes) * (char_ns + pause_ns);
    if (o.json) {
        out += "]";
        if (as_program)
            out = "{\"program\": " + json_string(o.program) + ", \"files\": " + out +
                  ", \"line_bytes\": " + std::to_string(line_bytes) +
                  ", \"character_ns\": " + std::to_string(char_ns) +
                  ", \"pause_ns\": " + std::to_string(pause_ns) +
                  ", \"seconds\": " + std::to_string(static_cast<double>(took_ns) / 1e9) +
                  nothing_json(nothing) + "}";
        return out + "\n";
    }
    if (nothing.nothing)
        out += nothing_text(nothing, o);
    if (as_program)
        out += "on the line: " + plural(line_bytes, "byte", "bytes") + " in all, " +
               seconds_text(took_ns) + " at 9600 8N1 (" + milliseconds_text(char_ns) +
               " a character + a pause of " + milliseconds_text(pause_ns) + " per byte)\n";
    out += "check: " + plural(reports.size(), "file", "files");
    if (missing)
        out += ", " + std::to_string(missing) + " missing";
    if (unread)
        out += ", " + std::to_string(unread) + " not read";
    if (problems)
        out += ", " + plural(problems, "problem", "problems");
    if (nothing.nothing)
        out += ", nothing to send";
    else if (!problems && !unread)
        out += ", clean";
    return out + "\n";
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
