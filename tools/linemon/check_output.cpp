#include "check_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/transmitter.hpp"
#include "platform/common/line_settings.hpp"
#include "platform/common/printable.hpp"
#include "report.hpp"

namespace {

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

} // namespace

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
