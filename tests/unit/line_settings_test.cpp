// The line settings of a BIOS parameter byte and their character time, as
// the Linux and Windows platforms share them.
#include <gtest/gtest.h>

#include "platform/common/line_settings.hpp"

namespace {

TEST(LineSettings, BiosParameterByteAndItsCharacterTime)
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

} // namespace
