// Built once per program, with that program's settings, as PROGRAM names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/download.hpp"
#include "sim_run.hpp"

namespace {

using sim::Call;

struct Settings {
    const char* program;
    uint16_t port_base;
    uint8_t bios_port;
    bool lead_file;
    uint16_t pacing;
};

constexpr Settings ALL_SETTINGS[] = {
    {"loadall1", 0x3F8, 0, true, 4096},
    {"loadall2", 0x2F8, 1, true, 4096},
    {"loadusr1", 0x3F8, 0, false, 592},
    {"loadusr2", 0x2F8, 1, false, 592},
};

const Settings& settings()
{
    return *std::find_if(std::begin(ALL_SETTINGS), std::end(ALL_SETTINGS),
                         [](const Settings& s) { return strcmp(s.program, PROGRAM) == 0; });
}

// One small file per name, each with its own address, so the line shows
// which file went where.
struct Fixture {
    const char* name;
    const char* text;
    const char* frames; // hex pairs
};

constexpr Fixture FILES[] = {
    {"buffalo.s19", "S0030000FC\r\nS1040B00AA46\r\nS9030000FC\r\n", "A5 0B 00 01 AA"},
    {"temp1.s19", "S1051000AABB00\r\n", "A5 10 00 02 AA BB"},
    {"vectors.s19", "S105FFFE8000FD\r\n", "A5 FF FE 02 80 00"},
    {"temp2.s19", "S1042000CC00\r\nS1042001DD00\r\n", "A5 20 00 01 CC A5 20 01 01 DD"},
};

const Fixture& fixture(const std::string& name)
{
    return *std::find_if(std::begin(FILES), std::end(FILES),
                         [&](const Fixture& f) { return name == f.name; });
}

// What a slot puts on the line: its lead-in, its frames when the file is
// there, its end marker in any case.
std::string slot(const std::string& name, bool present)
{
    std::string marker = name == "temp2.s19" ? "Z" : "P";
    return LEAD_IN + (present ? from_hex(fixture(name).frames) : "") + marker;
}

void run(const std::vector<std::string>& present)
{
    sim::reset();
    for (const std::string& name : present)
        sim::add_file(name, fixture(name).text);
    download();
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct DirectoryCase {
    const char* what;
    std::vector<std::string> present;
};

const DirectoryCase DIRECTORIES[] = {
    {"all", {"buffalo.s19", "temp1.s19", "vectors.s19", "temp2.s19"}},
    {"user files only", {"temp1.s19", "vectors.s19", "temp2.s19"}},
    {"lead file only", {"buffalo.s19"}},
    {"temp1 only", {"temp1.s19"}},
    {"temp2 missing", {"buffalo.s19", "temp1.s19", "vectors.s19"}},
    {"none", {}},
};

TEST(Download, LineAndConsoleForEachDirectory)
{
    for (const DirectoryCase& c : DIRECTORIES) {
        run(c.present);
        std::string line;
        if (settings().lead_file)
            line += slot("buffalo.s19", has(c.present, "buffalo.s19"));
        for (const char* name : {"temp1.s19", "vectors.s19", "temp2.s19"})
            line += slot(name, has(c.present, name));
        EXPECT_EQ(sim::line(), line) << c.what;

        std::string console;
        if (settings().lead_file && !has(c.present, "buffalo.s19"))
            console += "buffalo.s19 not in directory...\r\n";
        for (const char* name : {"vectors.s19", "temp1.s19", "temp2.s19"})
            if (has(c.present, name))
                console += std::string(name) + " sent...\r\n";
        EXPECT_EQ(sim::console(), console) << c.what;
        EXPECT_EQ(sim::open_files(), 0) << c.what;
    }
}

TEST(Download, OpensFilesOneAtATimeAfterTheLineIsSet)
{
    run({"buffalo.s19", "temp1.s19", "vectors.s19", "temp2.s19"});
    const auto& log = sim::log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].call, Call::INIT_PORT);
    EXPECT_EQ(log[1].call, Call::PAUSE);
    std::vector<std::string> opened;
    bool open = false;
    for (const sim::Event& e : log) {
        if (e.call == Call::OPEN) {
            EXPECT_FALSE(open) << e.name << " opened while another file is open";
            opened.push_back(e.name);
            open = true;
        } else if (e.call == Call::CLOSE) {
            open = false;
        }
    }
    std::vector<std::string> expected = {"temp1.s19", "vectors.s19", "temp2.s19"};
    if (settings().lead_file)
        expected.insert(expected.begin(), "buffalo.s19");
    EXPECT_EQ(opened, expected);
}

TEST(Download, TouchesOnlyItsOwnPort)
{
    run({"temp1.s19"});
    const Settings& s = settings();
    const sim::Event& final_wait =
        *std::find_if(sim::log().rbegin(), sim::log().rend(),
                      [](const sim::Event& e) { return e.call == Call::PAUSE; });
    size_t pauses_before_write = 0;
    for (const sim::Event& e : sim::log()) {
        switch (e.call) {
        case Call::INIT_PORT:
            EXPECT_EQ(e.bios_port, s.bios_port);
            EXPECT_EQ(e.address, s.port_base);
            EXPECT_EQ(e.value, 0xF3);
            break;
        case Call::READ_LSR:
            EXPECT_EQ(e.address, s.port_base + 5);
            break;
        case Call::WRITE_THR:
            EXPECT_EQ(e.address, s.port_base);
            EXPECT_EQ(pauses_before_write, 1u);
            pauses_before_write = 0;
            break;
        case Call::PAUSE:
            // The settling pause, and the final wait's pause of none.
            if (&e != &sim::log()[1] && &e != &final_wait) {
                EXPECT_EQ(e.value, s.pacing);
                ++pauses_before_write;
            }
            break;
        default:
            break;
        }
    }
}

// The report lines follow the last byte's leaving the line, waited for as
// every byte before it: the transmitter idle, then a pause of none.
TEST(Download, ReportsOnlyOnceTheLastByteHasLeft)
{
    run({"temp1.s19"});
    const size_t bytes = sim::line().size();
    sim::reset();
    sim::add_file("temp1.s19", fixture("temp1.s19").text);
    std::vector<uint8_t> script(bytes, 0x60);
    script.insert(script.end(), {0x00, 0x20});
    sim::script_line_status(script);
    download();
    const auto& log = sim::log();
    const auto last_byte = std::find_if(log.rbegin(), log.rend(), [](const sim::Event& e) {
                               return e.call == Call::WRITE_THR;
                           }).base();
    ASSERT_EQ(last_byte[-1].value, 'Z');
    ASSERT_GE(log.end() - last_byte, 5);
    EXPECT_EQ(last_byte[0].call, Call::READ_LSR);
    EXPECT_EQ(last_byte[0].value, 0x00);
    EXPECT_EQ(last_byte[1].value, 0x20);
    EXPECT_EQ(last_byte[2].value, 0x60);
    EXPECT_EQ(last_byte[3].call, Call::PAUSE);
    EXPECT_EQ(last_byte[3].value, 0);
    EXPECT_EQ(last_byte[4].call, Call::CONSOLE);
}

// Made only for the programs that have a lead file.
class MissingLeadFileIsToldAtOnce : public testing::Test {
    void TestBody() override;
};

[[maybe_unused]] const bool lead_file_tests =
    settings().lead_file &&
    testing::RegisterTest("Download", "MissingLeadFileIsToldAtOnce", nullptr, nullptr, __FILE__,
                          __LINE__,
                          []() -> testing::Test* { return new MissingLeadFileIsToldAtOnce; });

void MissingLeadFileIsToldAtOnce::TestBody()
{
    run({"temp1.s19"});
    const auto& log = sim::log();
    auto first = [&](auto pred) {
        return std::find_if(log.begin(), log.end(), pred) - log.begin();
    };
    auto message = first([](const sim::Event& e) { return e.call == Call::CONSOLE; });
    auto lead_in = first([](const sim::Event& e) { return e.call == Call::WRITE_THR; });
    auto temp1 = first([](const sim::Event& e) { return e.name == "temp1.s19"; });
    EXPECT_EQ(log[message].name, "buffalo.s19 not in directory...");
    EXPECT_LT(message, lead_in);
    EXPECT_LT(message, temp1);
}

// The platform has told why such a file did not open: it is sent as a
// missing one, with no report line, and not called missing.
TEST(Download, UnreadableFileIsSentAsMissingWithoutBeingCalledMissing)
{
    sim::reset();
    for (const Fixture& f : FILES) {
        sim::File file{f.text};
        file.readable =
            std::string(f.name) != "buffalo.s19" && std::string(f.name) != "vectors.s19";
        sim::add_file(f.name, file);
    }
    download();
    std::string line = settings().lead_file ? slot("buffalo.s19", false) : "";
    line += slot("temp1.s19", true) + slot("vectors.s19", false) + slot("temp2.s19", true);
    EXPECT_EQ(sim::line(), line);
    EXPECT_EQ(sim::console(), "temp1.s19 sent...\r\ntemp2.s19 sent...\r\n");
    EXPECT_EQ(sim::open_files(), 0);
}

TEST(Download, ReadFailureCostsTheReportLine)
{
    sim::reset();
    for (const Fixture& f : FILES)
        sim::add_file(f.name, f.text);
    sim::File broken{fixture("vectors.s19").text};
    broken.fail_after = 9; // in the data of its record
    sim::add_file("vectors.s19", broken);
    download();
    EXPECT_EQ(sim::console(), "temp1.s19 sent...\r\ntemp2.s19 sent...\r\n");
    std::string line = sim::line();
    std::string vectors = LEAD_IN + from_hex("A5 FF FE 02 FF FF") + "P";
    EXPECT_NE(line.find(vectors + LEAD_IN), std::string::npos);
}

TEST(Download, UnreadableFileIsLikeAMissingOne)
{
    sim::reset();
    sim::add_file("temp1.s19", sim::File{fixture("temp1.s19").text, false});
    sim::add_file("temp2.s19", "");
    download();
    EXPECT_EQ(sim::console(),
              std::string(settings().lead_file ? "buffalo.s19 not in directory...\r\n" : "") +
                  "temp2.s19 sent...\r\n");
    EXPECT_TRUE(sim::line().ends_with(slot("temp1.s19", false) + slot("vectors.s19", false) +
                                      LEAD_IN + "Z"));
}

} // namespace
