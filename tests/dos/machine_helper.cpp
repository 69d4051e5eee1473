// A DOS program the DOSBox rows run around the program under test, for
// what DOSBox's own settings cannot give:
//
//   MACHINE COM n hhhh   lists COMn at I/O address hhhh (hex) in the BIOS
//                        data area, as a BIOS that found it there would
//   MACHINE SCREEN       writes the text screen to standard output, one
//                        line per row, blanks at the end of a row dropped:
//                        what the user saw, standard error included
#include "platform/dos/services.hpp"
#include "platform/platform.hpp"

namespace {

constexpr uint16_t BIOS_DATA = 0x40; // segment of the BIOS data area
constexpr uint16_t SCREEN = 0xB800;  // segment of the colour text screen
constexpr uint16_t COLUMNS = 80;
constexpr uint16_t ROWS = 25;

// The command line as DOS gives it in the program's segment: a count, then
// the text after the name.
const volatile char* const TAIL = reinterpret_cast<const volatile char*>(0x81);
const volatile uint8_t* const TAIL_SIZE = reinterpret_cast<const volatile uint8_t*>(0x80);

char arguments[128];
char row[COLUMNS + 3];

bool starts_with(const char* text, const char* start)
{
    while (*start != '\0') {
        if (*text++ != *start++)
            return false;
    }
    return true;
}

// Reads a number in the given base from text, up to a blank or the end.
uint16_t number(const char*& text, uint16_t base)
{
    while (*text == ' ')
        ++text;
    uint16_t value = 0;
    for (; *text != ' ' && *text != '\0'; ++text) {
        char c = *text;
        uint16_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = static_cast<uint16_t>(value * base + digit);
    }
    return value;
}

void write_screen()
{
    for (uint16_t y = 0; y < ROWS; ++y) {
        uint16_t end = 0;
        for (uint16_t x = 0; x < COLUMNS; ++x) {
            // Each cell is a character and its colour.
            row[x] =
                static_cast<char>(dos::peek(SCREEN, static_cast<uint16_t>((y * COLUMNS + x) * 2)));
            if (row[x] != ' ' && row[x] != '\0')
                end = static_cast<uint16_t>(x + 1);
        }
        row[end] = '\0';
        write_string(row);
        write_char('\r');
    }
}

} // namespace

int main()
{
    start_program();
    uint8_t size = *TAIL_SIZE;
    for (uint8_t i = 0; i < size && i < sizeof arguments - 1; ++i)
        arguments[i] = TAIL[i];
    const char* text = arguments;
    while (*text == ' ')
        ++text;
    int status = 0;
    if (starts_with(text, "COM ")) {
        text += 3;
        uint16_t port = number(text, 10);
        uint16_t address = number(text, 16);
        dos::poke(BIOS_DATA, static_cast<uint16_t>((port - 1) * 2), address);
    } else if (starts_with(text, "SCREEN")) {
        write_screen();
    } else {
        write_string("usage: MACHINE COM n hhhh, or MACHINE SCREEN");
        write_char('\r');
        status = 1;
    }
    end_program();
    return status;
}
