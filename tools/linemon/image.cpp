#include "image.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t RECORD_DATA = 32; // data bytes per S1 record written

void add_hex(std::string& out, uint8_t value)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    out += DIGITS[value >> 4];
    out += DIGITS[value & 0x0F];
}

// type, then byte count, address and data, then the one's complement of
// their sum as the checksum
std::string record(char type, uint16_t address, const uint8_t* data, uint32_t size)
{
    std::string out = {'S', type};
    uint8_t count = static_cast<uint8_t>(size + 3);
    uint8_t sum = count;
    add_hex(out, count);
    for (uint8_t b : {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}) {
        add_hex(out, b);
        sum = static_cast<uint8_t>(sum + b);
    }
    for (uint32_t i = 0; i < size; ++i) {
        add_hex(out, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    add_hex(out, static_cast<uint8_t>(~sum));
    out += '\n';
    return out;
}

} // namespace

std::vector<Range> Image::ranges() const
{
    std::vector<Range> out;
    for (uint32_t a = lowest_; a <= highest_ && a < written_.size(); ++a) {
        if (!written_[a])
            continue;
        if (!out.empty() && out.back().last + 1 == a)
            out.back().last = a;
        else
            out.push_back({a, a});
    }
    return out;
}

std::string Image::as_s19() const
{
    std::string out = record('0', 0, nullptr, 0);
    for (const Range& r : ranges()) {
        for (uint32_t a = r.first; a <= r.last; a += RECORD_DATA) {
            uint32_t size = std::min(RECORD_DATA, r.last + 1 - a);
            out += record('1', static_cast<uint16_t>(a), &data_[a], size);
        }
    }
    out += record('9', 0, nullptr, 0);
    return out;
}

std::string Image::as_binary() const
{
    std::vector<Range> all = ranges();
    if (all.empty())
        return {};
    return std::string(data_.begin(), data_.begin() + all.back().last + 1);
}

std::string range_text(const Range& range)
{
    char text[32];
    snprintf(text, sizeof text, "0x%04X-0x%04X", range.first, range.last);
    return text;
}
