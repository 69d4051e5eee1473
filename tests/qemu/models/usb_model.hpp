// What every model chip shares (usb_model.cpp): the gadget on FunctionFS,
// the wire that keeps each byte's time, and the log. A chip (one file each,
// listed in CHIPS in usb_model.cpp) gives only its identity, its
// descriptors, the control requests its driver sends, and how it reports
// the state of its transmitter.
#pragma once

#include <cstdint>
#include <linux/usb/ch9.h>

enum class Parity { NONE, ODD, EVEN, MARK, SPACE };

struct LineSettings {
    uint32_t baud;
    unsigned int data_bits;
    Parity parity;
    unsigned int stop_halves; // stop bits times two: 2, 3 or 4
};

// The line settings the chip now sends at (power-on: 9600 8N1).
LineSettings wire_line();
// New settings from the driver; the log notes each change.
void wire_set_line(const LineSettings& settings);
// The driver opened the port (each chip knows the request that says so).
void wire_log_open();
// Bytes the chip has taken and not yet finished sending: those waiting
// and the one on the wire until its last stop bit has passed.
unsigned int wire_queued();

// The seven bytes of a CDC line coding (SET_LINE_CODING, and pl2303's
// SET_LINE): the speed little-endian, stop bits, parity, data bits.
LineSettings from_line_coding(const uint8_t coding[7]);
void to_line_coding(const LineSettings& settings, uint8_t coding[7]);

struct EndpointSpec {
    uint8_t direction; // USB_DIR_IN or USB_DIR_OUT
    uint8_t type;      // USB_ENDPOINT_XFER_BULK or USB_ENDPOINT_XFER_INT
};

constexpr EndpointSpec BULK_IN = {USB_DIR_IN, USB_ENDPOINT_XFER_BULK};
constexpr EndpointSpec BULK_OUT = {USB_DIR_OUT, USB_ENDPOINT_XFER_BULK};
constexpr EndpointSpec INTERRUPT_IN = {USB_DIR_IN, USB_ENDPOINT_XFER_INT};

struct InterfaceSpec {
    uint8_t interface_class, subclass, protocol;
    uint8_t endpoint_count;
    EndpointSpec endpoints[3];
};

struct Setup {
    uint8_t type;      // USB_TYPE_STANDARD, USB_TYPE_CLASS or USB_TYPE_VENDOR
    uint8_t recipient; // USB_RECIP_DEVICE, USB_RECIP_INTERFACE, ...
    uint8_t request;
    uint16_t value, index, length;
};

constexpr unsigned int MAX_INTERFACES = 2;
constexpr unsigned int MAX_REPLY = 64; // bytes a chip may answer to one request

struct Chip {
    const char* name;                 // on the model's command line
    uint16_t vendor, product, device; // idVendor, idProduct, bcdDevice
    const char* manufacturer;
    const char* product_name;
    unsigned int interface_count;
    InterfaceSpec interfaces[MAX_INTERFACES];
    // A request from the host and its data stage; false when the chip does
    // not know it (it is acknowledged all the same, and named on stderr).
    bool (*take)(const Setup& setup, const uint8_t* data);
    // A request for data: the reply's length, or -1 to stall it.
    int (*answer)(const Setup& setup, uint8_t reply[MAX_REPLY]);
    // Called with the endpoint files (ep1, ep2, ... in the order of the
    // descriptors) once they are open, for a chip that sends by itself;
    // may be null.
    void (*start)(const int* endpoints) = nullptr;
};

extern const Chip FT232, CH341, CP2102, PL2303, ACM;

// For a chip's own threads: raise to real-time priority (see usb_model.cpp).
void set_priority(int priority);
constexpr int READER_PRIORITY = 20;
constexpr int STATUS_PRIORITY = 10;
