// One file's memory image as the target builds it: 64 KB of memory and a
// mark for each address written, made on the first write. Writes it out as
// S-records or as binary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct Range {
    uint32_t first;
    uint32_t last; // inclusive
};

class Image {
  public:
    static constexpr uint32_t SIZE = 0x10000;

    // Stores the byte; true when the address already held data.
    bool store(uint16_t address, uint8_t value)
    {
        if (data_.empty()) {
            data_.assign(SIZE, 0x00);
            written_.assign(SIZE, false);
        }
        bool had = written_[address];
        data_[address] = value;
        written_[address] = true;
        lowest_ = std::min<uint32_t>(lowest_, address);
        highest_ = std::max<uint32_t>(highest_, address);
        return had;
    }
    uint8_t at(uint16_t address) const
    {
        return data_.empty() ? 0x00 : data_[address];
    }

    // Runs of written addresses, lowest first.
    std::vector<Range> ranges() const;

    // S0 header, S1 records of at most 32 data bytes that never span a gap,
    // S9 end record; LF line ends.
    std::string as_s19() const;
    // From address 0 to the highest address written, gaps as 0x00: the layout
    // of srec_cat's binary output, so the two compare byte for byte.
    std::string as_binary() const;

  private:
    std::vector<uint8_t> data_;
    std::vector<bool> written_;
    // The span written, so that a file of a few bytes is not walked over
    // all 64 KB each time its ranges are asked for.
    uint32_t lowest_ = SIZE;
    uint32_t highest_ = 0;
};

// "0x1000-0x10FF"
std::string range_text(const Range& range);
