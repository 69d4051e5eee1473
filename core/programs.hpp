// The four programs: one build of the core each, told apart only by their
// row here, and the download list each sends. Part of the core's interface:
// the programs' builds, the platforms' input-file checks, linemon and the
// benchmarks all read this table.
#pragma once

#include <cstdint>

enum SlotKind : int16_t {
    SLOT_LEAD = 1,
    SLOT_MIDDLE = 2,
    SLOT_LAST = 3,
};

inline constexpr const char* LEAD_FILE_NAME = "buffalo.s19";
inline constexpr const char* USER_FILE_NAMES[] = {"temp1.s19", "vectors.s19", "temp2.s19"};
inline constexpr uint16_t USER_FILE_COUNT = sizeof USER_FILE_NAMES / sizeof USER_FILE_NAMES[0];

struct Program {
    const char* name;
    uint16_t port_base;    // I/O address of the port's UART
    uint8_t bios_port;     // the same port in the BIOS serial service, from 0
    bool lead_file;        // the list begins with the lead file
    uint16_t pacing_count; // pause loop iterations before each byte
};

inline constexpr Program PROGRAMS[] = {
    {"loadall1", 0x3F8, 0, true, 4096},
    {"loadall2", 0x2F8, 1, true, 4096},
    {"loadusr1", 0x3F8, 0, false, 592},
    {"loadusr2", 0x2F8, 1, false, 592},
};

struct DownloadFile {
    const char* name;
    SlotKind kind;
};

// The files a program sends, in send order: the lead file first, only when
// its row has it.
struct DownloadList {
    DownloadFile files[1 + USER_FILE_COUNT];
    uint16_t count;

    constexpr const DownloadFile* begin() const
    {
        return files;
    }
    constexpr const DownloadFile* end() const
    {
        return files + count;
    }
};

constexpr DownloadList download_list(bool lead_file)
{
    DownloadList list{};
    if (lead_file)
        list.files[list.count++] = {LEAD_FILE_NAME, SLOT_LEAD};
    for (uint16_t i = 0; i < USER_FILE_COUNT; ++i)
        list.files[list.count++] = {USER_FILE_NAMES[i],
                                    i + 1 == USER_FILE_COUNT ? SLOT_LAST : SLOT_MIDDLE};
    return list;
}

constexpr DownloadList download_list(const Program& program)
{
    return download_list(program.lead_file);
}

constexpr bool same_name(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The row of that name, or nullptr.
constexpr const Program* find_program(const char* name)
{
    for (const Program& program : PROGRAMS) {
        if (same_name(program.name, name))
            return &program;
    }
    return nullptr;
}

// A program's build names its row (LOADER_PROGRAM, a quoted name); a name
// that is not in the table does not compile.
#ifdef LOADER_PROGRAM
inline constexpr const Program& THIS_PROGRAM = *find_program(LOADER_PROGRAM);
#endif
