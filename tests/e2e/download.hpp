// What the end-to-end tests share: the files of a download and the bytes
// each gives on the line, the least time a paced run takes, and the
// programs' ports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "e2e/harness.hpp"

using namespace std::string_literals;
using e2e::Files;

inline const std::string LEAD_IN(10, '\0');

inline const Files ALL_FILES = {
    {"buffalo.s19", "S0030000FC\r\nS1040B00AA46\r\nS9030000FC\r\n"},
    {"temp1.s19", "S10A1000AABB0A0D1113FF00\r\n"}, // bytes a tty would translate
    {"vectors.s19", "S105FFFE8000FD\n"},
    {"temp2.s19", "S1042000cc00\rS1042001DD00\r"},
};

inline const std::string BUFFALO = LEAD_IN + "\xA5\x0B\x00\x01\xAAP"s;
inline const std::string TEMP1 = LEAD_IN + "\xA5\x10\x00\x07\xAA\xBB\x0A\x0D\x11\x13\xFFP"s;
inline const std::string VECTORS = LEAD_IN + "\xA5\xFF\xFE\x02\x80\x00P"s;
inline const std::string TEMP2 = LEAD_IN + "\xA5\x20\x00\x01\xCC\xA5\x20\x01\x01\xDDZ"s;
inline const std::string REPORT =
    "vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n";

inline Files without(const std::string& name)
{
    Files files;
    for (const auto& f : ALL_FILES)
        if (f.first != name)
            files.push_back(f);
    return files;
}

// The least time a paced run can take, all its runs together: the settling
// pause of each run, then before each byte the pacing pause and, on a line
// that has one, the character time of the byte before it. No upper bound: a
// busy machine only adds to it.
inline constexpr int64_t TICK_NS = E2E_TICK_NS;
inline constexpr int64_t SETTLE_TICKS = 4096;
inline constexpr int64_t NO_LINE_TIME = 0;
// The paced build waits a character time after each byte on a pty (at the
// settings the program gave it) and on a FIFO: 10 bits at 9600 baud.
inline constexpr int64_t PTY_CHARACTER_NS = 10 * 1000000000LL / 9600;
inline constexpr int64_t FIFO_CHARACTER_NS = PTY_CHARACTER_NS;

inline int64_t pacing_ticks(const std::string& program)
{
    return program.starts_with("loadall") ? 4096 : 592;
}

inline void expect_paced(const e2e::Result& r, const std::string& program, size_t bytes,
                         int64_t character_ns, int runs = 1)
{
    const int64_t n = static_cast<int64_t>(bytes);
    const int64_t least = runs * SETTLE_TICKS * TICK_NS + n * pacing_ticks(program) * TICK_NS +
                          std::max<int64_t>(n - runs, 0) * character_ns;
    EXPECT_GE(r.elapsed_ns, least) << program << ": " << bytes << " bytes in " << r.elapsed_ns / 1e6
                                   << " ms, at least " << least / 1e6 << " ms";
}

struct ProgramCase {
    const char* program;
    bool port2;
    bool lead_file;
};

inline const ProgramCase PROGRAMS[] = {
    {"loadall1", false, true},
    {"loadall2", true, true},
    {"loadusr1", false, false},
    {"loadusr2", true, false},
};

inline Files with(const std::string& name, std::string content)
{
    Files files = without(name);
    files.emplace_back(name, std::move(content));
    return files;
}

inline std::string device_error(const char* program, const char* reason)
{
    return std::string(program) + ": port1: " + reason + "\n";
}
