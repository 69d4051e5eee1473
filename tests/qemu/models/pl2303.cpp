// PL2303 (TA) for pl2303 (067b:2303): vendor reads and writes of the chip's
// registers, and the line in the class requests SET_LINE and GET_LINE. The
// gadget reports bcdUSB 0x0200, for which bcdDevice 0x0300 and an answer
// to the read of 0x8080 make the driver take it as a TA with the classic
// requests. The chip has no transmitter status for the host to ask.
#include <linux/usb/ch9.h>

#include "usb_model.hpp"

namespace {

constexpr uint8_t REQ_VENDOR = 0x01; // read (to the host) or write
constexpr uint8_t REQ_SET_LINE = 0x20;
constexpr uint8_t REQ_GET_LINE = 0x21;
constexpr uint8_t REQ_SET_CONTROL = 0x22;
constexpr uint8_t REQ_BREAK = 0x23;
constexpr uint16_t REG_OPEN = 8; // cleared at every open

bool take(const Setup& s, const uint8_t* data)
{
    if (s.type == USB_TYPE_VENDOR && s.request == REQ_VENDOR) {
        if (s.value == REG_OPEN)
            wire_log_open();
        return true;
    }
    if (s.type != USB_TYPE_CLASS)
        return false;
    switch (s.request) {
    case REQ_SET_LINE:
        if (s.length < 7)
            return false;
        wire_set_line(from_line_coding(data));
        return true;
    case REQ_SET_CONTROL:
    case REQ_BREAK:
        return true;
    default:
        return false;
    }
}

int answer(const Setup& s, uint8_t reply[MAX_REPLY])
{
    if (s.type == USB_TYPE_VENDOR && s.request == REQ_VENDOR)
        return 1; // every register reads 0
    if (s.type == USB_TYPE_CLASS && s.request == REQ_GET_LINE) {
        to_line_coding(wire_line(), reply);
        return 7;
    }
    return -1;
}

} // namespace

extern const Chip PL2303 = {
    .name = "pl2303",
    .vendor = 0x067B,
    .product = 0x2303,
    .device = 0x0300,
    .manufacturer = "Prolific",
    .product_name = "PL2303 model",
    .interface_count = 1,
    .interfaces = {{USB_CLASS_VENDOR_SPEC, 0x00, 0x00, 3, {INTERRUPT_IN, BULK_OUT, BULK_IN}}},
    .take = take,
    .answer = answer,
};
