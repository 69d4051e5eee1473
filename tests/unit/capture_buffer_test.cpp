// The capture's blocks, as the Linux and Windows platforms share them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/capture.hpp"

namespace {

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
