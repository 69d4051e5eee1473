#include "core/download.hpp"

#include <cstdint>

#include "core/framer.hpp"
#include "core/text_reader.hpp"
#include "core/transmitter.hpp"

namespace {

struct DownloadSlot {
    const char* file_name;
    SlotKind kind;
    int16_t* report_flag;        // nullptr: no report line
    const char* missing_message; // nullptr: silent when missing
};

struct ReportLine {
    const int16_t* flag;
    const char* text;
};

// 1 when the file opened and was read to its end.
int16_t temp1_sent;
int16_t vectors_sent;
int16_t temp2_sent;

constexpr DownloadSlot DOWNLOAD_LIST[] = {
    {LEAD_FILE_NAME, SLOT_LEAD, nullptr, "buffalo.s19 not in directory..."},
    {USER_FILE_NAMES[0], SLOT_MIDDLE, &temp1_sent, nullptr},
    {USER_FILE_NAMES[1], SLOT_MIDDLE, &vectors_sent, nullptr},
    {USER_FILE_NAMES[2], SLOT_LAST, &temp2_sent, nullptr},
};

// Not the send order.
constexpr ReportLine REPORT_LIST[] = {
    {&vectors_sent, "vectors.s19 sent..."},
    {&temp1_sent, "temp1.s19 sent..."},
    {&temp2_sent, "temp2.s19 sent..."},
};

void write_line(const char* text)
{
    write_string(text);
    write_char('\r');
}

void send_slot(const DownloadSlot& slot)
{
    const FileHandle opened = open_text(slot.file_name);
    // A file that is there but does not open is sent as a missing one; the
    // platform has told why, so it is not called missing.
    cur_file = opened == UNREADABLE_FILE ? NO_FILE : opened;
    if (slot.report_flag)
        *slot.report_flag = cur_file != NO_FILE;
    if (opened == NO_FILE && slot.missing_message)
        write_line(slot.missing_message);
    send_lead_in();
    end_of_file = 0;
    slot_kind = slot.kind;
    // A file that did not open reads as empty: its slot still sends its end
    // marker, so the target sees every file's end and the final "Z".
    send_file();
    // A file whose read failed part way was not sent whole.
    if (slot.report_flag && text_read_failed())
        *slot.report_flag = 0;
    close_text(cur_file);
    cur_file = NO_FILE;
}

} // namespace

void download()
{
    init_serial();
    for (const DownloadSlot& slot : DOWNLOAD_LIST) {
        if (slot.kind == SLOT_LEAD && !WITH_LEAD_FILE)
            continue;
        send_slot(slot);
    }
    // A line that stops with the final "Z" still in it ends the run here,
    // before any file is reported sent.
    wait_until_sent();
    for (const ReportLine& line : REPORT_LIST) {
        if (*line.flag == 1)
            write_line(line.text);
    }
}
