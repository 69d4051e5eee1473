#include "serial/transmitter.hpp"

#include "platform/platform.hpp"

uint8_t cur_char;

void init_serial()
{
    init_port(BIOS_PORT, LINE_PARAMS);
    pause_loop(SETTLE_COUNT);
}

void send_byte()
{
    // Wait for the byte before to leave the UART completely, shift register
    // included, so the pause below is always a gap on the line.
    while ((read_line_status(PORT_BASE + LSR_OFFSET) & IDLE_MASK) != IDLE_MASK) {
    }
    pause_loop(PACING_COUNT);
    write_transmit_register(PORT_BASE, cur_char);
}

void send_lead_in()
{
    for (uint16_t i = 0; i < LEAD_IN_LENGTH; ++i) {
        cur_char = 0x00;
        send_byte();
    }
}
