// Decodes the byte stream on the line as the target does: lead-in NULs,
// record frames and end markers, one memory image per file. Fed as bytes
// arrive; reports every departure from the protocol as a problem. Keeps
// every file, or hands each on as it ends and keeps only the one coming in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image.hpp"

struct Problem {
    size_t offset; // in the stream, counted from 0
    std::string text;
    unsigned frame = 0; // the file's frame it concerns, counted from 1; 0 for none
};

struct ReceivedFile {
    size_t offset = 0; // of its first byte
    unsigned lead_in = 0;
    unsigned frames = 0;
    size_t data_bytes = 0;
    char end_marker = 0; // 'P', 'Z', or 0 when none came
    Image image;
    // The first PROBLEMS_KEPT problems of its frames and stray bytes, then
    // how many more there were, which belong before problems[more_at]; how
    // it ended is always kept, after them.
    static constexpr size_t PROBLEMS_KEPT = 25;
    std::vector<Problem> problems;
    size_t more_problems = 0;
    size_t more_at = 0;
    size_t problem_count() const
    {
        return problems.size() + more_problems;
    }
};

// Where a byte of the stream belongs: its file (counted from 1; 0 after the
// final "Z") and the part of it, for a frame's byte the frame, counted from 1.
struct Place {
    enum class Part { LEAD_IN, FRAME, MARKER, STRAY, AFTER };
    size_t file = 0;
    unsigned frame = 0;
    Part part = Part::AFTER;
};

// "3,999,975": the count of problems not kept, where digits run long.
std::string grouped(size_t n);

class Decoder {
  public:
    // Gets each file once it has ended (at its end marker, or with the
    // input), numbered from 1.
    using FileEnded = std::function<void(const ReceivedFile& file, size_t number)>;

    // Keeps every file.
    Decoder() = default;
    // Keeps none: memory stays that of one file, however many come.
    explicit Decoder(FileEnded on_end) : on_end_(std::move(on_end)) {}

    // A stream of this program's: it must have as many files as the
    // program sends, or the difference is a problem.
    void expect_files(size_t count, const std::string& program)
    {
        expected_files_ = count;
        program_ = program;
    }
    // A stream of one of the programs: any other number of files is a
    // problem, told with sends ("loadusr1 and loadusr2 send 3, ...").
    void expect_file_counts(std::vector<size_t> counts, const std::string& sends)
    {
        file_counts_ = std::move(counts);
        sends_ = sends;
    }

    // Takes every byte. What follows the final "Z" is no part of the
    // download: it is counted, and told as a problem.
    void feed(const uint8_t* bytes, size_t size);
    // The input has ended: closes a frame or file left open.
    void finish();

    // The final "Z" has come.
    bool done() const
    {
        return done_;
    }
    size_t offset() const
    {
        return offset_;
    }
    // The place of the last byte fed.
    const Place& last_place() const
    {
        return place_;
    }
    // Those kept, and the one coming in.
    const std::vector<ReceivedFile>& files() const
    {
        return files_;
    }
    // Over the whole stream, whether the files are kept or not.
    size_t file_count() const
    {
        return file_count_;
    }
    size_t frames() const
    {
        return frames_;
    }
    size_t data_bytes() const
    {
        return data_bytes_;
    }
    size_t problem_count() const;
    // Problems of the stream as a whole, not of one file.
    const std::vector<Problem>& problems() const
    {
        return problems_;
    }
    bool clean() const;

  private:
    enum class State { BETWEEN, ADDRESS_HIGH, ADDRESS_LOW, LENGTH, DATA };

    void take(uint8_t byte);
    void note(ReceivedFile& file, Problem problem);
    ReceivedFile& current();
    void stray(uint8_t byte);
    void flush_stray();
    void end_frame();
    void check_lead_in(ReceivedFile& file);
    void end_file();
    void after(uint8_t byte);
    void file_count_problems(size_t at);
    void after_problems();

    State state_ = State::BETWEEN;
    bool in_file_ = false;
    bool done_ = false;
    bool finished_ = false;
    size_t offset_ = 0;
    std::vector<ReceivedFile> files_;
    std::vector<Problem> problems_;
    FileEnded on_end_;
    size_t expected_files_ = 0; // 0: any number
    std::string program_;
    std::vector<size_t> file_counts_; // empty: any number
    std::string sends_;
    size_t end_offset_ = 0; // just after the final "Z"
    Place place_;

    size_t file_count_ = 0;
    size_t frames_ = 0;
    size_t data_bytes_ = 0;
    size_t ended_problems_ = 0; // of the files handed on and not kept

    // The frame being received.
    size_t frame_offset_ = 0;
    uint16_t frame_address_ = 0;
    uint8_t frame_length_ = 0;
    uint8_t frame_got_ = 0;
    unsigned frame_overlaps_ = 0;
    uint16_t first_overlap_ = 0;

    // A run of stray bytes, reported as one problem when it ends: its
    // length and the first bytes, which are all it shows.
    static constexpr size_t STRAY_SHOWN = 8;
    static void append_shown(std::string& text, const uint8_t* shown, size_t count);
    size_t stray_offset_ = 0;
    size_t stray_count_ = 0;
    uint8_t stray_shown_[STRAY_SHOWN] = {};

    // After the final "Z": the whole downloads that follow it, each with its
    // lead-in first, and then the bytes of none, the first of them shown.
    std::unique_ptr<Decoder> next_; // a download that may be coming
    size_t downloads_after_ = 0;
    size_t files_after_ = 0;
    size_t tail_offset_ = 0;
    size_t tail_count_ = 0;
    uint8_t tail_shown_[STRAY_SHOWN] = {};
};
