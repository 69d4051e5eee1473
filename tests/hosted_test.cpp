// The rules the Linux and Windows platforms share: the line settings of a
// BIOS parameter byte, the character time, the capture's blocks and the
// pacer's deadlines and margin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/capture.hpp"
#include "platform/common/line_rules.hpp"
#include "platform/common/pacer.hpp"
#include "platform/common/printable.hpp"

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

// A name from outside (a folder, a process) cannot move the cursor, set
// the window title or fake a line of its own.
TEST(Printable, EscapesWhatWouldDriveTheTerminal)
{
    const std::pair<std::string, std::string> rows[] = {
        {"/home/ann/my board", "/home/ann/my board"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"c1 \xC2\x9B here", "c1 \\xC2\\x9B here"}, // CSI as a C1 control
        {"\xC2\xA0 stays", "\xC2\xA0 stays"},       // U+00A0 is no control
        {"bad \xFF \xC3 \xC0\x80 \xED\xA0\x80", "bad \\xFF \\xC3 \\xC0\\x80 \\xED\\xA0\\x80"},
        {"back\\slash", "back\\\\slash"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
    };
    for (const auto& [text, want] : rows)
        EXPECT_EQ(printable(text), want) << want;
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

// A clock that moves one tick a reading, and a sleep that wakes as late as
// the test says; each sleep's wake time is kept.
int64_t ticks;
int64_t wake_late;
bool can_sleep;
std::vector<int64_t> wakes;

int64_t fake_now()
{
    return ticks++;
}

bool fake_sleep_until(int64_t wake)
{
    if (!can_sleep)
        return false;
    wakes.push_back(wake);
    ticks = wake + wake_late;
    return true;
}

class Pacing : public testing::Test {
  protected:
    void SetUp() override
    {
        ticks = 1000;
        wake_late = 0;
        can_sleep = true;
        wakes.clear();
    }
    // Waits; where it returned, which must be at the deadline or within a
    // few readings of it (a wake-up later than that aside).
    int64_t wait(int64_t deadline)
    {
        pacer.wait_until(deadline);
        EXPECT_GE(ticks - 1, deadline);
        return ticks - 1;
    }
    static constexpr int64_t SLACK = 50, MOST = 2000;
    Pacer pacer{{fake_now, fake_sleep_until}, SLACK, MOST};
};

// The character time and the pause are one deadline, from where the line is
// known to be free; a pause whose line has long been free counts from now.
TEST_F(Pacing, PauseCountsFromTheLineFreeOrFromNow)
{
    pacer.line_free_at(5000);
    pacer.pause(600);
    ASSERT_EQ(wakes.size(), 1u); // one sleep for both
    EXPECT_EQ(wakes[0], 5600 - SLACK);
    EXPECT_LE(ticks - 1, 5600 + 3);
    ticks = 9000;
    pacer.pause(600);
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_GE(wakes[1], 9600 - SLACK);
    EXPECT_LE(ticks - 1, 9600 + 3);
}

// The margin is how late the latest of the last 16 sleeps woke, plus the
// slack, at most MOST; a wait too short to sleep counts as one on time, and
// a late wake-up past the deadline ends the wait at once.
TEST_F(Pacing, MarginFollowsTheWakeUps)
{
    EXPECT_EQ(pacer.margin(), SLACK);
    wake_late = 300;
    EXPECT_LE(wait(ticks + 1000), 1000 + 1000 - SLACK + 300 + 2);
    EXPECT_EQ(pacer.margin(), 300 + SLACK);
    wake_late = 5000;
    wait(ticks + 10000);
    EXPECT_EQ(pacer.margin(), MOST);
    wake_late = 0;
    for (int i = 0; i < 15; ++i)
        wait(ticks + 10000);
    EXPECT_EQ(pacer.margin(), MOST); // the late one is still among the last 16
    wait(ticks + 10);                // too short to sleep
    EXPECT_EQ(pacer.margin(), SLACK);
    const size_t slept = wakes.size();
    wait(ticks + 10);
    EXPECT_EQ(wakes.size(), slept);
}

// Where the machine gives no sleep, the wait spins and notes nothing.
TEST_F(Pacing, WaitWithoutSleepSpinsToTheDeadline)
{
    can_sleep = false;
    wait(ticks + 1000);
    EXPECT_EQ(pacer.margin(), SLACK);
    EXPECT_TRUE(wakes.empty());
}

} // namespace
