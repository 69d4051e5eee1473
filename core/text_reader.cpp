#include "core/text_reader.hpp"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRL_Z = 0x1A;

constexpr uint16_t BLOCK_SIZE = 512;

uint8_t block[BLOCK_SIZE];
uint16_t block_pos;
uint16_t block_len;
bool ended;
bool failed;
bool after_cr;

int16_t next_byte(FileHandle file)
{
    if (block_pos == block_len) {
        int16_t got = file == NO_FILE ? 0 : read_block(file, block, BLOCK_SIZE);
        if (got <= 0) {
            failed = got == READ_FAILED;
            return TEXT_END;
        }
        block_pos = 0;
        block_len = static_cast<uint16_t>(got);
    }
    return block[block_pos++];
}

} // namespace

FileHandle open_text(const char* name)
{
    block_pos = block_len = 0;
    ended = failed = after_cr = false;
    return open_file(name);
}

int16_t read_text_char(FileHandle file)
{
    if (ended)
        return TEXT_END;
    int16_t c = next_byte(file);
    // Only the line feed of a CR LF pair is dropped: dropping whatever
    // followed a lone CR would eat the first character of the next line.
    if (after_cr && c == LF)
        c = next_byte(file);
    after_cr = c == CR;
    if (c == TEXT_END || c == CTRL_Z) {
        ended = true;
        return TEXT_END;
    }
    return c;
}

bool text_read_failed()
{
    return failed;
}

void close_text(FileHandle file)
{
    if (file != NO_FILE)
        close_file(file);
}
