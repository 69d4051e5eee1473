// Model USB serial chips for the Linux guest: FunctionFS functions on
// dummy_hcd that the kernel's own drivers (ftdi_sio, ch341, cp210x, pl2303,
// cdc-acm) bind to. The wire is the same for all of them: it takes the speed
// and format the driver sets, holds each byte one character time from its
// arrival or the end of the byte before, whichever is later, and logs for
// each byte how long the wire was idle before it. Each chip (a file of its
// own) answers its driver's requests and reports its transmitter from that
// wire.
//
// Usage: usb_model CHIP [--take COUNT] [--serial TEXT] [--instance N] [--vcd PREFIX] LOG
//        usb_model --drain DEVICE BAUD TEXT
// The first builds the gadget in configfs (mounted on /sys/kernel/config),
// serves it and, on SIGTERM or SIGINT, writes its log to LOG and exits 0.
// The modules (configfs, udc-core, dummy_hcd, libcomposite, usb_f_fs, and
// the chip's driver) must be loaded. With --take, the model takes COUNT
// bytes from the host and then no more, as an adapter whose chip has hung:
// the driver's queue never empties. SIGUSR1 makes the model unbind its
// gadget once it has taken UNPLUG_AFTER more bytes, as if the cable were
// pulled mid-download. --serial gives the device a serial number string (a
// chip has none otherwise). --instance N (0 unless given) names the gadget,
// its function and its folder after N and binds it to dummy_hcd's
// controller N, so that two models (dummy_hcd num=2) are two adapters.
// --vcd also writes, for each open of the port that sent bytes, the levels
// the wire took as a logic analyser would have seen them on TX (idle high,
// at the model's clock, 1 ns a step) to PREFIX1.vcd, PREFIX2.vcd, ...
//
// The log, one event a line, in the order the model saw them:
//   open                 the driver opened the port
//   line 9600 8N1        the line settings took a new value
//   byte A5 idle 1118.2  a byte and the wire's idle time before it in µs,
//                        negative when it came while the one before was still
//                        on the wire; "-" for the first byte of all
//   ask 10               the driver asked the chip for data (the request)
//   unplug               the model unbound its gadget
//   end                  the model stopped
//
// The second is a check of the model: it sets DEVICE to BAUD (300, 1200 or
// 9600) 8N1 and writes TEXT a byte at a time, each after tcdrain, which a
// driver that can ask the chip ends on the chip's own word that its
// transmitter is empty: no byte may find the model's wire busy.
#include "usb_model.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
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
#include <unistd.h>
#include <vector>

#include "guest_clock.hpp"

const char PROGRAM_NAME[] = "usb_model";

namespace {

// The chips the model can be: a new one is a file and a line here.
const Chip* const CHIPS[] = {&FT232, &CH341, &CP2102, &PL2303, &ACM};

// The gadget, the function's instance name and its folder, of instance 0;
// another instance has its number after each.
std::string GADGET = "/sys/kernel/config/usb_gadget/usb_model";
std::string FFS_NAME = "usb_model";
std::string FFS_DIR = "/dev/usb_model";
std::string udc_name; // "" for the first controller
const char* serial_number = nullptr;
const char* vcd_prefix = nullptr;
constexpr unsigned int MAX_PACKET = 64; // bytes, bulk endpoints at full speed
constexpr long UNPLUG_AFTER = 100;      // bytes taken after SIGUSR1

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

enum class Kind { OPEN, LINE, BYTE, ASK, UNPLUG };

struct Event {
    Kind kind;
    uint8_t value;    // BYTE: the byte; ASK: the request
    bool first;       // BYTE: no byte came before it
    int64_t idle;     // BYTE: ns, arrival minus the end of the byte before
    int64_t end;      // BYTE: when its last stop bit has passed
    std::string line; // LINE: the settings, as "9600 8N1"
};

std::mutex lock; // guards the events, the settings and the wire below
std::vector<Event> events;

// What went onto the wire, for --vcd: when each byte's start bit began, at
// the settings then, and the open of the port it came in.
struct WireByte {
    int64_t start;
    LineSettings line;
    uint8_t value;
    unsigned int open;
};
std::vector<WireByte> wire_bytes;
unsigned int opens;

LineSettings line = {9600, 8, Parity::NONE, 2}; // the power-on state
bool any_byte;
int64_t wire_end; // when the last byte taken leaves the wire

int64_t char_ns()
{
    int64_t halves = 2 * (1 + line.data_bits + (line.parity != Parity::NONE)) + line.stop_halves;
    return halves * NS_PER_S / (2 * static_cast<int64_t>(std::max<uint32_t>(line.baud, 1)));
}

void log_line_settings()
{
    static const char PARITY[] = "NOEMS";
    char text[40];
    snprintf(text, sizeof text, "%" PRIu32 " %u%c%s", line.baud, line.data_bits,
             PARITY[static_cast<int>(line.parity)],
             line.stop_halves == 2   ? "1"
             : line.stop_halves == 3 ? "1.5"
                                     : "2");
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->kind == Kind::LINE) {
            if (e->line == text)
                return;
            break;
        }
    }
    events.push_back({Kind::LINE, 0, false, 0, 0, text});
}

// A byte taken from the host: it goes onto the wire when it comes or when
// the byte before has left, whichever is later.
void take_byte(uint8_t value, int64_t arrival)
{
    int64_t idle = arrival - wire_end;
    if (vcd_prefix)
        wire_bytes.push_back({std::max(arrival, wire_end), line, value, opens});
    wire_end = std::max(arrival, wire_end) + char_ns();
    events.push_back({Kind::BYTE, value, !any_byte, idle, wire_end, {}});
    any_byte = true;
}

} // namespace

LineSettings wire_line()
{
    std::lock_guard<std::mutex> hold(lock);
    return line;
}

void wire_set_line(const LineSettings& settings)
{
    std::lock_guard<std::mutex> hold(lock);
    line = settings;
    log_line_settings();
}

void wire_log_open()
{
    std::lock_guard<std::mutex> hold(lock);
    events.push_back({Kind::OPEN, 0, false, 0, 0, {}});
    ++opens;
}

unsigned int wire_queued()
{
    std::lock_guard<std::mutex> hold(lock);
    int64_t t = now_ns();
    unsigned int count = 0;
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->kind != Kind::BYTE)
            continue;
        if (e->end <= t)
            break;
        count++;
    }
    return count;
}

LineSettings from_line_coding(const uint8_t coding[7])
{
    static const Parity PARITY[] = {Parity::NONE, Parity::ODD, Parity::EVEN, Parity::MARK,
                                    Parity::SPACE};
    LineSettings s;
    s.baud = coding[0] | coding[1] << 8 | coding[2] << 16 | static_cast<uint32_t>(coding[3]) << 24;
    s.stop_halves = 2 + std::min<unsigned int>(coding[4], 2);
    s.parity = PARITY[std::min<unsigned int>(coding[5], 4)];
    s.data_bits = coding[6];
    return s;
}

void to_line_coding(const LineSettings& s, uint8_t coding[7])
{
    for (int i = 0; i < 4; i++)
        coding[i] = static_cast<uint8_t>(s.baud >> (8 * i));
    coding[4] = static_cast<uint8_t>(s.stop_halves - 2);
    coding[5] = static_cast<uint8_t>(s.parity);
    coding[6] = static_cast<uint8_t>(s.data_bits);
}

// A chip runs beside the host, not after it. On the guest's one CPU the
// reader, of the highest priority, runs the moment a transfer completes:
// - before the sender can see its queue empty, so every byte is timed before
//   the sender can act on it, and delays in the guest can only lengthen the
//   idle times measured for a sender that waits, never shorten them;
// - before any status is worked out (in a chip's own packets, of lower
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

namespace {

// ---- the gadget -----------------------------------------------------------

void put(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// One speed's descriptors; endpoint n (1, 2, ... across all interfaces) is
// the file epn.
unsigned int put_descriptors(std::vector<uint8_t>& out, const Chip& chip, bool high_speed)
{
    unsigned int count = 0, number = 0;
    for (unsigned int i = 0; i < chip.interface_count; i++) {
        const InterfaceSpec& wanted = chip.interfaces[i];
        usb_interface_descriptor intf{};
        intf.bLength = USB_DT_INTERFACE_SIZE;
        intf.bDescriptorType = USB_DT_INTERFACE;
        intf.bInterfaceNumber = static_cast<uint8_t>(i);
        intf.bNumEndpoints = wanted.endpoint_count;
        intf.bInterfaceClass = wanted.interface_class;
        intf.bInterfaceSubClass = wanted.subclass;
        intf.bInterfaceProtocol = wanted.protocol;
        intf.iInterface = 1;
        put(out, &intf, sizeof intf);
        count++;
        for (unsigned int k = 0; k < wanted.endpoint_count; k++) {
            const EndpointSpec& ep = wanted.endpoints[k];
            bool bulk = ep.type == USB_ENDPOINT_XFER_BULK;
            usb_endpoint_descriptor_no_audio e{};
            e.bLength = USB_DT_ENDPOINT_SIZE;
            e.bDescriptorType = USB_DT_ENDPOINT;
            e.bEndpointAddress = static_cast<uint8_t>(++number | ep.direction);
            e.bmAttributes = ep.type;
            e.wMaxPacketSize = htole16(bulk ? (high_speed ? 512 : MAX_PACKET) : 16);
            e.bInterval = bulk ? 0 : (high_speed ? 4 : 1);
            put(out, &e, sizeof e);
            count++;
        }
    }
    return count;
}

unsigned int endpoint_count(const Chip& chip)
{
    unsigned int n = 0;
    for (unsigned int i = 0; i < chip.interface_count; i++)
        n += chip.interfaces[i].endpoint_count;
    return n;
}

// Descriptors and strings on ep0; the endpoint files exist after that.
int open_function(const Chip& chip)
{
    int ep0 = open((std::string(FFS_DIR) + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0)
        die("cannot open ep0");
    std::vector<uint8_t> fs, hs;
    uint32_t counts[2] = {htole32(put_descriptors(fs, chip, false)),
                          htole32(put_descriptors(hs, chip, true))};
    usb_functionfs_descs_head_v2 head{};
    head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    head.length = htole32(sizeof head + sizeof counts + fs.size() + hs.size());
    head.flags =
        htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    std::vector<uint8_t> d;
    put(d, &head, sizeof head);
    put(d, counts, sizeof counts);
    d.insert(d.end(), fs.begin(), fs.end());
    d.insert(d.end(), hs.begin(), hs.end());
    if (write(ep0, d.data(), d.size()) != static_cast<ssize_t>(d.size()))
        die("cannot write descriptors");
    usb_functionfs_strings_head strings{};
    std::string text = chip.product_name;
    strings.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.length = htole32(sizeof strings + 2 + text.size() + 1);
    strings.str_count = htole32(1);
    strings.lang_count = htole32(1);
    std::vector<uint8_t> s;
    put(s, &strings, sizeof strings);
    uint16_t lang = htole16(0x0409);
    put(s, &lang, sizeof lang);
    put(s, text.c_str(), text.size() + 1);
    if (write(ep0, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
        die("cannot write strings");
    return ep0;
}

std::string hex4(uint16_t value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

void make_gadget(const Chip& chip)
{
    if (mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0 && errno != EBUSY)
        die("cannot mount configfs");
    const std::string g = GADGET;
    make_dir(g);
    write_text(g + "/idVendor", hex4(chip.vendor));
    write_text(g + "/idProduct", hex4(chip.product));
    write_text(g + "/bcdDevice", hex4(chip.device));
    write_text(g + "/bcdUSB", "0x0200");
    make_dir(g + "/strings/0x409");
    write_text(g + "/strings/0x409/manufacturer", chip.manufacturer);
    write_text(g + "/strings/0x409/product", chip.product_name);
    if (serial_number)
        write_text(g + "/strings/0x409/serialnumber", serial_number);
    make_dir(g + "/configs/c.1");
    write_text(g + "/configs/c.1/MaxPower", "90");
    std::string function = g + "/functions/ffs." + FFS_NAME;
    make_dir(function);
    if (symlink(function.c_str(), (g + "/configs/c.1/ffs." + FFS_NAME).c_str()) != 0 &&
        errno != EEXIST)
        die("cannot link the function");
    make_dir(FFS_DIR);
    if (mount(FFS_NAME.c_str(), FFS_DIR.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY)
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
        if (e->d_name[0] != '.' && (udc_name.empty() || udc_name == e->d_name)) {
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

// Bytes from the host, one packet at a time, up to take_limit of them; the
// gadget is unbound once unplug_at have been taken.
long take_limit = -1; // no limit
std::atomic<long> unplug_at{-1};
std::atomic<long> taken{0};

void read_bytes(int ep)
{
    set_priority(READER_PRIORITY);
    uint8_t packet[MAX_PACKET];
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
        {
            std::lock_guard<std::mutex> hold(lock);
            for (ssize_t i = 0; i < n; i++)
                take_byte(packet[i], t);
        }
        taken += n;
        long at = unplug_at;
        if (at >= 0 && taken >= at) {
            unplug_at = -1;
            {
                std::lock_guard<std::mutex> hold(lock);
                events.push_back({Kind::UNPLUG, 0, false, 0, 0, {}});
            }
            write_text(std::string(GADGET) + "/UDC", "\n");
        }
    }
}

// One control request. Data stages to the host are written, those from it
// read; the opposite direction stalls the request.
void answer_setup(const Chip& chip, int ep0, const usb_ctrlrequest& raw)
{
    Setup setup;
    setup.type = raw.bRequestType & USB_TYPE_MASK;
    setup.recipient = raw.bRequestType & USB_RECIP_MASK;
    setup.request = raw.bRequest;
    setup.value = le16toh(raw.wValue);
    setup.index = le16toh(raw.wIndex);
    setup.length = le16toh(raw.wLength);
    if (raw.bRequestType & USB_DIR_IN) {
        {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back({Kind::ASK, setup.request, false, 0, 0, {}});
        }
        uint8_t reply[MAX_REPLY] = {};
        int size = chip.answer(setup, reply);
        if (size < 0) {
            (void)!read(ep0, nullptr, 0);
            return;
        }
        if (write(ep0, reply, std::min<size_t>(size, setup.length)) < 0)
            fprintf(stderr, "usb_model: request 0x%02X: %s\n", setup.request, strerror(errno));
        return;
    }
    std::vector<uint8_t> data(setup.length + 1);
    if (read(ep0, data.data(), setup.length) < 0) {
        fprintf(stderr, "usb_model: request 0x%02X: %s\n", setup.request, strerror(errno));
        return;
    }
    if (!chip.take(setup, data.data()))
        fprintf(stderr, "usb_model: %s: request 0x%02X value 0x%04X not known\n", chip.name,
                setup.request, setup.value);
}

std::string log_text()
{
    std::lock_guard<std::mutex> hold(lock);
    std::string text;
    char line_text[64];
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
                snprintf(line_text, sizeof line_text, "byte %02X idle -\n", e.value);
            else
                snprintf(line_text, sizeof line_text, "byte %02X idle %.1f\n", e.value,
                         e.idle / 1000.0);
            text += line_text;
            break;
        case Kind::ASK:
            snprintf(line_text, sizeof line_text, "ask %02X\n", e.value);
            text += line_text;
            break;
        case Kind::UNPLUG:
            text += "unplug\n";
            break;
        }
    }
    return text + "end\n";
}

// The levels of TX for the bytes of one open: start bit low, the data bits
// from the lowest, the parity bit, the stop bits high; a millisecond of idle
// line before the first and after the last. Times count from the start of
// that idle line, as an analyser's capture does from its start.
std::string vcd_text(const std::vector<WireByte>& sent)
{
    std::string text = "$comment usb_model: the levels it put on TX $end\n"
                       "$timescale 1 ns $end\n$scope module usb_model $end\n"
                       "$var wire 1 ! TX $end\n$upscope $end\n$enddefinitions $end\n";
    constexpr int64_t IDLE = 1000000;
    const int64_t zero = sent.front().start - IDLE;
    char change[48];
    int level = 1;
    text += "#0\n1!\n";
    int64_t end = 0;
    for (const WireByte& b : sent) {
        const LineSettings& s = b.line;
        std::vector<int> bits = {0};
        int ones = 0;
        for (unsigned int k = 0; k < s.data_bits; k++) {
            bits.push_back(b.value >> k & 1);
            ones += bits.back();
        }
        if (s.parity == Parity::ODD || s.parity == Parity::EVEN)
            bits.push_back((ones % 2 == 1) == (s.parity == Parity::EVEN));
        else if (s.parity != Parity::NONE)
            bits.push_back(s.parity == Parity::MARK);
        bits.push_back(1);
        const int64_t baud = std::max<uint32_t>(s.baud, 1);
        for (size_t k = 0; k < bits.size(); k++) {
            if (bits[k] == level)
                continue;
            level = bits[k];
            snprintf(change, sizeof change, "#%" PRId64 "\n%d!\n",
                     b.start - zero + static_cast<int64_t>(k) * NS_PER_S / baud, level);
            text += change;
        }
        const int64_t halves = 2 * static_cast<int64_t>(bits.size() - 1) + s.stop_halves;
        end = b.start - zero + halves * NS_PER_S / (2 * baud);
    }
    snprintf(change, sizeof change, "#%" PRId64 "\n", end + IDLE);
    return text + change;
}

void write_vcds(const std::string& prefix)
{
    std::lock_guard<std::mutex> hold(lock);
    unsigned int number = 0;
    for (size_t first = 0; first < wire_bytes.size();) {
        size_t last = first;
        while (last < wire_bytes.size() && wire_bytes[last].open == wire_bytes[first].open)
            last++;
        std::vector<WireByte> sent(wire_bytes.begin() + first, wire_bytes.begin() + last);
        std::string text = vcd_text(sent);
        std::string path = prefix + std::to_string(++number) + ".vcd";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            die(path.c_str());
        close(fd);
        first = last;
    }
}

int drain_each(const char* device, const char* rate, const char* text)
{
    speed_t speed = strcmp(rate, "300") == 0    ? B300
                    : strcmp(rate, "1200") == 0 ? B1200
                    : strcmp(rate, "9600") == 0 ? B9600
                                                : B0;
    if (speed == B0) {
        fprintf(stderr, "usb_model: baud rate %s: not 300, 1200 or 9600\n", rate);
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

int usage()
{
    fprintf(stderr, "usage: usb_model CHIP [--take COUNT] [--serial TEXT] [--instance N] "
                    "[--vcd PREFIX] LOG | "
                    "usb_model --drain DEVICE BAUD TEXT\nchips:");
    for (const Chip* c : CHIPS)
        fprintf(stderr, " %s", c->name);
    fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "--drain") == 0)
        return drain_each(argv[2], argv[3], argv[4]);
    if (argc < 3)
        return usage();
    const Chip* chip = nullptr;
    for (const Chip* c : CHIPS) {
        if (strcmp(c->name, argv[1]) == 0)
            chip = c;
    }
    argv++;
    argc--;
    for (; argc >= 4 && argv[1][0] == '-'; argv += 2, argc -= 2) {
        if (strcmp(argv[1], "--take") == 0) {
            take_limit = strtol(argv[2], nullptr, 10);
        } else if (strcmp(argv[1], "--vcd") == 0) {
            vcd_prefix = argv[2];
        } else if (strcmp(argv[1], "--serial") == 0) {
            serial_number = argv[2];
        } else if (strcmp(argv[1], "--instance") == 0) {
            udc_name = std::string("dummy_udc.") + argv[2];
            if (strcmp(argv[2], "0") != 0) {
                GADGET += argv[2];
                FFS_NAME += argv[2];
                FFS_DIR += argv[2];
            }
        } else {
            return usage();
        }
    }
    if (!chip || argc != 2 || take_limit < -1)
        return usage();
    // Signals only through the signalfd, in every thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0)
        die("signalfd");

    events.reserve(1 << 16);
    wire_bytes.reserve(1 << 16);
    make_gadget(*chip);
    int ep0 = open_function(*chip);
    unsigned int count = endpoint_count(*chip);
    std::vector<int> endpoints(count);
    int data_out = -1;
    for (unsigned int i = 0, n = 0; i < chip->interface_count; i++) {
        for (unsigned int k = 0; k < chip->interfaces[i].endpoint_count; k++, n++) {
            std::string path = std::string(FFS_DIR) + "/ep" + std::to_string(n + 1);
            endpoints[n] = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (endpoints[n] < 0)
                die(path.c_str());
            const EndpointSpec& ep = chip->interfaces[i].endpoints[k];
            if (ep.direction == USB_DIR_OUT && ep.type == USB_ENDPOINT_XFER_BULK)
                data_out = endpoints[n];
        }
    }
    if (data_out < 0) {
        errno = EINVAL;
        die("the chip has no bulk OUT endpoint");
    }
    std::thread(read_bytes, data_out).detach();
    if (chip->start)
        chip->start(endpoints.data());
    bind_gadget();

    for (;;) {
        pollfd fds[2] = {{ep0, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("poll");
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(signals, &info, sizeof info) == sizeof info && info.ssi_signo == SIGUSR1) {
                unplug_at = taken + UNPLUG_AFTER;
                continue;
            }
            break;
        }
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
                answer_setup(*chip, ep0, batch[i].u.setup);
        }
    }

    if (vcd_prefix)
        write_vcds(vcd_prefix);
    std::string text = log_text();
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(argv[1]);
    close(fd);
    return 0;
}
