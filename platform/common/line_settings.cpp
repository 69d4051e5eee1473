#include "platform/common/line_settings.hpp"

LineSettings bios_line_settings(uint8_t params)
{
    constexpr uint32_t RATES[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    LineSettings s;
    s.bits_per_second = RATES[params >> 5];
    s.data_bits = static_cast<uint8_t>(5 + (params & 0x03));
    s.parity = !(params & 0x08) ? Parity::NONE : (params & 0x10) ? Parity::EVEN : Parity::ODD;
    s.two_stop_bits = (params & 0x04) != 0;
    return s;
}

int64_t character_time_ns(const LineSettings& settings)
{
    const int64_t bits = 1 + settings.data_bits + (settings.parity != Parity::NONE ? 1 : 0) +
                         (settings.two_stop_bits ? 2 : 1);
    const int64_t rate = settings.bits_per_second > 0 ? settings.bits_per_second : 1;
    return (bits * 1'000'000'000 + rate - 1) / rate;
}
