#include "core/framer.hpp"

#include "core/text_reader.hpp"
#include "core/transmitter.hpp"

FileHandle cur_file = NO_FILE;
int16_t end_of_file;
SlotKind slot_kind;

namespace {

void send(uint8_t value)
{
    cur_char = value;
    send_byte();
}

// A record cut short by the end of the file still gets a whole frame, so
// that a receiver counting by the data length stays in step: address bytes
// not read go out as 0x00, a length not yet sent as 0, data not read as 0xFF.
void send_frame()
{
    send(FRAME_START);
    uint8_t count = read_hex_byte();
    uint8_t high = read_hex_byte();
    if (end_of_file)
        high = 0x00;
    uint8_t low = read_hex_byte();
    if (end_of_file)
        low = 0x00;
    send(high);
    send(low);
    uint8_t left = end_of_file ? 0 : static_cast<uint8_t>(count - 3);
    send(left);
    for (; left != 0; --left) {
        uint8_t data = read_hex_byte();
        send(end_of_file ? 0xFF : data);
    }
    read_hex_byte(); // checksum, not checked
}

} // namespace

void send_file()
{
    for (;;) {
        read_char();
        if (end_of_file == 1)
            break;
        if (cur_char != 'S')
            continue;
        // The character after an "S" is used up either way: "SS1" starts nothing.
        read_char();
        if (end_of_file == 1 || cur_char != '1')
            continue;
        send_frame();
    }
    // The marker goes last, after any frame the end has cut short.
    send(slot_kind == SLOT_LAST ? MARK_LAST : MARK_MORE);
}

void read_char()
{
    int16_t c = read_text_char(cur_file);
    if (c == TEXT_END)
        end_of_file = 1;
    else
        cur_char = static_cast<uint8_t>(c);
}

uint8_t read_hex_byte()
{
    read_char();
    uint8_t high = hex_nibble();
    read_char();
    uint8_t low = hex_nibble();
    return static_cast<uint8_t>(high * 16 + low);
}

uint8_t hex_nibble()
{
    if (cur_char >= 'a' && cur_char <= 'f')
        return static_cast<uint8_t>(cur_char - 'a' + 10);
    // Anything else converts as if it were a digit or upper-case letter;
    // bytes from 0x80 up count as negative, below ":".
    int8_t c = static_cast<int8_t>(cur_char);
    return static_cast<uint8_t>(c > ':' ? c - 0x37 : c - 0x30);
}
