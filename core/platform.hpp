// What the core needs of the machine it runs on: files read as raw blocks,
// console output, program start and end, the BIOS serial service, the UART's
// two registers and the pause loop. Each folder beside this header implements
// all of it for one platform; the build links exactly one into a program.
#pragma once

#include <cstdint>

// A file opened for reading, or NO_FILE when the open failed.
using FileHandle = int16_t;
inline constexpr FileHandle NO_FILE = -1;

// Returned by read_block when the read fails (not at the end of the file).
inline constexpr int16_t READ_FAILED = -1;

// Returned by open_file for a file that is there but cannot be read: the
// platform has said why, and the run ends with a failure.
inline constexpr FileHandle UNREADABLE_FILE = -2;

// Opens a file of the current directory for reading; NO_FILE when there is
// no such file, silently, UNREADABLE_FILE when it cannot be opened. Never
// ends the program.
FileHandle open_file(const char* name);
// Reads up to size raw bytes (size at most 0x7FFF): the count read, 0 at the
// end of the file, or READ_FAILED.
int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size);
void close_file(FileHandle file);

// Standard output, byte for byte.
void write_string(const char* text);
// A carriage return is followed by a line feed.
void write_char(char c);

// Called first and last; end_program gives the exit status.
void start_program();
int end_program();

// The Line Status Register bits of a transmitter that has sent everything:
// holding and shift register empty.
inline constexpr uint8_t LINE_IDLE = 0x60;

// BIOS serial service, initialise port: bios_port counts from 0, address is
// the I/O address of its UART, which the core then drives, and params is the
// BIOS line parameter byte. A platform that finds no such port, or another
// one at that number, says so and ends the run before anything is sent.
void init_port(uint8_t bios_port, uint16_t address, uint8_t params);
// 8-bit port I/O at the UART: the Line Status Register and the Transmit
// Holding Register, addressed as on the PC.
uint8_t read_line_status(uint16_t address);
void write_transmit_register(uint16_t address, uint8_t value);

// Busy-waits for count iterations of the pause loop, doing nothing else.
// Called after the Line Status Register has shown the transmitter idle. A
// platform that learns only later that the byte before has left the wire
// (a character time after its queue emptied) counts the pause from then, so
// that a count of 0 ends once it has.
void pause_loop(uint16_t count);
