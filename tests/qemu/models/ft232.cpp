// FT232B for ftdi_sio (0403:6001, bcdDevice 0x0400): vendor requests to
// the device; the transmitter's state goes to the host in the two status
// bytes that begin every bulk-IN packet (one at least each latency period)
// and in the answer to GET_MODEM_STATUS.
#include <algorithm>
#include <atomic>
#include <linux/usb/ch9.h>
#include <thread>
#include <unistd.h>

#include "guest_clock.hpp"
#include "usb_model.hpp"

namespace {

constexpr uint8_t REQ_RESET = 0x00;
constexpr uint8_t REQ_SET_BAUD = 0x03;
constexpr uint8_t REQ_SET_DATA = 0x04;
constexpr uint8_t REQ_GET_MODEM_STATUS = 0x05;
constexpr uint8_t REQ_SET_LATENCY = 0x09;
constexpr uint8_t REQ_GET_LATENCY = 0x0A;
constexpr uint8_t REQ_READ_EEPROM = 0x90;

// The first status byte: CTS, DSR and carrier on, and the bit the chip
// always sets. The second: holding register and transmitter empty.
constexpr uint8_t MODEM_STATUS = 0x01 | 0x10 | 0x20 | 0x80;
constexpr uint8_t LINE_THRE = 0x20;
constexpr uint8_t LINE_TEMT = 0x40;

std::atomic<int64_t> latency_ns{16000000};

// The two status bytes, as the wire stands: the holding register is empty
// once the last byte has gone into the shift register.
void line_status(uint8_t status[2])
{
    unsigned int queued = wire_queued();
    status[0] = MODEM_STATUS;
    status[1] = (queued <= 1 ? LINE_THRE : 0) | (queued == 0 ? LINE_TEMT : 0);
}

// A status packet once per latency period, as the chip sends with no data.
void send_status(int ep)
{
    set_priority(STATUS_PRIORITY);
    int64_t next = now_ns();
    for (;;) {
        int64_t period = latency_ns;
        next += period;
        sleep_until(next);
        uint8_t status[2];
        line_status(status);
        if (write(ep, status, sizeof status) < 0)
            usleep(1000); // not configured, or the port is closed
        next = std::max(next, now_ns() - period);
    }
}

// The baud rate from an FT232B divisor of its 3 MHz clock: 14 bits of whole
// divisor and three bits of eighths, the top one in wIndex.
uint32_t baud_from_divisor(uint16_t value, uint16_t index)
{
    static const unsigned int EIGHTHS[] = {0, 4, 2, 1, 3, 5, 6, 7};
    unsigned int whole = value & 0x3FFF;
    unsigned int code = (value >> 14) | ((index & 1) << 2);
    if (whole == 0 && code == 0)
        return 3000000;
    if (whole == 1 && code == 0)
        return 2000000;
    uint64_t eighths = whole * 8ull + EIGHTHS[code];
    return static_cast<uint32_t>((24000000ull + eighths / 2) / eighths);
}

bool take(const Setup& s, const uint8_t*)
{
    if (s.type != USB_TYPE_VENDOR)
        return false;
    LineSettings line = wire_line();
    switch (s.request) {
    case REQ_RESET:
        if (s.value == 0) // the whole chip, not just one of its buffers
            wire_log_open();
        return true;
    case REQ_SET_BAUD:
        line.baud = baud_from_divisor(s.value, s.index);
        wire_set_line(line);
        return true;
    case REQ_SET_DATA:
        line.data_bits = s.value & 0xFF;
        line.parity = static_cast<Parity>(std::min((s.value >> 8) & 0x07, 4));
        line.stop_halves = 2 + ((s.value >> 11) & 0x03);
        wire_set_line(line);
        return true;
    case REQ_SET_LATENCY:
        latency_ns = std::max<int64_t>(1, s.value & 0xFF) * 1000000;
        return true;
    default: // modem and flow control among them
        return s.request <= 0x0B;
    }
}

int answer(const Setup& s, uint8_t reply[MAX_REPLY])
{
    if (s.type != USB_TYPE_VENDOR)
        return -1;
    switch (s.request) {
    case REQ_GET_MODEM_STATUS:
        line_status(reply);
        return 2;
    case REQ_GET_LATENCY:
        reply[0] = static_cast<uint8_t>(latency_ns / 1000000);
        return 1;
    case REQ_READ_EEPROM:
        reply[0] = reply[1] = 0xFF; // a blank EEPROM
        return 2;
    default:
        return -1;
    }
}

void start(const int* endpoints)
{
    std::thread(send_status, endpoints[0]).detach();
}

} // namespace

extern const Chip FT232 = {
    .name = "ft232",
    .vendor = 0x0403,
    .product = 0x6001,
    .device = 0x0400,
    .manufacturer = "FTDI",
    .product_name = "FT232 model",
    .interface_count = 1,
    .interfaces = {{USB_CLASS_VENDOR_SPEC, 0xFF, 0xFF, 2, {BULK_IN, BULK_OUT}}},
    .take = take,
    .answer = answer,
    .start = start,
};
