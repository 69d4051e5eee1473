// A DOS program the DOSBox rows run around the program under test, for
// what DOSBox's own settings cannot give:
//
//   MACHINE COM n hhhh   lists COMn at I/O address hhhh (hex) in the BIOS
//                        data area, as a BIOS that found it there would
//   MACHINE SCREEN       writes the text screen to standard output, one
//                        line per row, blanks at the end of a row dropped:
//                        what the user saw, standard error included
//   MACHINE HANDLES prog runs prog (a full name, .COM and all) with every
//                        handle it inherits in use, so that its own opens
//                        find no free handle ("too many open files"), and
//                        ends with its exit status
#include "core/platform.hpp"
#include "platform/dos/services.hpp"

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

// A child inherits the first 20 entries of its parent's handle table; the
// parent's table is made longer than that (as int 21h AH=67h would), so
// that the parent still has a free handle to load the child with.
constexpr uint16_t INHERITED = 20;
constexpr uint16_t HANDLES = 32;
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;
constexpr uint16_t PSP_HANDLE_TABLE = 0x34; // far pointer
uint8_t handle_table[HANDLES];

// int 21h AH=4Bh AL=00h's parameter block: the environment (0: a copy of
// ours), the command tail and two FCBs, each a far pointer.
struct [[gnu::packed]] ExecBlock {
    uint16_t environment;
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};
char tail[2] = {0, '\r'};
uint32_t saved_esp;

uint16_t segment()
{
    uint16_t cs;
    __asm__("movw %%cs, %w0" : "=r"(cs));
    return cs;
}

// Runs program and returns its exit status, or 0x100 | the DOS error when it
// did not run. DOS keeps no register but CS:IP across the call, so the
// stack and segments come back from CS and saved_esp.
uint16_t run(const char* program)
{
    const uint16_t cs = segment();
    // Free all but our own 64 KB (int 21h AH=4Ah), for the child.
    __asm__ volatile("int $0x21" : : "a"(uint16_t{0x4A00}), "b"(uint16_t{0x1000}) : "cc", "memory");
    const ExecBlock block = {
        0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)), cs, 0x5C, cs, 0x6C, cs};
    uint16_t ax;
    bool failed;
    __asm__ volatile("pushl %%ebp\n\t"
                     "movl %%esp, %%cs:%[saved]\n\t"
                     "int $0x21\n\t"
                     "movw %%cs, %%bx\n\t"
                     "movw %%bx, %%ss\n\t"
                     "movl %%cs:%[saved], %%esp\n\t"
                     "movw %%bx, %%ds\n\t"
                     "movw %%bx, %%es\n\t"
                     "popl %%ebp"
                     : "=a"(ax), "=@ccc"(failed), [saved] "+m"(saved_esp)
                     : "0"(uint16_t{0x4B00}), "d"(program), "b"(&block)
                     : "ecx", "esi", "edi", "memory");
    if (failed)
        return static_cast<uint16_t>(0x100 | ax);
    __asm__ volatile("int $0x21" : "=a"(ax) : "0"(uint16_t{0x4D00}) : "cc");
    return static_cast<uint8_t>(ax);
}

uint16_t run_with_handles_in_use(const char* program)
{
    const uint16_t cs = segment();
    for (uint16_t i = 0; i < HANDLES; ++i)
        handle_table[i] = i < INHERITED ? static_cast<uint8_t>(dos::peek(cs, 0x18 + i)) : 0xFF;
    dos::poke(cs, PSP_HANDLE_TABLE,
              static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handle_table)));
    dos::poke(cs, PSP_HANDLE_TABLE + 2, cs);
    dos::poke(cs, PSP_HANDLE_COUNT, HANDLES);
    int16_t last = -1;
    for (int16_t handle; (handle = dos::open_read("NUL")) >= 0;)
        last = handle;
    if (last < INHERITED)
        return 0x100; // the handles ran out before the inherited ones were all in use
    dos::close(last);
    return run(program);
}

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
    } else if (starts_with(text, "HANDLES ")) {
        text += 8;
        const uint16_t result = run_with_handles_in_use(text);
        if (result > 0xFF) {
            write_string("MACHINE HANDLES: the program did not run");
            write_char('\r');
        }
        status = result > 0xFF ? 2 : result;
    } else {
        write_string("usage: MACHINE COM n hhhh, MACHINE SCREEN or MACHINE HANDLES prog");
        write_char('\r');
        status = 1;
    }
    end_program();
    return status;
}
