// The simulation platform: files held in memory, the console captured, and
// an 8250 transmitter whose line status a test scripts. Every platform call
// is logged in order, so a test can check what the core did and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Call { OPEN, READ, CLOSE, CONSOLE, INIT_PORT, READ_LSR, WRITE_THR, PAUSE };

struct Event {
    Call call;
    uint16_t address = 0;  // port address (the UART's base for INIT_PORT)
    uint16_t value = 0;    // byte, status, params or pause count
    std::string name;      // file name, or console text
    uint8_t bios_port = 0; // INIT_PORT: the BIOS port number
};

struct File {
    std::string bytes;
    bool opens = true;
    bool readable = true; // there, but open_file gives UNREADABLE_FILE
    long fail_after = -1; // reads fail once this many bytes were given
};

// Forgets files, log, console and script, and sets the read size back.
void reset();
void add_file(const std::string& name, File file);
void add_file(const std::string& name, const std::string& bytes);
// At most this many bytes per read, to cross block boundaries in tests.
void set_read_size(uint16_t size);
// Statuses given by the next Line Status Register reads; 0x60 after them.
void script_line_status(std::vector<uint8_t> statuses);
// Aborts the run at once when the core makes more platform calls than this
// (0: no limit), so that a core that loops shows up without filling memory.
void limit_calls(size_t count);

const std::vector<Event>& log();
std::string console();
// Every byte written to a Transmit Holding Register, in order.
std::string line();
// Files opened and not yet closed.
int open_files();

} // namespace sim
