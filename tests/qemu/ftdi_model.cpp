// A model FT232 for the Linux guest: a FunctionFS function on dummy_hcd that
// the kernel's own ftdi_sio binds to as an FT232B. It keeps the time of its
// wire at the line settings the driver sets, reports its transmitter state as
// the chip does (in every bulk-IN packet and to GET_MODEM_STATUS), and logs
// for each byte how long the wire was idle before it.
//
// Usage: ftdi_model [--take COUNT] LOG
//        ftdi_model --drain DEVICE BAUD TEXT
// The first builds the gadget in configfs (mounted on /sys/kernel/config), serves it
// and, on SIGTERM or SIGINT, writes its log to LOG and exits 0. The modules
// (configfs, udc-core, dummy_hcd, libcomposite, usb_f_fs, and usbserial with
// ftdi_sio) must be loaded; /dev/ttyUSB0 appears once the driver has bound.
// With --take, the model takes COUNT bytes from the host and then no more,
// as an adapter whose chip has hung: the driver's queue never empties.
//
// The log, one event a line, in the order the model saw them:
//   open                 the driver reset the chip (it does so on every open)
//   line 9600 8N1        the line settings took a new value
//   byte A5 idle 1118.2  a byte and the wire's idle time before it in µs,
//                        negative when it came while the one before was still
//                        on the wire; "-" for the first byte of all
//   end                  the model stopped
//
// The second is a check of the model: it sets DEVICE to BAUD (300, 1200 or
// 9600) 8N1 and writes TEXT a byte at a time, each after tcdrain, which the
// driver ends on the chip's own word (GET_MODEM_STATUS) that the transmitter
// is empty: no byte may find the model's wire busy.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "guest_clock.hpp"

const char PROGRAM_NAME[] = "ftdi_model";

namespace {

const char* const GADGET = "/sys/kernel/config/usb_gadget/ftdi_model";
const char* const FFS_NAME = "ftdi_model"; // the function's instance name
const char* const FFS_DIR = "/dev/ftdi_model";

constexpr unsigned int MAX_PACKET = 64; // bytes, bulk endpoints at full speed
// Real-time priorities (SCHED_FIFO) of the reader and the status packets.
constexpr int READER_PRIORITY = 20;
constexpr int STATUS_PRIORITY = 10;

// ftdi_sio's vendor requests.
constexpr uint8_t REQ_RESET = 0x00;
constexpr uint8_t REQ_MODEM_CTRL = 0x01;
constexpr uint8_t REQ_FLOW_CTRL = 0x02;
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

void write_text(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(path.c_str());
    close(fd);
}

void make_dir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        die(path.c_str());
}

// ---- the wire -------------------------------------------------------------

enum class Kind { OPEN, LINE, BYTE };

struct Event {
    Kind kind;
    uint8_t value;    // BYTE: the byte
    bool first;       // BYTE: no byte came before it
    int64_t idle;     // BYTE: ns, arrival minus the end of the byte before
    std::string line; // LINE: the settings, as "9600 8N1"
};

std::mutex lock; // guards the events, the settings and the wire below
std::vector<Event> events;

// Line settings as the driver last set them; the power-on state of the chip.
uint32_t baud = 9600;
unsigned int data_bits = 8;
unsigned int parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
unsigned int stop_halves = 2; // stop bits times two: 2, 3 or 4
int64_t latency_ns = 16000000;

bool any_byte;
int64_t last_start; // when the last byte went onto the wire
int64_t wire_end;   // when it leaves it

int64_t char_ns()
{
    int64_t halves = 2 * (1 + data_bits + (parity != 0)) + stop_halves;
    return halves * NS_PER_S / (2 * static_cast<int64_t>(baud));
}

void log_line_settings()
{
    static const char PARITY[] = "NOEMS";
    char text[40];
    snprintf(text, sizeof text, "%" PRIu32 " %u%c%s", baud, data_bits, PARITY[parity % 5],
             stop_halves == 2   ? "1"
             : stop_halves == 3 ? "1.5"
                                : "2");
    if (events.empty() || events.back().kind != Kind::LINE || events.back().line != text)
        events.push_back({Kind::LINE, 0, false, 0, text});
}

// A byte taken from the host: it goes onto the wire when it comes or when
// the byte before has left, whichever is later.
void take_byte(uint8_t value, int64_t arrival)
{
    int64_t idle = arrival - wire_end;
    events.push_back({Kind::BYTE, value, !any_byte, idle, {}});
    any_byte = true;
    last_start = std::max(arrival, wire_end);
    wire_end = last_start + char_ns();
}

// The two status bytes, as the wire stands.
void line_status(uint8_t status[2])
{
    std::lock_guard<std::mutex> hold(lock);
    int64_t t = now_ns();
    status[0] = MODEM_STATUS;
    status[1] = 0;
    if (!any_byte || t >= last_start)
        status[1] |= LINE_THRE;
    if (!any_byte || t >= wire_end)
        status[1] |= LINE_TEMT;
}

// ---- the gadget -----------------------------------------------------------

struct [[gnu::packed]] Endpoints {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
};

struct [[gnu::packed]] Descriptors {
    usb_functionfs_descs_head_v2 head;
    uint32_t fs_count;
    uint32_t hs_count;
    Endpoints fs;
    Endpoints hs;
};

Endpoints endpoints(uint16_t packet)
{
    Endpoints e{};
    e.intf.bLength = USB_DT_INTERFACE_SIZE;
    e.intf.bDescriptorType = USB_DT_INTERFACE;
    e.intf.bNumEndpoints = 2;
    e.intf.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    e.intf.bInterfaceSubClass = 0xFF;
    e.intf.bInterfaceProtocol = 0xFF;
    e.intf.iInterface = 1;
    e.in.bLength = USB_DT_ENDPOINT_SIZE;
    e.in.bDescriptorType = USB_DT_ENDPOINT;
    e.in.bEndpointAddress = 1 | USB_DIR_IN;
    e.in.bmAttributes = USB_ENDPOINT_XFER_BULK;
    e.in.wMaxPacketSize = htole16(packet);
    e.out = e.in;
    e.out.bEndpointAddress = 2 | USB_DIR_OUT;
    return e;
}

struct [[gnu::packed]] Strings {
    usb_functionfs_strings_head head;
    uint16_t lang;
    char text[sizeof "FT232 model"];
};

// Descriptors and strings on ep0; the endpoint files exist after that.
int open_function()
{
    int ep0 = open((std::string(FFS_DIR) + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0)
        die("cannot open ep0");
    Descriptors d{};
    d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.head.length = htole32(sizeof d);
    d.head.flags =
        htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    d.fs_count = htole32(3);
    d.hs_count = htole32(3);
    d.fs = endpoints(MAX_PACKET);
    d.hs = endpoints(512);
    if (write(ep0, &d, sizeof d) != sizeof d)
        die("cannot write descriptors");
    Strings s{};
    s.head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.head.length = htole32(sizeof s);
    s.head.str_count = htole32(1);
    s.head.lang_count = htole32(1);
    s.lang = htole16(0x0409);
    memcpy(s.text, "FT232 model", sizeof s.text);
    if (write(ep0, &s, sizeof s) != sizeof s)
        die("cannot write strings");
    return ep0;
}

void make_gadget()
{
    if (mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0 && errno != EBUSY)
        die("cannot mount configfs");
    std::string g = GADGET;
    make_dir(g);
    write_text(g + "/idVendor", "0x0403");
    write_text(g + "/idProduct", "0x6001");
    write_text(g + "/bcdDevice", "0x0400"); // an FT232B to ftdi_sio
    write_text(g + "/bcdUSB", "0x0200");
    make_dir(g + "/strings/0x409");
    write_text(g + "/strings/0x409/manufacturer", "FTDI");
    write_text(g + "/strings/0x409/product", "FT232 model");
    make_dir(g + "/configs/c.1");
    write_text(g + "/configs/c.1/MaxPower", "90");
    std::string function = g + "/functions/ffs." + FFS_NAME;
    make_dir(function);
    if (symlink(function.c_str(), (g + "/configs/c.1/ffs." + FFS_NAME).c_str()) != 0 &&
        errno != EEXIST)
        die("cannot link the function");
    make_dir(FFS_DIR);
    if (mount(FFS_NAME, FFS_DIR, "functionfs", 0, nullptr) != 0 && errno != EBUSY)
        die("cannot mount functionfs");
}

// Binds the gadget to the first controller: dummy_hcd's own.
void bind_gadget()
{
    DIR* dir = opendir("/sys/class/udc");
    if (!dir)
        die("no /sys/class/udc");
    std::string udc;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            udc = e->d_name;
            break;
        }
    }
    closedir(dir);
    if (udc.empty()) {
        errno = ENODEV;
        die("no USB device controller");
    }
    write_text(std::string(GADGET) + "/UDC", udc);
}

// A chip runs beside the host, not after it. On the guest's one CPU the
// reader, of the highest priority, runs the moment a transfer completes:
// - before the sender can see its queue empty, so every byte is timed before
//   the sender can act on it, and delays in the guest can only lengthen the
//   idle times measured for a sender that waits, never shorten them;
// - before any status is worked out (in the status packets, of lower
//   priority, or for requests on ep0, of none), so the status counts every
//   byte the host has seen taken. On dummy_hcd the host's write completes as
//   soon as the model's read does: a status request can follow at once.
void set_priority(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    errno = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (errno != 0)
        die("no real-time priority, without which the times are not to be trusted");
}

// Bytes from the host, one packet at a time, up to take_limit of them.
long take_limit = -1; // no limit
void read_bytes(int ep)
{
    set_priority(READER_PRIORITY);
    uint8_t packet[MAX_PACKET];
    long taken = 0;
    for (;;) {
        if (take_limit >= 0 && taken >= take_limit) {
            // Whatever the host sends next stays on its side.
            for (;;)
                pause();
        }
        ssize_t n = read(ep, packet, sizeof packet);
        int64_t t = now_ns();
        if (n < 0) {
            // Not configured yet, or the host went away: wait for it.
            usleep(1000);
            continue;
        }
        std::lock_guard<std::mutex> hold(lock);
        for (ssize_t i = 0; i < n; i++)
            take_byte(packet[i], t);
        taken += n;
    }
}

// A status packet once per latency period, as the chip sends with no data.
void send_status(int ep)
{
    set_priority(STATUS_PRIORITY);
    int64_t next = now_ns();
    for (;;) {
        int64_t period;
        {
            std::lock_guard<std::mutex> hold(lock);
            period = latency_ns;
        }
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

// One control request. Data stages to the host are written, those from it
// read; the opposite direction stalls the request.
void answer_setup(int ep0, const usb_ctrlrequest& setup)
{
    uint16_t value = le16toh(setup.wValue);
    uint16_t index = le16toh(setup.wIndex);
    uint16_t length = le16toh(setup.wLength);
    bool to_host = setup.bRequestType & USB_DIR_IN;
    bool vendor = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR;
    if (!vendor) {
        if (to_host)
            (void)!read(ep0, nullptr, 0);
        else
            (void)!write(ep0, nullptr, 0);
        return;
    }
    if (to_host) {
        uint8_t reply[2];
        size_t size = 0;
        switch (setup.bRequest) {
        case REQ_GET_MODEM_STATUS:
            line_status(reply);
            size = 2;
            break;
        case REQ_GET_LATENCY: {
            std::lock_guard<std::mutex> hold(lock);
            reply[0] = static_cast<uint8_t>(latency_ns / 1000000);
            size = 1;
            break;
        }
        case REQ_READ_EEPROM:
            reply[0] = reply[1] = 0xFF; // a blank EEPROM
            size = 2;
            break;
        default:
            (void)!read(ep0, nullptr, 0);
            return;
        }
        if (write(ep0, reply, std::min<size_t>(size, length)) < 0)
            fprintf(stderr, "ftdi_model: request 0x%02X: %s\n", setup.bRequest, strerror(errno));
        return;
    }
    std::vector<uint8_t> data(length);
    if (read(ep0, data.data(), length) < 0) {
        fprintf(stderr, "ftdi_model: request 0x%02X: %s\n", setup.bRequest, strerror(errno));
        return;
    }
    std::lock_guard<std::mutex> hold(lock);
    switch (setup.bRequest) {
    case REQ_RESET:
        if (value == 0) // the whole chip, not just one of its buffers
            events.push_back({Kind::OPEN, 0, false, 0, {}});
        break;
    case REQ_SET_BAUD:
        baud = baud_from_divisor(value, index);
        log_line_settings();
        break;
    case REQ_SET_DATA:
        data_bits = value & 0xFF;
        parity = (value >> 8) & 0x07;
        stop_halves = 2 + ((value >> 11) & 0x03);
        log_line_settings();
        break;
    case REQ_SET_LATENCY:
        latency_ns = std::max<int64_t>(1, value & 0xFF) * 1000000;
        break;
    case REQ_MODEM_CTRL:
    case REQ_FLOW_CTRL:
    default:
        break;
    }
}

std::string log_text()
{
    std::lock_guard<std::mutex> hold(lock);
    std::string text;
    char line[64];
    for (const Event& e : events) {
        switch (e.kind) {
        case Kind::OPEN:
            text += "open\n";
            break;
        case Kind::LINE:
            text += "line " + e.line + "\n";
            break;
        case Kind::BYTE:
            if (e.first)
                snprintf(line, sizeof line, "byte %02X idle -\n", e.value);
            else
                snprintf(line, sizeof line, "byte %02X idle %.1f\n", e.value, e.idle / 1000.0);
            text += line;
            break;
        }
    }
    return text + "end\n";
}

int drain_each(const char* device, const char* rate, const char* text)
{
    speed_t speed = strcmp(rate, "300") == 0    ? B300
                    : strcmp(rate, "1200") == 0 ? B1200
                    : strcmp(rate, "9600") == 0 ? B9600
                                                : B0;
    if (speed == B0) {
        fprintf(stderr, "ftdi_model: baud rate %s: not 300, 1200 or 9600\n", rate);
        return 2;
    }
    int fd = open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        die(device);
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        die("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL;
    cfsetospeed(&tio, speed);
    cfsetispeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        die("tcsetattr");
    for (const char* c = text; *c; c++) {
        if (write(fd, c, 1) != 1 || tcdrain(fd) != 0)
            die(device);
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "--drain") == 0)
        return drain_each(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "--take") == 0) {
        take_limit = strtol(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || take_limit < -1) {
        fprintf(stderr,
                "usage: ftdi_model [--take COUNT] LOG | ftdi_model --drain DEVICE BAUD TEXT\n");
        return 2;
    }
    // Signals only through the signalfd, in every thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0)
        die("signalfd");

    events.reserve(1 << 16);
    make_gadget();
    int ep0 = open_function();
    int ep_in = open((std::string(FFS_DIR) + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    int ep_out = open((std::string(FFS_DIR) + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (ep_in < 0 || ep_out < 0)
        die("cannot open the bulk endpoints");
    std::thread(read_bytes, ep_out).detach();
    std::thread(send_status, ep_in).detach();
    bind_gadget();

    for (;;) {
        pollfd fds[2] = {{ep0, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("poll");
        }
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        usb_functionfs_event batch[4];
        ssize_t n = read(ep0, batch, sizeof batch);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            die("cannot read ep0");
        }
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof batch[0]; i++) {
            if (batch[i].type == FUNCTIONFS_SETUP)
                answer_setup(ep0, batch[i].u.setup);
        }
    }

    std::string text = log_text();
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(argv[1]);
    close(fd);
    return 0;
}
