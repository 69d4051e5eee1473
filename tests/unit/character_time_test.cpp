// The character time the Linux platform takes from a line's settings.
#include <gtest/gtest.h>

#include "platform/posix/line_kind.hpp"

namespace {

TEST(CharacterTime, CountsStartDataParityAndStopBits)
{
    struct Row {
        speed_t speed;
        tcflag_t cflag;
        int64_t ns;
    };
    const Row rows[] = {
        {B9600, CS8, 1041667},                   // 10 bits
        {B9600, CS7 | PARENB, 1041667},          // 10 bits
        {B9600, CS8 | PARENB | CSTOPB, 1250000}, // 12 bits
        {B110, CS8 | CSTOPB, 100000000},         // 11 bits, the slowest BIOS rate
        {B300, CS5, 23333334},                   // 7 bits
        {B300, CS5 | CSTOPB, 26666667},          // 1.5 stop bits counted as 2
    };
    for (const Row& r : rows) {
        termios t{};
        t.c_cflag = r.cflag;
        cfsetospeed(&t, r.speed);
        EXPECT_EQ(character_ns(t), r.ns) << "cflag " << std::oct << r.cflag;
    }
}

} // namespace
