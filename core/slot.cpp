#include "core/slot.hpp"

#include "core/framer.hpp"
#include "core/platform.hpp"
#include "core/text_reader.hpp"
#include "core/transmitter.hpp"

void write_line(const char* text)
{
    write_string(text);
    write_char('\r');
}

bool send_slot(const char* file_name, SlotKind kind, const char* missing_line)
{
    const FileHandle opened = open_text(file_name);
    // A file that is there but does not open is sent as a missing one; the
    // platform has told why, so it is not called missing.
    cur_file = opened == UNREADABLE_FILE ? NO_FILE : opened;
    if (opened == NO_FILE && missing_line)
        write_line(missing_line);
    send_lead_in();
    end_of_file = 0;
    slot_kind = kind;
    // A file that did not open reads as empty: its slot still sends its end
    // marker, so the target sees every file's end and the final "Z".
    send_file();
    // A file whose read failed part way was not sent whole.
    const bool sent = cur_file != NO_FILE && !text_read_failed();
    close_text(cur_file);
    cur_file = NO_FILE;
    return sent;
}
