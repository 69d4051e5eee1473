#include "core_capture.hpp"

#include "check_files.hpp"
#include "core/platform.hpp"
#include "core/slot.hpp"
#include "core/transmitter.hpp"

// The core asks for its line settings; none of them matter here.
const uint16_t PORT_BASE = 0x3F8;
const uint8_t BIOS_PORT = 0;
const uint16_t PACING_COUNT = 0;

namespace {

// The file being sent; the walk of check reads through here too.
CoreRun spare;
CoreRun* run = &spare;
Decoder* decoder;

} // namespace

FileHandle open_file(const char* name)
{
    InputFile file = open_input_file(name, run->found, run->reason, run->missing);
    run->opened = file != NO_INPUT;
    return file == NO_INPUT ? NO_FILE : static_cast<FileHandle>(file);
}

int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size)
{
    long got = read_input(file, buffer, size, run->reason);
    return got < 0 ? READ_FAILED : static_cast<int16_t>(got);
}

void close_file(FileHandle file)
{
    close_input(file);
}

// No console: check says in its own words what is missing.
void write_string(const char*) {}
void write_char(char) {}

void init_port(uint8_t, uint16_t, uint8_t) {}

uint8_t read_line_status(uint16_t)
{
    return IDLE_MASK;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    ++run->sent;
    if (decoder)
        decoder->feed(&value, 1);
}

void pause_loop(uint16_t) {}

CoreRun send_with_core(const std::string& path, SlotKind kind, Decoder& to)
{
    CoreRun result;
    run = &result;
    decoder = &to;
    // The download's own slot: a file that does not open reads as empty,
    // and its slot still sends the lead-in and its end marker.
    result.read = send_slot(path.c_str(), kind, nullptr);
    run = &spare;
    decoder = nullptr;
    return result;
}
