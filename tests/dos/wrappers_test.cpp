// Checks what the download cases cannot see of the DOS platform: that the
// BIOS data area reads and writes where it should, that the BIOS set-up
// reaches the port asked for with the parameters given, that a
// failed read comes back as READ_FAILED, and that block reads and drive
// changes give what DOS says. Prints one line per check; exit status 1
// when any failed. Run in a directory that holds data.bin, 600 bytes
// counting up from 0 (modulo 256).
#include "core/platform.hpp"
#include "platform/dos/services.hpp"

namespace {

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t LCR = 3;          // line control register offset
constexpr uint8_t DLAB = 0x80;       // divisor latch access
constexpr uint8_t FRAME_BITS = 0x0F; // word length, stop bits, parity enable

uint8_t buffer[512];
int16_t failures;

void check(bool ok, const char* what)
{
    write_string(what);
    write_string(ok ? ": ok" : ": FAILED");
    write_char('\r');
    failures += !ok;
}

uint16_t divisor(uint16_t base)
{
    uint8_t lcr = dos::in(base + LCR);
    dos::out(base + LCR, lcr | DLAB);
    uint16_t value = static_cast<uint16_t>(dos::in(base) | dos::in(base + 1) << 8);
    dos::out(base + LCR, lcr);
    return value;
}

bool counts_up(uint16_t from, int16_t size)
{
    for (int16_t i = 0; i < size; ++i) {
        if (buffer[i] != static_cast<uint8_t>(from + i))
            return false;
    }
    return true;
}

void check_init_port()
{
    // 0x43: 300 baud, no parity, 1 stop bit, 8 bits; divisor 384 at 1.8432 MHz.
    init_port(1, COM2, 0x43);
    check(divisor(COM2) == 384, "init_port 1 sets COM2 to 300 baud");
    init_port(0, COM1, 0xF3);
    check(divisor(COM1) == 12 && (dos::in(COM1 + LCR) & FRAME_BITS) == 0x03,
          "init_port 0 sets COM1 to 9600 8N1");
    check(divisor(COM2) == 384, "init_port 0 leaves COM2 alone");
    init_port(1, COM2, 0xF3);
    check(divisor(COM2) == 12 && (dos::in(COM2 + LCR) & FRAME_BITS) == 0x03,
          "init_port 1 sets COM2 to 9600 8N1");
}

void check_bios_data()
{
    check(dos::bios_port_address(0) == COM1 && dos::bios_port_address(1) == COM2,
          "bios_port_address of COM1 and COM2");
    // COM4's word, which DOSBox leaves 0 here.
    const uint16_t saved = dos::peek(0x40, 6);
    dos::poke(0x40, 6, 0x1234);
    check(dos::peek(0x40, 6) == 0x1234 && dos::bios_port_address(3) == 0x1234 &&
              dos::peek(0, 0x406) == 0x1234,
          "poke then peek of the BIOS data area");
    dos::poke(0x40, 6, saved);
}

void check_files()
{
    check(open_file("missing.bin") == NO_FILE, "open_file of a missing file");
    FileHandle file = open_file("data.bin");
    check(file != NO_FILE, "open_file");
    int16_t first = read_block(file, buffer, sizeof buffer);
    check(first == 512 && counts_up(0, first), "read_block of a full block");
    int16_t second = read_block(file, buffer, sizeof buffer);
    check(second == 88 && counts_up(512, second), "read_block of the rest");
    check(read_block(file, buffer, sizeof buffer) == 0, "read_block at the end");
    close_file(file);
    check(read_block(file, buffer, sizeof buffer) == READ_FAILED, "read_block after close");
}

void check_drives()
{
    uint8_t drive = dos::current_drive();
    dos::select_drive(3);
    check(dos::current_drive() == 3, "select_drive D: then current_drive");
    dos::select_drive(drive);
    check(dos::current_drive() == 2, "current_drive C:");
}

} // namespace

int main()
{
    start_program();
    check_bios_data();
    check_init_port();
    check_files();
    check_drives();
    end_program();
    return failures != 0;
}
