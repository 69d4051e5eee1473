#include "decoder.hpp"

#include <algorithm>
#include <cstdio>

#include "core/framer.hpp"
#include "core/transmitter.hpp"

namespace {

std::string hex4(uint32_t value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

std::string grouped(size_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// A file's problems are kept up to a bound, and counted beyond it, so that a
// file of millions of overlapping frames takes the memory of a few.
void Decoder::note(ReceivedFile& file, Problem problem)
{
    if (file.problems.size() < ReceivedFile::PROBLEMS_KEPT) {
        file.problems.push_back(std::move(problem));
        file.more_at = file.problems.size();
    } else {
        ++file.more_problems;
    }
}

void Decoder::feed(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (done_)
            after(bytes[i]);
        else
            take(bytes[i]);
    }
}

// The programs send nothing after the final "Z"; a capture of two runs, or
// a fault that adds bytes, must not pass for one clean download. What
// begins with a NUL, a lead-in, may be a whole download: it is decoded on
// the side, its files forgotten as they end.
void Decoder::after(uint8_t byte)
{
    place_ = {};
    if (!next_ && tail_count_ == 0 && byte == 0x00)
        next_ = std::make_unique<Decoder>([](const ReceivedFile&, size_t) {});
    if (tail_count_ == 0)
        tail_offset_ = offset_;
    if (tail_count_ < STRAY_SHOWN)
        tail_shown_[tail_count_] = byte;
    ++tail_count_;
    ++offset_;
    if (!next_)
        return;
    next_->feed(&byte, 1);
    if (next_->done()) {
        ++downloads_after_;
        files_after_ += next_->file_count();
        tail_count_ = 0;
        next_.reset();
    }
}

ReceivedFile& Decoder::current()
{
    if (!in_file_) {
        files_.emplace_back();
        files_.back().offset = offset_;
        in_file_ = true;
        ++file_count_;
    }
    return files_.back();
}

void Decoder::take(uint8_t byte)
{
    ReceivedFile& file = current();
    place_.file = file_count_;
    place_.part = state_ == State::BETWEEN ? Place::Part::STRAY : Place::Part::FRAME;
    place_.frame = state_ == State::BETWEEN ? 0 : file.frames;
    switch (state_) {
    case State::BETWEEN:
        if (byte == 0x00 && file.frames == 0 && stray_count_ == 0) {
            ++file.lead_in;
            place_.part = Place::Part::LEAD_IN;
        } else if (byte == FRAME_START) {
            place_.part = Place::Part::FRAME;
            check_lead_in(file);
            flush_stray();
            ++file.frames;
            ++frames_;
            place_.frame = file.frames;
            frame_offset_ = offset_;
            frame_got_ = 0;
            frame_overlaps_ = 0;
            state_ = State::ADDRESS_HIGH;
        } else if (byte == MARK_MORE || byte == MARK_LAST) {
            place_.part = Place::Part::MARKER;
            check_lead_in(file);
            flush_stray();
            file.end_marker = static_cast<char>(byte);
            done_ = byte == MARK_LAST;
            end_offset_ = offset_ + 1;
            end_file();
        } else {
            stray(byte);
        }
        break;
    case State::ADDRESS_HIGH:
        frame_address_ = static_cast<uint16_t>(byte << 8);
        state_ = State::ADDRESS_LOW;
        break;
    case State::ADDRESS_LOW:
        frame_address_ = static_cast<uint16_t>(frame_address_ | byte);
        state_ = State::LENGTH;
        break;
    case State::LENGTH:
        frame_length_ = byte;
        state_ = State::DATA;
        if (frame_length_ == 0)
            end_frame();
        break;
    case State::DATA: {
        // Addresses wrap at 64 KB, as on a 16-bit address bus.
        uint16_t address = static_cast<uint16_t>(frame_address_ + frame_got_);
        if (file.image.store(address, byte) && frame_overlaps_++ == 0)
            first_overlap_ = address;
        ++file.data_bytes;
        ++data_bytes_;
        if (++frame_got_ == frame_length_)
            end_frame();
        break;
    }
    }
    ++offset_;
}

// The programs send exactly LEAD_IN_LENGTH NULs ahead of each file.
void Decoder::check_lead_in(ReceivedFile& file)
{
    if (file.frames > 0 || file.lead_in == LEAD_IN_LENGTH)
        return;
    std::string expected = " (" + std::to_string(LEAD_IN_LENGTH) + " NUL bytes expected)";
    note(file,
         {file.offset, file.lead_in == 0
                           ? "no lead-in" + expected
                           : "lead-in of " + std::to_string(file.lead_in) +
                                 (file.lead_in == 1 ? " NUL byte" : " NUL bytes") + expected});
}

void Decoder::end_file()
{
    in_file_ = false;
    if (!on_end_)
        return;
    on_end_(files_.back(), file_count_);
    ended_problems_ += files_.back().problem_count();
    files_.pop_back();
}

void Decoder::end_frame()
{
    state_ = State::BETWEEN;
    if (frame_overlaps_ == 0)
        return;
    ReceivedFile& file = files_.back();
    note(file,
         {frame_offset_,
          "frame " + std::to_string(file.frames) + " at " + hex4(frame_address_) + " overwrites " +
              std::to_string(frame_overlaps_) + (frame_overlaps_ == 1 ? " byte" : " bytes") +
              " of this file, first at " + hex4(first_overlap_),
          file.frames});
}

void Decoder::stray(uint8_t byte)
{
    if (stray_count_ == 0)
        stray_offset_ = offset_;
    if (stray_count_ < STRAY_SHOWN)
        stray_shown_[stray_count_] = byte;
    ++stray_count_;
}

// The first of count bytes kept, in hex, and "..." for the rest.
void Decoder::append_shown(std::string& text, const uint8_t* shown, size_t count)
{
    for (size_t i = 0; i < count && i < STRAY_SHOWN; ++i) {
        char pair[4];
        snprintf(pair, sizeof pair, " %02X", shown[i]);
        text += pair;
    }
    if (count > STRAY_SHOWN)
        text += " ...";
}

void Decoder::flush_stray()
{
    if (stray_count_ == 0)
        return;
    std::string text = std::to_string(stray_count_) +
                       (stray_count_ == 1 ? " stray byte" : " stray bytes") + " between frames:";
    append_shown(text, stray_shown_, stray_count_);
    note(files_.back(), {stray_offset_, text});
    stray_count_ = 0;
}

void Decoder::finish()
{
    if (finished_)
        return;
    finished_ = true;
    bool cut_short = in_file_;
    if (in_file_) {
        ReceivedFile& file = files_.back();
        flush_stray();
        if (state_ != State::BETWEEN) {
            std::string got = state_ == State::DATA
                                  ? std::to_string(frame_got_) + " of " +
                                        std::to_string(frame_length_) + " data bytes"
                                  : "header incomplete";
            file.problems.push_back(
                {frame_offset_,
                 "the stream ends inside frame " + std::to_string(file.frames) + " (" + got + ")",
                 file.frames});
        }
        file.problems.push_back({offset_, "no end marker: the file was cut short"});
        end_file();
    }
    if (file_count_ == 0)
        problems_.push_back({offset_, "nothing received"});
    else if (!done_ && !cut_short)
        problems_.push_back({offset_, "the stream ends after \"P\": the final \"Z\" never came"});
    if (file_count_ > 0)
        file_count_problems(done_ ? end_offset_ : offset_);
    after_problems();
}

void Decoder::file_count_problems(size_t at)
{
    if (expected_files_ && file_count_ != expected_files_)
        problems_.push_back({at, program_ + " sends " + std::to_string(expected_files_) +
                                     " files: " + (file_count_ < expected_files_ ? "only " : "") +
                                     std::to_string(file_count_) + " came"});
    // A stream cut short has that problem already.
    if (!expected_files_ && done_ && !file_counts_.empty() &&
        std::find(file_counts_.begin(), file_counts_.end(), file_count_) == file_counts_.end())
        problems_.push_back({at, std::to_string(file_count_) +
                                     (file_count_ == 1 ? " file came" : " files came") + ", but " +
                                     sends_});
}

void Decoder::after_problems()
{
    if (downloads_after_ > 0)
        problems_.push_back(
            {end_offset_,
             (downloads_after_ == 1 ? std::string("a second download follows")
                                    : std::to_string(downloads_after_) + " more downloads follow") +
                 " the final \"Z\" (" + std::to_string(files_after_) +
                 (files_after_ == 1 ? " file)" : " files)")});
    if (tail_count_ == 0)
        return;
    std::string text = std::to_string(tail_count_) + (tail_count_ == 1 ? " byte" : " bytes") +
                       " after the final \"Z\"" +
                       (downloads_after_ > 0 ? " of the last download" : "") + ":";
    append_shown(text, tail_shown_, tail_count_);
    problems_.push_back({tail_offset_, text});
}

size_t Decoder::problem_count() const
{
    size_t n = ended_problems_ + problems_.size();
    for (const ReceivedFile& file : files_)
        n += file.problem_count();
    return n;
}

bool Decoder::clean() const
{
    return problem_count() == 0;
}
