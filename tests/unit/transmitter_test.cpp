// On the simulation with loadusr1's settings: port 1, pacing 592.
#include <gtest/gtest.h>

#include "core/transmitter.hpp"
#include "sim_run.hpp"

namespace {

using sim::Call;

struct Access {
    Call call;
    uint16_t address;
    uint16_t value;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a)
{
    return out << "{call " << static_cast<int>(a.call) << ", " << std::hex << a.address << ", "
               << a.value << "}";
}

std::vector<Access> accesses()
{
    std::vector<Access> out;
    for (const sim::Event& e : sim::log())
        out.push_back({e.call, e.address, e.value});
    return out;
}

const Access PACING{Call::PAUSE, 0, 592};

Access status(uint8_t value)
{
    return {Call::READ_LSR, 0x3FD, value};
}

Access write(uint8_t value)
{
    return {Call::WRITE_THR, 0x3F8, value};
}

TEST(Transmitter, WaitsForHoldingAndShiftRegisterEmpty)
{
    const uint8_t busy[] = {0x00, 0x20, 0x40, 0x9F};
    const uint8_t idle[] = {0x60, 0x61, 0xFF};
    for (uint8_t stop : idle) {
        sim::reset();
        std::vector<uint8_t> script(std::begin(busy), std::end(busy));
        script.push_back(stop);
        sim::script_line_status(script);
        cur_char = 0xA5;
        send_byte();
        std::vector<Access> expected;
        for (uint8_t s : script)
            expected.push_back(status(s));
        expected.push_back(PACING);
        expected.push_back(write(0xA5));
        EXPECT_EQ(accesses(), expected) << "stops at " << int{stop};
    }
}

TEST(Transmitter, PausesBeforeEveryByteAndSendsItUnchanged)
{
    sim::reset();
    std::vector<Access> expected;
    for (uint8_t value : {0x00, 0x0D, 0x0A, 0x1A, 0xA5, 0xFF}) {
        cur_char = value;
        send_byte();
        EXPECT_EQ(cur_char, value);
        expected.insert(expected.end(), {status(0x60), PACING, write(value)});
    }
    EXPECT_EQ(accesses(), expected);
}

TEST(Transmitter, LeadInIsTenPacedNuls)
{
    sim::reset();
    cur_char = 0x55;
    send_lead_in();
    std::vector<Access> expected;
    for (int i = 0; i < 10; ++i)
        expected.insert(expected.end(), {status(0x60), PACING, write(0x00)});
    EXPECT_EQ(accesses(), expected);
    EXPECT_EQ(cur_char, 0x00);
}

TEST(Transmitter, WaitUntilSentWaitsForIdleAndSendsNothing)
{
    sim::reset();
    sim::script_line_status({0x00, 0x20});
    wait_until_sent();
    EXPECT_EQ(accesses(),
              (std::vector<Access>{status(0x00), status(0x20), status(0x60), {Call::PAUSE, 0, 0}}));
}

TEST(Transmitter, InitSerialSetsTheLineAndSettles)
{
    sim::reset();
    init_serial();
    EXPECT_EQ(accesses(),
              (std::vector<Access>{{Call::INIT_PORT, 0x3F8, 0xF3}, {Call::PAUSE, 0, 4096}}));
    EXPECT_EQ(sim::log()[0].bios_port, 0);
}

} // namespace
