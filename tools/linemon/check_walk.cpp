#include "check_walk.hpp"

#include <cstdio>
#include <map>

#include "check_files.hpp"
#include "core/framer.hpp"
#include "core/text_reader.hpp"
#include "core/transmitter.hpp"
#include "platform/common/printable.hpp"

namespace {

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

} // namespace

Lint walk_records(const std::string& path, const std::vector<unsigned>& frames)
{
    return Walker(frames).walk(path);
}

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
