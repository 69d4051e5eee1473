// The DOS platform: files and the console through DOS handles, the line
// set up by the BIOS and driven at the UART's own registers, the pause as
// a counted CPU loop.
#include "core/platform.hpp"
#include "platform/dos/services.hpp"

namespace {

constexpr int16_t STDOUT = 1;
constexpr int16_t STDERR = 2;
constexpr uint16_t LSR_OFFSET = 5;  // Line Status Register, from the UART's base
constexpr uint8_t NO_DEVICE = 0xFF; // what an I/O address with nothing there reads

uint8_t start_drive;
uint8_t exit_status;   // 1 once a file did not open or the report was cut short
bool report_cut_short; // the line that says so has been written

// The DOS error codes a user can act on, each a code byte and then its
// text; other codes are given by number.
constexpr char REASONS[] = "\x04too many open files (raise FILES=)\0"
                           "\x05"
                           "access denied\0"
                           "\x20sharing violation\0"
                           "\x27"
                           "disk full\0";

// 0x2F8: three hex digits, four where the value needs them, two for a
// value below 0x100. Returns where the text ends.
char* put_hex(char* at, uint16_t value)
{
    *at++ = '0';
    *at++ = 'x';
    for (int8_t shift = value >= 0x1000 ? 12 : value >= 0x100 ? 8 : 4; shift >= 0; shift -= 4) {
        const char digit = static_cast<char>(value >> shift & 15);
        *at++ = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    }
    return at;
}

// One line on standard error: format with each '$' the next of texts, each
// '#' the next of numbers as a digit and each '@' the next in hex.
void write_error(const char* format, const char* const* texts, const uint16_t* numbers)
{
    char line[96];
    char* at = line;
    for (; *format != '\0'; ++format) {
        if (*format == '$') {
            for (const char* text = *texts++; *text != '\0'; ++text)
                *at++ = *text;
        } else if (*format == '#') {
            *at++ = static_cast<char>('0' + *numbers++);
        } else if (*format == '@') {
            at = put_hex(at, *numbers++);
        } else {
            *at++ = *format;
        }
    }
    dos::write(STDERR, line, static_cast<uint16_t>(at - line));
}

// "what: cannot open: why" on standard error, and a failed run: as the other
// platforms say it, without the program's name, which DOS does not give.
void report_failure(const char* what, const char* doing, uint8_t code)
{
    const char* why = REASONS;
    while (*why != '\0' && *why != static_cast<char>(code)) {
        while (*why++ != '\0') {
        }
    }
    const char* texts[] = {what, doing, why + 1};
    const uint16_t numbers[] = {code};
    write_error(*why != '\0' ? "$: $: $\r\n" : "$: $: DOS error @\r\n", texts, numbers);
    exit_status = 1;
}

// Standard output, redirected to a file: a full disk or a failed write
// leaves the report cut short, which is said once and fails the run.
void write_out(const char* bytes, uint16_t size)
{
    const uint8_t error = dos::write(STDOUT, bytes, size);
    if (error != 0 && !report_cut_short) {
        report_cut_short = true;
        report_failure("standard output", "write failed", error);
    }
}

// The port line of format (see write_error) and the end of the run, before
// anything is sent.
[[noreturn]] void refuse_port(const char* format, const uint16_t* numbers)
{
    write_error(format, nullptr, numbers);
    dos::select_drive(start_drive);
    dos::terminate(1);
}

} // namespace

FileHandle open_file(const char* name)
{
    // The DOS file system ignores case: "temp1.s19" finds TEMP1.S19. Only
    // "file not found" and "path not found" mean it is not there.
    const int16_t opened = dos::open_read(name);
    if (opened >= 0)
        return opened;
    if (opened == -2 || opened == -3)
        return NO_FILE;
    report_failure(name, "cannot open", static_cast<uint8_t>(-opened));
    return UNREADABLE_FILE;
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
    write_out(text, size);
}

void write_char(char c)
{
    const char pair[] = {c, '\n'};
    write_out(pair, c == '\r' ? 2 : 1);
}

void start_program()
{
    start_drive = dos::current_drive();
}

int end_program()
{
    dos::select_drive(start_drive);
    return exit_status;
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
    // A BIOS numbers the UARTs it finds in order, so with the first one
    // switched off in its setup the one at COM2's address becomes COM1.
    const uint16_t number = bios_port + 1;
    for (uint16_t before = 1; before < number; ++before) {
        const uint16_t numbers[] = {number, address, before, before};
        if (dos::bios_port_address(static_cast<uint8_t>(before - 1)) == address)
            refuse_port("COM# (I/O @) is COM# to the BIOS: turn COM# on in its setup; nothing "
                        "sent\r\n",
                        numbers);
    }
    if (listed == 0 || listed == address) {
        const uint16_t numbers[] = {number, address};
        refuse_port("COM# (I/O @) is not there: nothing sent\r\n", numbers);
    }
    const uint16_t numbers[] = {number, listed, address};
    refuse_port("COM# is at I/O @, not @: nothing sent\r\n", numbers);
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
