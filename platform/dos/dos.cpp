// The DOS platform: files and the console through DOS handles, the line
// set up by the BIOS and driven at the UART's own registers, the pause as
// a counted CPU loop.
#include "platform/dos/services.hpp"
#include "platform/platform.hpp"

namespace {

constexpr int16_t STDOUT = 1;
constexpr int16_t STDERR = 2;
constexpr uint16_t LSR_OFFSET = 5;  // Line Status Register, from the UART's base
constexpr uint8_t NO_DEVICE = 0xFF; // what an I/O address with nothing there reads

uint8_t start_drive;

// 0x2F8: three hex digits, four where the value needs them. Returns where
// the text ends.
char* put_address(char* at, uint16_t address)
{
    *at++ = '0';
    *at++ = 'x';
    for (int8_t shift = address >= 0x1000 ? 12 : 8; shift >= 0; shift -= 4) {
        const char digit = static_cast<char>(address >> shift & 15);
        *at++ = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    }
    return at;
}

// One line on standard error, format with '#' the port's number (1 for
// COM1) and each '@' the next of addresses, and the end of the run, before
// anything is sent.
[[noreturn]] void refuse_port(const char* format, uint8_t bios_port, const uint16_t* addresses)
{
    char line[64];
    char* at = line;
    for (; *format != '\0'; ++format) {
        if (*format == '#')
            *at++ = static_cast<char>('1' + bios_port);
        else if (*format == '@')
            at = put_address(at, *addresses++);
        else
            *at++ = *format;
    }
    dos::write(STDERR, line, static_cast<uint16_t>(at - line));
    dos::select_drive(start_drive);
    dos::terminate(1);
}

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

void init_port(uint8_t bios_port, uint16_t address, uint8_t params)
{
    // The BIOS sets up the UART it lists under that number and the program
    // then sends at address: unless both are the one UART, and one that is
    // there (nothing answering reads 0xFF, which looks idle), the bytes would
    // go nowhere or out at a speed nobody set.
    const uint16_t listed = dos::bios_port_address(bios_port);
    if (listed == address && dos::in(address + LSR_OFFSET) != NO_DEVICE) {
        dos::bios_init_port(bios_port, params);
        return;
    }
    if (listed == 0 || listed == address)
        refuse_port("COM# (I/O @) is not there: nothing sent\r\n", bios_port, &address);
    const uint16_t addresses[] = {listed, address};
    refuse_port("COM# is at I/O @, not @: nothing sent\r\n", bios_port, addresses);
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
