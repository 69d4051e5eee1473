#include "platform/common/printable.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// On Windows the backslash separates folders and is in no name, so an
// escape stays plain without escaping it: C:\board\temp1.s19 as it is.
#ifdef _WIN32
constexpr bool KEEP_BACKSLASH = true;
#else
constexpr bool KEEP_BACKSLASH = false;
#endif

void escape(std::string& out, uint8_t byte)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

} // namespace

size_t utf8_length(const std::string& text, size_t i)
{
    const auto byte_at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte_at(i);
    size_t length;
    uint32_t low, high; // the range of the code point
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80, high = 0x7FF;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800, high = 0xFFFF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000, high = 0x10FFFF;
    } else {
        return lead < 0x80 ? 1 : 0;
    }
    if (i + length > text.size())
        return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte_at(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte_at(i + k) & 0x3F);
    }
    if (code < low || code > high || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string printable(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte == '\\' && !KEEP_BACKSLASH) {
            out += "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += text[i++];
        } else if (const size_t n = utf8_length(text, i); n == 0) {
            escape(out, byte);
            ++i;
        } else if (byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
            // A C1 control: both its bytes.
            escape(out, byte);
            escape(out, static_cast<uint8_t>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}
