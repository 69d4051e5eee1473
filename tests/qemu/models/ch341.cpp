// CH340/CH341 for ch341 (1a86:7523): vendor requests to the device, the
// line set through two registers (the divisor and prescaler, and the line
// control byte). The chip has no transmitter status for the host to ask.
#include <linux/usb/ch9.h>

#include "usb_model.hpp"

namespace {

constexpr uint8_t REQ_READ_VERSION = 0x5F;
constexpr uint8_t REQ_READ_REG = 0x95;
constexpr uint8_t REQ_WRITE_REG = 0x9A;
constexpr uint8_t REQ_SERIAL_INIT = 0xA1;
constexpr uint8_t REQ_MODEM_CTRL = 0xA4;

constexpr uint16_t REG_DIVISOR = 0x1312; // divisor << 8 | prescaler
constexpr uint16_t REG_LCR = 0x2518;     // second line control << 8 | line control
constexpr uint16_t REG_STATUS = 0x0706;  // the modem inputs, read at every open

// 0x30 and up: the driver writes the line control register and sets the
// divisor's bit 7, which makes the chip send each packet as it comes.
constexpr uint8_t VERSION = 0x30;

// baud = 48 MHz / (2^(12 - 3 ps - fact) * div), with wIndex
// (0x100 - div) << 8 | bit 7 | fact << 2 | ps.
uint32_t baud_from_divisor(uint16_t index)
{
    unsigned int div = 0x100 - (index >> 8);
    unsigned int ps = index & 0x03;
    unsigned int fact = (index >> 2) & 0x01;
    unsigned int clock_div = 1u << (12 - 3 * ps - fact);
    return (48000000u + clock_div * div / 2) / (clock_div * div);
}

bool take(const Setup& s, const uint8_t*)
{
    if (s.type != USB_TYPE_VENDOR)
        return false;
    switch (s.request) {
    case REQ_WRITE_REG: {
        LineSettings line = wire_line();
        if (s.value == REG_DIVISOR) {
            line.baud = baud_from_divisor(s.index);
        } else if (s.value == REG_LCR) {
            uint8_t lcr = s.index & 0xFF;
            line.data_bits = 5 + (lcr & 0x03);
            line.stop_halves = lcr & 0x04 ? 4 : 2;
            bool even = lcr & 0x10;
            line.parity = !(lcr & 0x08) ? Parity::NONE
                          : lcr & 0x20  ? (even ? Parity::SPACE : Parity::MARK)
                          : even        ? Parity::EVEN
                                        : Parity::ODD;
        } else {
            return true; // flow control and the break, which do not change the wire
        }
        wire_set_line(line);
        return true;
    }
    case REQ_SERIAL_INIT:
    case REQ_MODEM_CTRL:
        return true;
    default:
        return false;
    }
}

int answer(const Setup& s, uint8_t reply[MAX_REPLY])
{
    if (s.type != USB_TYPE_VENDOR)
        return -1;
    switch (s.request) {
    case REQ_READ_VERSION:
        reply[0] = VERSION;
        return 2;
    case REQ_READ_REG:
        if (s.value == REG_STATUS)
            wire_log_open();
        reply[0] = 0xFF; // the modem inputs, inverted: none active
        reply[1] = 0xEE;
        return 2;
    default:
        return -1;
    }
}

} // namespace

extern const Chip CH341 = {
    .name = "ch341",
    .vendor = 0x1A86,
    .product = 0x7523,
    .device = 0x0264,
    .manufacturer = "QinHeng",
    .product_name = "CH340 model",
    .interface_count = 1,
    .interfaces = {{USB_CLASS_VENDOR_SPEC, 0x01, 0x02, 3, {BULK_IN, BULK_OUT, INTERRUPT_IN}}},
    .take = take,
    .answer = answer,
};
