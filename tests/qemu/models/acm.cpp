// A CDC ACM device for cdc-acm. FunctionFS refuses the class descriptors
// (header, union) that cdc-acm looks for, so the model takes the ID of a
// device the driver knows to have none (076d:0006, flagged NO_UNION_NORMAL):
// interface 0 is the control interface with its interrupt endpoint,
// interface 1 the data interface with the two bulk endpoints. The line is
// set by SET_LINE_CODING; the host cannot ask about the transmitter.
#include <linux/usb/cdc.h>
#include <linux/usb/ch9.h>

#include "usb_model.hpp"

namespace {

constexpr uint16_t DTR = 0x01; // in SET_CONTROL_LINE_STATE
bool dtr;

bool take(const Setup& s, const uint8_t* data)
{
    if (s.type != USB_TYPE_CLASS)
        return false;
    switch (s.request) {
    case USB_CDC_REQ_SET_LINE_CODING:
        if (s.length < 7)
            return false;
        wire_set_line(from_line_coding(data));
        return true;
    case USB_CDC_REQ_SET_CONTROL_LINE_STATE:
        // Each open raises DTR, a second open of a port already open too;
        // the close drops it.
        if ((s.value & DTR) && !dtr)
            wire_log_open();
        dtr = s.value & DTR;
        return true;
    case USB_CDC_REQ_SEND_BREAK:
        return true;
    default:
        return false;
    }
}

int answer(const Setup& s, uint8_t reply[MAX_REPLY])
{
    if (s.type != USB_TYPE_CLASS || s.request != USB_CDC_REQ_GET_LINE_CODING)
        return -1;
    to_line_coding(wire_line(), reply);
    return 7;
}

} // namespace

extern const Chip ACM = {
    .name = "acm",
    .vendor = 0x076D,
    .product = 0x0006,
    .device = 0x0100,
    .manufacturer = "CDC",
    .product_name = "CDC ACM model",
    .interface_count = 2,
    .interfaces =
        {{USB_CLASS_COMM, USB_CDC_SUBCLASS_ACM, USB_CDC_ACM_PROTO_AT_V25TER, 1, {INTERRUPT_IN}},
         {USB_CLASS_CDC_DATA, 0x00, 0x00, 2, {BULK_IN, BULK_OUT}}},
    .take = take,
    .answer = answer,
};
