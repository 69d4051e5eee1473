#include "core/download.hpp"

#include <cstdint>

#include "core/slot.hpp"
#include "core/transmitter.hpp"

namespace {

struct DownloadSlot {
    const char* file_name;
    SlotKind kind;
    int16_t* report_flag;     // nullptr: no report line
    const char* missing_line; // nullptr: silent when missing
};

struct ReportLine {
    const int16_t* flag;
    const char* text;
};

constexpr const char* not_in_directory()
{
    return " not in directory...";
}

constexpr const char* sent_text()
{
    return " sent...";
}

// 1 when the file opened and was read to its end.
int16_t temp1_sent;
int16_t vectors_sent;
int16_t temp2_sent;

constexpr DownloadSlot DOWNLOAD_LIST[] = {
    {LEAD_FILE_NAME, SLOT_LEAD, nullptr, FILE_LINE<lead_file_name, not_in_directory>.chars},
    {USER_FILE_NAMES[0], SLOT_MIDDLE, &temp1_sent, nullptr},
    {USER_FILE_NAMES[1], SLOT_MIDDLE, &vectors_sent, nullptr},
    {USER_FILE_NAMES[2], SLOT_LAST, &temp2_sent, nullptr},
};

// Not the send order.
constexpr ReportLine REPORT_LIST[] = {
    {&vectors_sent, FILE_LINE<user_file_name<1>, sent_text>.chars},
    {&temp1_sent, FILE_LINE<user_file_name<0>, sent_text>.chars},
    {&temp2_sent, FILE_LINE<user_file_name<2>, sent_text>.chars},
};

} // namespace

void download()
{
    init_serial();
    for (const DownloadSlot& slot : DOWNLOAD_LIST) {
        if (slot.kind == SLOT_LEAD && !WITH_LEAD_FILE)
            continue;
        const bool sent = send_slot(slot.file_name, slot.kind, slot.missing_line);
        if (slot.report_flag)
            *slot.report_flag = sent;
    }
    // A line that stops with the final "Z" still in it ends the run here,
    // before any file is reported sent.
    wait_until_sent();
    for (const ReportLine& line : REPORT_LIST) {
        if (*line.flag == 1)
            write_line(line.text);
    }
}
