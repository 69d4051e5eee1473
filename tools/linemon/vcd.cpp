#include "vcd.hpp"

#include <cstdlib>
#include <numeric>

#include "platform/common/printable.hpp"

namespace {

// Longer than any keyword, identifier, number or name a dump holds.
constexpr size_t LONGEST_WORD = 1024;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool all_digits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "1 us", "10ns", "100 ps": the unit of the dump's times, in fs; 0 if not one.
int64_t timescale_fs(const std::string& text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string number = text.substr(0, digits);
    const std::string unit = text.substr(digits);
    if (number != "1" && number != "10" && number != "100")
        return 0;
    static const struct {
        const char* name;
        int64_t fs;
    } UNITS[] = {{"s", FS_PER_S},
                 {"ms", FS_PER_S / 1000},
                 {"us", FS_PER_S / 1'000'000},
                 {"ns", 1'000'000},
                 {"ps", 1000},
                 {"fs", 1}};
    for (const auto& u : UNITS) {
        if (unit == u.name)
            return std::stoll(number) * u.fs;
    }
    return 0;
}

// "1 MHz", "71.428 kHz": 0 if not a rate.
double rate_hz(const std::string& number, const std::string& unit)
{
    char* end = nullptr;
    const double value = strtod(number.c_str(), &end);
    if (number.empty() || *end || !(value > 0))
        return 0;
    static const struct {
        const char* name;
        double hz;
    } UNITS[] = {{"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}};
    for (const auto& u : UNITS) {
        if (unit == u.name)
            return value * u.hz;
    }
    return 0;
}

} // namespace

void VcdReader::feed(const char* data, size_t size)
{
    for (size_t i = 0; i < size && error_.empty(); ++i) {
        const char c = data[i];
        any_byte_ = true;
        if (!is_space(c)) {
            if (pending_.size() == LONGEST_WORD) {
                fail("a word of more than " + std::to_string(LONGEST_WORD) +
                     " characters: not a value change dump");
                return;
            }
            pending_ += c;
        } else if (!pending_.empty()) {
            token(pending_);
            pending_.clear();
        }
    }
}

void VcdReader::finish()
{
    if (!pending_.empty() && error_.empty())
        token(pending_);
    pending_.clear();
    if (!error_.empty())
        return;
    if (!any_byte_)
        fail("empty: not a value change dump");
    else if (!header_done_)
        fail("the dump ends inside its header (no $enddefinitions)");
}

void VcdReader::fail(const std::string& why)
{
    if (error_.empty())
        error_ = why;
}

void VcdReader::token(const std::string& t)
{
    if (header_done_)
        body_token(t);
    else
        header_token(t);
}

void VcdReader::header_token(const std::string& t)
{
    if (section_.empty()) {
        if (t[0] != '$') {
            fail("\"" + printable(t) + "\" where a $ keyword belongs: not a value change dump");
            return;
        }
        section_ = t;
        words_.clear();
        return;
    }
    if (t != "$end") {
        // A comment may run long: only its last three words are kept, for
        // the rate; every other section has a few words only.
        if (section_ == "$comment") {
            if (words_.size() == 3)
                words_.erase(words_.begin());
            words_.push_back(t);
            if (words_[0] == "at" && words_.size() == 3 && stated_rate_ == 0)
                stated_rate_ = rate_hz(words_[1], words_[2]);
        } else if (words_.size() < 4) {
            words_.push_back(t);
        }
        return;
    }
    end_section();
    section_.clear();
}

void VcdReader::end_section()
{
    if (section_ == "$timescale") {
        std::string text;
        for (const std::string& w : words_)
            text += w;
        unit_fs_ = timescale_fs(text);
        if (unit_fs_ == 0)
            fail("timescale \"" + printable(text) +
                 "\" is not one of 1, 10 or 100 s, ms, us, ns, "
                 "ps or fs");
    } else if (section_ == "$var") {
        // type, size, identifier, name; only 1-bit wires can carry the line.
        if (words_.size() >= 4 && words_[1] == "1") {
            ids_.push_back(words_[2]);
            names_.push_back(words_[3]);
        }
    } else if (section_ == "$enddefinitions") {
        header_done_ = true;
        if (unit_fs_ == 0) {
            fail("no $timescale: the times have no unit");
            return;
        }
        std::string list;
        for (size_t i = 0; i < names_.size(); ++i)
            list += (i ? ", " : "") + printable(names_[i]);
        if (names_.empty()) {
            fail("no 1-bit channel in the dump");
        } else if (wanted_.empty() && names_.size() > 1) {
            fail(std::to_string(names_.size()) + " channels (" + list +
                 "): --channel names the one on the TX line");
        } else {
            for (size_t i = 0; i < names_.size(); ++i) {
                if (wanted_.empty() || names_[i] == wanted_) {
                    channel_id_ = ids_[i];
                    channel_name_ = names_[i];
                    break;
                }
            }
            if (channel_name_.empty())
                fail("no channel " + printable(wanted_) + " (the dump has " + list + ")");
        }
    }
}

void VcdReader::body_token(const std::string& t)
{
    if (in_comment_) {
        in_comment_ = t != "$end";
        return;
    }
    if (vector_) {
        if (vector_ == 'b' && t == channel_id_ && !vector_value_.empty())
            value(vector_value_.back(), t);
        vector_ = 0;
        return;
    }
    const char c = t[0];
    if (c == '$') {
        // $dumpvars and the like only group value changes.
        in_comment_ = t == "$comment";
    } else if (c == '#') {
        set_time(t.substr(1));
    } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
        if (t.size() < 2)
            fail("a value with no identifier: not a value change dump");
        else
            value(c, t.substr(1));
    } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
        vector_ = static_cast<char>(c | 0x20);
        vector_value_ = t.substr(1);
    } else {
        fail("\"" + printable(t) + "\" where a value change belongs: not a value change dump");
    }
}

void VcdReader::set_time(const std::string& digits)
{
    if (!all_digits(digits) || digits.size() > 18) {
        fail("time \"#" + printable(digits) + "\" is not a count of the timescale's units");
        return;
    }
    const int64_t units = std::stoll(digits);
    // A second to spare, for the bits of a byte that starts at the last.
    if (units > (INT64_MAX - FS_PER_S) / unit_fs_) {
        fail("time #" + digits + " is beyond what linemon can time");
        return;
    }
    const int64_t t = units * unit_fs_;
    if (any_time_ && t < time_fs_) {
        fail("time #" + digits + " comes after a later one");
        return;
    }
    if (!any_time_)
        first_fs_ = t;
    any_time_ = true;
    time_fs_ = t;
    last_fs_ = t;
}

void VcdReader::value(char level, const std::string& id)
{
    if (id != channel_id_ || level == 'x' || level == 'X' || level == 'z' || level == 'Z')
        return;
    const int high = level == '1';
    if (!any_time_) {
        // Values before any time are those at the start.
        any_time_ = true;
        first_fs_ = last_fs_ = time_fs_ = 0;
    }
    if (high == level_)
        return;
    if (level_ < 0)
        first_change_fs_ = time_fs_;
    else
        step_fs_ = std::gcd(step_fs_, time_fs_ - first_change_fs_);
    level_ = high;
    on_change_(time_fs_, high != 0);
}
