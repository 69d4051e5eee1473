// The serial line: sets it up once, then sends single bytes, each after the
// transmitter has emptied and a fixed pacing pause has passed. Transmit only:
// nothing is read from the line, and there is no handshake and no buffer.
#pragma once

#include <cstdint>

#include "core/platform.hpp"

// Line build settings of a program's row (core/program.cpp).
extern const uint16_t PORT_BASE;    // I/O address of the port's UART
extern const uint8_t BIOS_PORT;     // the same port in the BIOS serial service
extern const uint16_t PACING_COUNT; // pause loop iterations before each byte

inline constexpr uint8_t LINE_PARAMS = 0xF3;     // 9600 baud, no parity, 1 stop, 8 bits
inline constexpr uint16_t SETTLE_COUNT = 0x1000; // pause loop iterations after set-up
inline constexpr uint8_t IDLE_MASK = LINE_IDLE;  // holding and shift register empty
inline constexpr uint16_t LEAD_IN_LENGTH = 10;   // NUL bytes ahead of each file

inline constexpr uint16_t LSR_OFFSET = 5;

// Every byte sent passes through here; send_byte leaves it unchanged.
extern uint8_t cur_char;

void init_serial();
void send_byte();
void send_lead_in();
// Waits until the last byte sent has left the line, as send_byte waits for
// the one before: what is reported sent is on the wire.
void wait_until_sent();
