// What the host platforms share about the line that is not about the
// machine: the settings a BIOS parameter byte stands for and the time a
// character takes on the wire. Setting a device to them is each platform's.
#pragma once

#include <cstdint>

enum class Parity : uint8_t { NONE, ODD, EVEN };

struct LineSettings {
    uint32_t bits_per_second = 9600;
    uint8_t data_bits = 8; // 5 to 8
    Parity parity = Parity::NONE;
    bool two_stop_bits = false; // one and a half with 5 data bits
};

// The BIOS parameter byte: baud rate in bits 7-5 (110 to 9600), parity in
// 4-3 (01 odd, 11 even, else none), two stop bits when bit 2 is set, 5 to 8
// data bits in 1-0.
LineSettings bios_line_settings(uint8_t params);

// Nanoseconds one character takes on the wire: start bit, data bits, parity
// bit, stop bits (one and a half counted as two). Rounded up, so that a wait
// for it is never short.
int64_t character_time_ns(const LineSettings& settings);
