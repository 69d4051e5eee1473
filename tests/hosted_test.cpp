// The rules the Linux and Windows platforms share: the line settings of a
// BIOS parameter byte, the character time, and the capture's blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/capture.hpp"
#include "platform/hosted/line_rules.hpp"

namespace {

TEST(LineRules, BiosParameterByteAndItsCharacterTime)
{
    struct Row {
        uint8_t params;
        uint32_t rate;
        uint8_t data_bits;
        Parity parity;
        bool two_stop_bits;
        int64_t ns;
    };
    const Row rows[] = {
        {0xF3, 9600, 8, Parity::NONE, false, 1041667}, // the programs' own: 10 bits
        {0x1F, 110, 8, Parity::EVEN, true, 109090910}, // 12 bits at the slowest rate
        {0x4A, 300, 7, Parity::ODD, false, 33333334},  // 10 bits
        {0xB4, 2400, 5, Parity::NONE, true, 3333334},  // 1.5 stop bits counted as 2
        {0xD0, 4800, 5, Parity::NONE, false, 1458334}, // parity bits 10: none
    };
    for (const Row& r : rows) {
        const LineSettings s = bios_line_settings(r.params);
        EXPECT_EQ(s.bits_per_second, r.rate) << std::hex << int{r.params};
        EXPECT_EQ(s.data_bits, r.data_bits) << std::hex << int{r.params};
        EXPECT_EQ(s.parity, r.parity) << std::hex << int{r.params};
        EXPECT_EQ(s.two_stop_bits, r.two_stop_bits) << std::hex << int{r.params};
        EXPECT_EQ(character_time_ns(s), r.ns) << std::hex << int{r.params};
    }
}

std::vector<std::string> writes;

void record_write(const char* bytes, size_t size)
{
    writes.emplace_back(bytes, size);
}

TEST(CaptureBuffer, SendsFullBlocksInOrderAndTheRestOnFlush)
{
    writes.clear();
    Capture capture(record_write);
    std::string sent;
    for (int i = 0; i < 4096 + 10; ++i) {
        sent += static_cast<char>(i * 7);
        capture.put(sent.back());
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], sent.substr(0, 4096));
    capture.flush();
    capture.flush(); // nothing left: no second write
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], sent.substr(4096));
}

// A signal whose handler writes out what the capture keeps and ends the run,
// landing as a block begins to go out: held back while the capture holds
// signals, it must find the block either still kept or written whole.
struct Signal {
    Capture* capture = nullptr;
    bool held = false, pending = false, ended = false;

    void land()
    {
        if (held) {
            pending = true;
            return;
        }
        capture->flush_with(record_write);
        ended = true;
    }
} signal;

void write_block(const char* bytes, size_t size)
{
    signal.land();
    if (!signal.ended)
        record_write(bytes, size);
}

TEST(CaptureBuffer, SignalAsABlockGoesOutLosesNothing)
{
    writes.clear();
    Capture capture(
        write_block, [] { signal.held = true; },
        [] {
            signal.held = false;
            if (signal.pending)
                signal.capture->flush_with(record_write);
        });
    signal = {&capture};
    for (char c : std::string("14,433 bytes"))
        capture.put(c);
    capture.flush();
    EXPECT_EQ(writes, std::vector<std::string>{"14,433 bytes"});
}

} // namespace
