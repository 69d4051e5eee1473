// The waits each kind of terminal driver gets, on a pseudo-terminal of the
// test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <pty.h>
#include <unistd.h>

#include "platform/posix/clock.hpp"
#include "platform/posix/line_kind.hpp"

namespace {

class Waits : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        cfmakeraw(&t);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        ASSERT_TRUE(start_transmitter(line, slave));
    }
    void TearDown() override
    {
        close(slave);
        if (master >= 0)
            close(master);
    }
    int master = -1, slave = -1;
    Transmitter line;
};

// What the line does before a pause of none: knows when, then waits.
static WaitResult wait_until_sent(const Transmitter& line)
{
    int64_t free_ns;
    const WaitResult result = wait_until_known(line, free_ns);
    if (result == WaitResult::SENT)
        wait_until(free_ns);
    return result;
}

// A pty may be a bridge to a real UART: each byte gets its character time
// from the write, at the pty's own settings.
TEST_F(Waits, PseudoTerminalWaitsOneCharacterTimeAfterTheWrite)
{
    EXPECT_EQ(line.kind, LineKind::PSEUDO);
    EXPECT_EQ(line.character_ns, 1041667);
    ASSERT_EQ(write(slave, "x", 1), 1);
    note_written(line);
    const int64_t written = line.written_ns;
    // The pause that follows counts from there.
    int64_t free_ns = 0;
    EXPECT_EQ(wait_until_known(line, free_ns), WaitResult::SENT);
    EXPECT_EQ(free_ns, written + line.character_ns);
    EXPECT_EQ(wait_until_sent(line), WaitResult::SENT);
    EXPECT_GE(now_ns() - written, line.character_ns);
}

// A pseudo-terminal's output queue is always empty: what is left is the
// character time, which must pass in full.
TEST_F(Waits, AdapterWaitsOneCharacterTimeOnceTheQueueIsEmpty)
{
    line.kind = LineKind::ADAPTER;
    ASSERT_EQ(write(slave, "x", 1), 1);
    note_written(line);
    int64_t start = now_ns();
    int64_t free_ns = 0;
    EXPECT_EQ(wait_until_known(line, free_ns), WaitResult::SENT);
    EXPECT_GE(free_ns, start + line.character_ns);
    EXPECT_EQ(wait_until_sent(line), WaitResult::SENT);
    EXPECT_GE(now_ns() - start, line.character_ns);
}

TEST_F(Waits, FailedRequestsAreReported)
{
    // A pseudo-terminal has no line status: the request fails.
    line.kind = LineKind::UART;
    errno = 0;
    EXPECT_EQ(wait_until_sent(line), WaitResult::STATUS_FAILED);
    EXPECT_EQ(errno, ENOTTY);
    // Hung up, as an unplugged adapter is: every request fails.
    close(master);
    master = -1;
    line.kind = LineKind::ADAPTER;
    EXPECT_EQ(wait_until_sent(line), WaitResult::QUEUE_FAILED);
    EXPECT_EQ(errno, EIO);
}

} // namespace
