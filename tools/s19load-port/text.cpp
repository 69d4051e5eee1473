#include "text.hpp"

#include <cstdint>
#include <cstdio>

namespace {

void put_hex(std::string& out, unsigned char byte)
{
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// The length of the valid UTF-8 sequence at text[at], 0 when it is none:
// no overlong form, no surrogate, nothing above U+10FFFF.
size_t sequence_length(const std::string& text, size_t at, uint32_t& code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string escaped(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\\') {
            out += "\\\\";
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            put_hex(out, c);
            ++at;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++at;
        } else {
            uint32_t code = 0;
            const size_t length = sequence_length(text, at, code);
            if (length == 0 || (code >= 0x80 && code <= 0x9F)) {
                // A C1 control is escaped byte by byte, as invalid bytes are.
                const size_t bytes = length == 0 ? 1 : length;
                for (size_t i = 0; i < bytes; ++i)
                    put_hex(out, static_cast<unsigned char>(text[at + i]));
                at += bytes;
            } else {
                out.append(text, at, length);
                at += length;
            }
        }
    }
    return out;
}

bool safe_for_rule(const std::string& value)
{
    if (value.empty())
        return false;
    for (const char c : value) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '_' && c != '-' && c != ':' && c != '/')
            return false;
    }
    return true;
}
