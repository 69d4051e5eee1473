// Fuzzes linemon's reader of logic analysers' captures: the value change
// dump's reader, the UART that takes bytes from its levels, the timing
// report and the picture, behind two choice characters:
//   1st: XOR '0', bit 0 inverted levels, bit 1 the channel "D1" (else the
//        only one), bit 2 a pause of 0.592 ms (else none), bit 3 a picture;
//   2nd: XOR '0', bits 6-0 cap the bytes per feed (0: all at once).
// Checked on every input: the reader says the same however the text is cut
// up, a report line for every early byte and framing error counted, and the
// picture, when drawn, is one SVG document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder.hpp"
#include "plot.hpp"
#include "timing.hpp"
#include "uart.hpp"
#include "vcd.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& report = "")
{
    fprintf(stderr, "capture_fuzz: %s\n%s", what, report.c_str());
    abort();
}

std::string read_capture(const uint8_t* data, size_t size, unsigned mode, size_t cap)
{
    Decoder decoder([](const ReceivedFile&, size_t) {});
    Timing timing((mode & 4) ? 592'000'000'000 : 0, "loadusr1",
                  {"temp1.s19", "vectors.s19", "temp2.s19"}, (mode & 8) != 0);
    int64_t start = 0;
    bool any = false;
    UartReceiver uart((mode & 1) != 0, [&](const LineByte& b) {
        decoder.feed(&b.value, 1);
        timing.byte(b, start, decoder.last_place());
    });
    VcdReader reader((mode & 2) ? "D1" : "", [&](int64_t t, bool high) {
        if (!any)
            start = t;
        any = true;
        uart.level(t, high);
    });
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        size_t n = cap == 0 || size - at < cap ? size - at : cap;
        reader.feed(text + at, n);
        at += n;
    }
    reader.finish();
    if (!reader.error().empty())
        return "error: " + reader.error() + "\n";
    uart.end(reader.last_fs());
    decoder.finish();
    timing.set_capture(reader.channel(), 1e6, uart.started_inside(), uart.ended_inside());
    std::string out = timing.text() + timing.json() + "\n";
    size_t listed = 0;
    for (size_t at = out.find(" s: "); at != std::string::npos; at = out.find(" s: ", at + 1))
        ++listed;
    // Below a thousand, "... and N more" has no digit groups.
    for (size_t at = out.find("  ... and "); at != std::string::npos;
         at = out.find("  ... and ", at + 1))
        listed += static_cast<size_t>(strtoull(out.c_str() + at + 10, nullptr, 10));
    if (timing.problem_count() < 1000 && listed != timing.problem_count())
        fail("early bytes and framing errors counted and listed differ", out);
    if (mode & 8) {
        const std::string svg = gap_plot(timing, "fuzz <&>");
        if (svg.rfind("<?xml", 0) != 0 || svg.find("</svg>\n") != svg.size() - 7)
            fail("the picture is not one SVG document", svg);
        if (timing.points().size() != decoder.offset())
            fail("a point for each byte: the counts differ", out);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned mode = (data[0] ^ '0') & 0x0F;
    const size_t cap = (data[1] ^ '0') & 0x7F;
    const std::string whole = read_capture(data + 2, size - 2, mode, 0);
    if (cap != 0 && read_capture(data + 2, size - 2, mode, cap) != whole)
        fail("the capture reads otherwise when cut up", whole);
    return 0;
}
