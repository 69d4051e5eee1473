// Helpers for tests on the simulation platform.
#pragma once

#include <string>

#include "platform/sim/sim.hpp"

// Bytes given as hex pairs, blanks between them ignored: "A5 12 34".
inline std::string bytes(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

inline const std::string LEAD_IN(10, '\0');
