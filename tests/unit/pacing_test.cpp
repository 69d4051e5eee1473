// The pacer's deadlines and margin, as the Linux and Windows platforms
// share them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/common/pacer.hpp"

namespace {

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
