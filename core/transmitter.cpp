#include "core/transmitter.hpp"

#include "core/platform.hpp"

uint8_t cur_char;

void init_serial()
{
    init_port(BIOS_PORT, PORT_BASE, LINE_PARAMS);
    pause_loop(SETTLE_COUNT);
}

namespace {

// Until the byte before has left the UART completely, shift register
// included.
void wait_for_idle()
{
    while ((read_line_status(PORT_BASE + LSR_OFFSET) & IDLE_MASK) != IDLE_MASK) {
    }
}

} // namespace

void send_byte()
{
    // The pause is always a gap on the line.
    wait_for_idle();
    pause_loop(PACING_COUNT);
    write_transmit_register(PORT_BASE, cur_char);
}

void wait_until_sent()
{
    // A pause of none: on a platform that learns late that a byte has
    // left, it ends once it has.
    wait_for_idle();
    pause_loop(0);
}

void send_lead_in()
{
    for (uint16_t i = 0; i < LEAD_IN_LENGTH; ++i) {
        cur_char = 0x00;
        send_byte();
    }
}
