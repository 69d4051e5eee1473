// Fuzzes a whole download on the simulation platform. The input is the
// content of one file of the download list, behind two choice characters:
//   1st: XOR '0', bits 1-0 pick the slot that gets the content (modulo the
//        number of slots), bits 5-2 say which other slots' files are missing;
//   2nd: XOR '0', bits 6-0 cap the bytes per read (0: whole blocks), bit 7
//        makes the read after the content's last byte fail.
// So "00" puts the content in the first slot with every other file there.
// The other files hold one known record each. Checked on every input: the
// run ends within a number of platform calls linear in the input, the line
// decodes in step by the data length, slot after slot, each slot ending in
// exactly one end marker, the known files arrive whole, and the console
// holds exactly the lines the run must print.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/download.hpp"
#include "platform/sim/sim.hpp"

using namespace std::string_literals;

namespace {

struct Slot {
    const char* name;
    std::string text;   // when the fuzzer's content does not go here
    std::string frames; // what that text gives
    const char* report; // report line, or nullptr
    const char* missing_message;
};

const Slot ALL_SLOTS[] = {
    {"buffalo.s19", "S1040B00AA46\r\n", "\xA5\x0B\x00\x01\xAA"s, nullptr,
     "buffalo.s19 not in directory...\r\n"},
    {"temp1.s19", "S1051000AABB00\r\n", "\xA5\x10\x00\x02\xAA\xBB"s, "temp1.s19 sent...\r\n",
     nullptr},
    {"vectors.s19", "S105FFFE8000FD\r\n", "\xA5\xFF\xFE\x02\x80\x00"s, "vectors.s19 sent...\r\n",
     nullptr},
    {"temp2.s19", "S1042000CC00\n", "\xA5\x20\x00\x01\xCC"s, "temp2.s19 sent...\r\n", nullptr},
};
// Report order, not send order.
const size_t REPORT_ORDER[] = {2, 1, 3};

const std::string LEAD_IN(10, '\0');

// Calls the core may make beyond four per byte of the file: init, and for
// each slot its open and close, its lead-in, a frame filled out after the
// end (at most 259 bytes), its end marker and a console line.
constexpr size_t CALLS_PER_BYTE = 4;
constexpr size_t CALLS_BESIDES = 4096;

[[noreturn]] void fail(const char* what, size_t slot = 0)
{
    fprintf(stderr, "download_fuzz: %s (slot %zu)\n", what, slot);
    abort();
}

// Walks the line in step by the data length: every slot is its lead-in,
// whole frames, then its end marker; nothing follows the last. Gives the
// frames of each slot and how many there were.
struct Decoded {
    std::string frames;
    size_t count = 0;
};

std::vector<Decoded> decode(const std::string& line, size_t slots)
{
    std::vector<Decoded> decoded(slots);
    size_t pos = 0;
    for (size_t s = 0; s < slots; ++s) {
        if (line.compare(pos, LEAD_IN.size(), LEAD_IN) != 0)
            fail("slot does not begin with a whole lead-in", s);
        pos += LEAD_IN.size();
        const char marker = s + 1 == slots ? 'Z' : 'P';
        for (;;) {
            if (pos >= line.size())
                fail("line ends before the slot's end marker", s);
            if (line[pos] == marker) {
                ++pos;
                break;
            }
            if (static_cast<uint8_t>(line[pos]) != 0xA5)
                fail("neither a frame nor the end marker", s);
            if (pos + 4 > line.size())
                fail("frame header cut short", s);
            size_t size = 4 + static_cast<uint8_t>(line[pos + 3]);
            if (pos + size > line.size())
                fail("frame data cut short", s);
            decoded[s].frames.append(line, pos, size);
            ++decoded[s].count;
            pos += size;
        }
    }
    if (pos != line.size())
        fail("bytes after the last end marker");
    return decoded;
}

size_t count_record_starts(const std::string& text)
{
    size_t n = 0;
    for (size_t i = text.find("S1"); i != std::string::npos; i = text.find("S1", i + 2))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;
    const unsigned choice = data[0] ^ '0';
    const unsigned reads = data[1] ^ '0';
    const std::string content(reinterpret_cast<const char*>(data + 2), size - 2);

    const Slot* slots = WITH_LEAD_FILE ? ALL_SLOTS : ALL_SLOTS + 1;
    const size_t slot_count = WITH_LEAD_FILE ? 4 : 3;
    const size_t chosen = (choice & 3) % slot_count;
    const bool read_fails = reads & 0x80;

    sim::reset();
    sim::set_read_size(static_cast<uint16_t>((reads & 0x7F) ? reads & 0x7F : 0x7FFF));
    bool present[4] = {};
    for (size_t s = 0; s < slot_count; ++s) {
        present[s] = s == chosen || !((choice >> 2) & (1u << s));
        if (s == chosen) {
            sim::File file{content};
            if (read_fails)
                file.fail_after = static_cast<long>(content.size());
            sim::add_file(slots[s].name, file);
        } else if (present[s]) {
            sim::add_file(slots[s].name, slots[s].text);
        }
    }
    sim::limit_calls(CALLS_PER_BYTE * size + CALLS_BESIDES);

    download();

    if (sim::open_files() != 0)
        fail("a file was left open");
    std::vector<Decoded> decoded = decode(sim::line(), slot_count);
    for (size_t s = 0; s < slot_count; ++s) {
        if (s == chosen) {
            if (decoded[s].count > count_record_starts(content))
                fail("more frames than record starts", s);
        } else if (decoded[s].frames != (present[s] ? slots[s].frames : "")) {
            fail("known file not sent as it is", s);
        }
    }

    // A failed read is met only when no Ctrl-Z ends the file first, and then
    // the file loses its report line.
    const bool failed = read_fails && content.find('\x1A') == std::string::npos;
    std::string console;
    if (WITH_LEAD_FILE && !present[0])
        console += slots[0].missing_message;
    for (size_t index : REPORT_ORDER) {
        size_t s = WITH_LEAD_FILE ? index : index - 1;
        if (present[s] && !(s == chosen && failed))
            console += slots[s].report;
    }
    if (sim::console() != console)
        fail("console is not what the run must print");
    return 0;
}
