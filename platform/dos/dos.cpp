// The DOS platform: files and the console through DOS handles, the line
// set up by the BIOS and driven at the UART's own registers, the pause as
// a counted CPU loop.
#include "platform/dos/services.hpp"
#include "platform/platform.hpp"

namespace {

constexpr int16_t STDOUT = 1;

uint8_t start_drive;

} // namespace

FileHandle open_file(const char* name)
{
    // The DOS file system ignores case: "temp1.s19" finds TEMP1.S19.
    return dos::open_read(name);
}

int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size)
{
    // -1 on failure, which is READ_FAILED.
    return dos::read(file, buffer, size);
}

void close_file(FileHandle file)
{
    dos::close(file);
}

void write_string(const char* text)
{
    uint16_t size = 0;
    while (text[size] != '\0')
        ++size;
    dos::write(STDOUT, text, size);
}

void write_char(char c)
{
    const char pair[] = {c, '\n'};
    dos::write(STDOUT, pair, c == '\r' ? 2 : 1);
}

void start_program()
{
    start_drive = dos::current_drive();
}

int end_program()
{
    dos::select_drive(start_drive);
    return 0;
}

void init_port(uint8_t bios_port, uint16_t, uint8_t params)
{
    dos::bios_init_port(bios_port, params);
}

uint8_t read_line_status(uint16_t address)
{
    return dos::in(address);
}

void write_transmit_register(uint16_t address, uint8_t value)
{
    dos::out(address, value);
}

void pause_loop(uint16_t count)
{
    // LOOP decrements CX and branches while it is not zero: exactly count
    // iterations, and the compiler cannot see into it to drop it. JCXZ
    // keeps a count of 0 from meaning 65536.
    __asm__ volatile("jcxz 2f\n"
                     "1:\n\t"
                     "loop 1b\n"
                     "2:"
                     : "+c"(count));
}
