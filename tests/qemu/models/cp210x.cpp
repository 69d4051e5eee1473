// CP2102 for cp210x (10c4:ea60): vendor requests to the interface, the
// speed in SET_BAUDRATE and the format in SET_LINE_CTL. The driver asks the
// chip whether it has sent everything (GET_COMM_STATUS, on tcdrain and at
// close): the chip counts the bytes it holds, the one on the wire included.
#include <linux/usb/ch9.h>

#include "usb_model.hpp"

namespace {

constexpr uint8_t REQ_IFC_ENABLE = 0x00;
constexpr uint8_t REQ_SET_LINE_CTL = 0x03;
constexpr uint8_t REQ_GET_LINE_CTL = 0x04;
constexpr uint8_t REQ_GET_MDMSTS = 0x08;
constexpr uint8_t REQ_GET_COMM_STATUS = 0x10;
constexpr uint8_t REQ_GET_FLOW = 0x14;
constexpr uint8_t REQ_GET_BAUDRATE = 0x1D;
constexpr uint8_t REQ_SET_BAUDRATE = 0x1E;
constexpr uint8_t REQ_VENDOR_SPECIFIC = 0xFF;
constexpr uint16_t GET_PARTNUM = 0x370B;
constexpr uint8_t PARTNUM_CP2102 = 0x02;
constexpr unsigned int COMM_STATUS_SIZE = 19;
constexpr unsigned int OUT_QUEUE_AT = 12; // ulAmountInOutQueue

uint16_t line_ctl(const LineSettings& line)
{
    return static_cast<uint16_t>(line.data_bits << 8 | static_cast<unsigned int>(line.parity) << 4 |
                                 (line.stop_halves - 2));
}

void put_le(uint8_t* out, uint32_t value, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool take(const Setup& s, const uint8_t* data)
{
    if (s.type != USB_TYPE_VENDOR)
        return false;
    LineSettings line = wire_line();
    switch (s.request) {
    case REQ_IFC_ENABLE:
        if (s.value == 1) // at every open; 0 at close
            wire_log_open();
        return true;
    case REQ_SET_BAUDRATE:
        if (s.length < 4)
            return false;
        line.baud = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        wire_set_line(line);
        return true;
    case REQ_SET_LINE_CTL:
        line.stop_halves = 2 + (s.value & 0x0F);
        line.parity = static_cast<Parity>((s.value >> 4) & 0x0F);
        line.data_bits = s.value >> 8;
        wire_set_line(line);
        return true;
    default: // flow, modem lines, purge, break, special characters
        return s.request <= 0x1F;
    }
}

int answer(const Setup& s, uint8_t reply[MAX_REPLY])
{
    if (s.type != USB_TYPE_VENDOR)
        return -1;
    switch (s.request) {
    case REQ_VENDOR_SPECIFIC:
        if (s.value != GET_PARTNUM)
            return -1;
        reply[0] = PARTNUM_CP2102;
        return 1;
    case REQ_GET_COMM_STATUS:
        put_le(reply + OUT_QUEUE_AT, wire_queued(), 4);
        return COMM_STATUS_SIZE;
    case REQ_GET_LINE_CTL:
        put_le(reply, line_ctl(wire_line()), 2);
        return 2;
    case REQ_GET_BAUDRATE:
        put_le(reply, wire_line().baud, 4);
        return 4;
    case REQ_GET_FLOW:
        return 16; // no handshake
    case REQ_GET_MDMSTS:
        reply[0] = 0x10 | 0x20 | 0x80 | 0x01 | 0x02; // CTS, DSR, DCD in; DTR, RTS out
        return 1;
    default:
        return -1;
    }
}

} // namespace

extern const Chip CP2102 = {
    .name = "cp210x",
    .vendor = 0x10C4,
    .product = 0xEA60,
    .device = 0x0100,
    .manufacturer = "Silicon Labs",
    .product_name = "CP2102 model",
    .interface_count = 1,
    .interfaces = {{USB_CLASS_VENDOR_SPEC, 0x00, 0x00, 2, {BULK_IN, BULK_OUT}}},
    .take = take,
    .answer = answer,
};
