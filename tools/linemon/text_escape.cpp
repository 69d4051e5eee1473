/*
 * Walks a string one UTF-8 sequence at a time: utf8_length judges the bytes at a position, and
 * escape_text copies, doubles or escapes them and moves on by that length.
 */
#include "text_escape.hpp"

#include <cstdio>

size_t utf8_length(const std::string& text, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // 80 to BF only continue a sequence, and C0 and C1 could only begin overlong ones, so none of
    // them may lead.
    size_t length = lead < 0x80   ? 1
                    : lead < 0xC2 ? 0
                    : lead < 0xE0 ? 2
                    : lead < 0xF0 ? 3
                    : lead < 0xF5 ? 4
                                  : 0;
    if (length <= 1 || i + length > text.size())
        return length == 1 ? 1 : 0;
    // The second byte's range depends on the first; the others are 0x80-0xBF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    // After E0 and F0 the low bound bars overlong forms; after ED the high bound bars surrogates,
    // and after F4 it stops at U+10FFFF.
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = i + 2; k < i + length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    }
    return length;
}

namespace {

void append_hex(std::string& out, unsigned char c)
{
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
}

} // namespace

std::string escape_text(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length(text, i);
        // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F: a terminal
        // may act on them as on ESC [.
        bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            append_hex(out, c);
            // Only the one byte is consumed, so the next is judged afresh: E2 82 78 gives
            // \xE2\x82x.
            length = 1;
        } else if (c1) {
            append_hex(out, c);
            append_hex(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}
