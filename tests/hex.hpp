// Bytes written in tests as hex pairs, with blanks and line ends between
// them ignored: "A5 12 34", "A51234".
#pragma once

#include <cctype>
#include <string>

inline std::string from_hex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        if (isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}
