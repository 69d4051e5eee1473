// linemon --logic on captures of the line that the test makes: a whole
// download of loadusr1 drawn as a logic analyser sees it, with one fault put
// in, as a VCD and, where sigrok-cli is installed, as the sigrok session it
// turns that into. The report, the status, and the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex.hpp"
#include "run.hpp"

namespace {

constexpr double BIT_NS = 1e9 / 9600;
// loadusr1's pause at the test builds' tick, in ns.
constexpr double PAUSE_NS = 592.0 * PAUSE_TICK_NS;

struct Fault {
    size_t early_at = SIZE_MAX;   // this byte's gap is the pause less 0.1 ms
    size_t framing_at = SIZE_MAX; // this byte's stop bit is low
    double start_ns = 0;          // the capture starts here, after the first byte's start
    double cut_end_ns = 0;        // and ends this long before the last stop bit's end
    bool inverted = false;
    int64_t step_ns = 1000; // the sample period
};

std::string download()
{
    std::ifstream in(std::string(CASES_DIR) + "/all-files/expect/loadusr1.line");
    std::stringstream text;
    text << in.rdbuf();
    return from_hex(text.str());
}

// The levels of the line for the bytes, each gap the pause and 0.1 ms but
// where the fault says otherwise, as a VCD at the fault's sample period.
std::string vcd_of(const std::string& bytes, const Fault& f)
{
    struct Change {
        double t;
        int level;
    };
    std::vector<Change> changes;
    const double lead = 2e6; // idle before the first byte, ns
    double t = lead;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        int levels[10] = {0};
        for (int k = 0; k < 8; ++k)
            levels[k + 1] = b >> k & 1;
        levels[9] = i == f.framing_at ? 0 : 1;
        for (int k = 0; k < 10; ++k)
            changes.push_back({t + k * BIT_NS, levels[k]});
        changes.push_back({t + 10 * BIT_NS, 1}); // the line back at idle
        const double gap = PAUSE_NS + (i + 1 == f.early_at ? -1e5 : 1e5);
        t += 10 * BIT_NS + gap;
    }
    const double first = f.start_ns > 0 ? lead + f.start_ns : 0;
    const double last = f.cut_end_ns > 0 ? t - PAUSE_NS - 1e5 - f.cut_end_ns : t + lead;
    const bool ns_scale = f.step_ns % 1000 != 0;
    auto stamp = [&](double when) {
        const auto step = static_cast<int64_t>(std::llround(when / f.step_ns)) * f.step_ns;
        return "#" + std::to_string(ns_scale ? step : step / 1000) + "\n";
    };
    std::string out = std::string("$timescale 1 ") + (ns_scale ? "ns" : "us") +
                      " $end\n$scope module capture $end\n$var wire 1 ! TX $end\n"
                      "$upscope $end\n$enddefinitions $end\n";
    int level = -1;
    auto put = [&](double when, int v) {
        if (v == level)
            return;
        level = v;
        out += stamp(when) + ((v != 0) != f.inverted ? "1!\n" : "0!\n");
    };
    int at_start = 1;
    for (const Change& c : changes) {
        if (c.t <= first)
            at_start = c.level;
    }
    put(first, at_start);
    for (const Change& c : changes) {
        if (c.t > first && c.t < last)
            put(c.t, c.level);
    }
    return out + stamp(last);
}

struct LogicCase {
    const char* name;
    const char* what;
    Fault fault;
    const char* options;
    std::vector<std::string> lines; // each in the report, whole
    int status;
    size_t early; // early bytes: marks in the picture, and in JSON
    size_t framing_errors;
};

const LogicCase CASES[] = {
    {"right",
     "a right download, each gap 0.1 ms past the pause",
     {},
     "",
     {"stream: 3 files, 5 frames, 36 data bytes, 89 bytes in all, ended by end of capture: "
      "clean",
      "timing: channel TX at 1 MHz (104 samples a bit), 89 bytes, pause 0.592 ms (loadusr1)",
      "  median gap 0.692 ms, longest 0.692 ms, before offset 1",
      "timing: every gap at least the pause"},
     0,
     0,
     0},
    {"early",
     "one byte 0.2 ms early",
     {.early_at = 40},
     "",
     {"stream: 3 files, 5 frames, 36 data bytes, 89 bytes in all, ended by end of capture: "
      "clean",
      "  shortest gap 0.492 ms, before offset 40 (file 1 (temp1.s19), frame 2)",
      "  offset 40 at 0.071147 s: early, a gap of 0.492 ms, 0.100 ms short of the pause (file 1 "
      "(temp1.s19), frame 2)",
      "timing: 1 early byte, 0 framing errors"},
     1,
     1,
     0},
    {"framing_error",
     "a stop bit that is low",
     {.framing_at = 30},
     "",
     {"  offset 30 at 0.054010 s: framing error, the stop bit is low (wrong speed, noise or the "
      "wrong channel)",
      "timing: 0 early bytes, 1 framing error"},
     1,
     0,
     1},
    {"inverted",
     "levels inverted, as behind a level converter, read with --invert",
     {.inverted = true},
     "--invert",
     {"stream: 3 files, 5 frames, 36 data bytes, 89 bytes in all, ended by end of capture: "
      "clean",
      "timing: every gap at least the pause"},
     0,
     0,
     0},
    {"starts_mid_byte_low",
     "a capture that starts inside the first frame's first byte, the line low",
     {.start_ns = 10 * (10 * BIT_NS + PAUSE_NS + 1e5) + 5.5 * BIT_NS},
     "",
     {"  the capture starts inside a byte: that byte is skipped",
      "  offset 0: lead-in of 2 NUL bytes (10 NUL bytes expected)",
      "  offset 2: 17 stray bytes between frames: 10 28 5F 24 5F 22 12 22 ...",
      "timing: channel TX at 1 MHz (104 samples a bit), 78 bytes, pause 0.592 ms (loadusr1)"},
     1,
     0,
     0},
    {"starts_mid_byte_high",
     "the same, the line high: a fall of a data bit comes first",
     {.start_ns = 10 * (10 * BIT_NS + PAUSE_NS + 1e5) + 6.5 * BIT_NS},
     "",
     {"  the capture starts inside a byte: that byte is skipped",
      "  offset 0: lead-in of 2 NUL bytes (10 NUL bytes expected)",
      "  offset 2: 17 stray bytes between frames: 10 28 5F 24 5F 22 12 22 ...",
      "timing: channel TX at 1 MHz (104 samples a bit), 78 bytes, pause 0.592 ms (loadusr1)"},
     1,
     0,
     0},
    {"ends_mid_byte",
     "a capture that ends inside the final Z",
     {.cut_end_ns = 3 * BIT_NS},
     "",
     {"  offset 88: no end marker: the file was cut short",
      "  the capture ends inside a byte: that byte is skipped"},
     1,
     0,
     0},
};

void PrintTo(const LogicCase& c, std::ostream* os)
{
    *os << c.what;
}

std::string case_name(const testing::TestParamInfo<LogicCase>& info)
{
    return info.param.name;
}

bool has_sigrok()
{
    return run_shell("command -v sigrok-cli >/dev/null").status == 0;
}

// The marks of a class in an SVG, counted by an XML parser: -1 when it is
// not well-formed.
int marks(const std::string& svg, const std::string& mark)
{
    Output got = run_shell(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "print(sum(e.get(\"class\") == sys.argv[2] for e in E.parse(sys.argv[1]).iter()))' " +
        quoted(svg) + " " + quoted(mark) + " 2>/dev/null");
    return got.status == 0 ? std::atoi(got.out.c_str()) : -1;
}

class Captures : public testing::TestWithParam<LogicCase> {};

TEST_P(Captures, ReportStatusAndPicture)
{
    const LogicCase& c = GetParam();
    TempDir dir;
    write_file(dir / "cap.vcd", vcd_of(download(), c.fault));
    std::vector<std::string> captures = {"cap.vcd"};
    if (has_sigrok()) {
        ASSERT_EQ(run_shell("cd " + quoted(dir.path()) +
                            " && sigrok-cli -i cap.vcd -I vcd -o cap.sr >/dev/null 2>&1")
                      .status,
                  0);
        captures.push_back("cap.sr");
    }
    for (const std::string& capture : captures) {
        const std::string svg = dir / (capture + ".svg");
        Output got = run_shell(quoted(LINEMON) + " --logic " + quoted(dir / capture) +
                               " --as loadusr1 --plot " + quoted(svg) + " " + c.options + " 2>" +
                               quoted(dir / "err"));
        // sigrok-cli, read for a session's header and stopped, says nothing.
        EXPECT_EQ(read_file(dir / "err"), "") << capture;
        for (const std::string& line : c.lines)
            EXPECT_NE(got.out.find(line + "\n"), std::string::npos) << capture << ": no line\n"
                                                                    << line << "\nin\n"
                                                                    << got.out;
        EXPECT_EQ(got.status, c.status) << capture << "\n" << got.out;
        EXPECT_EQ(marks(svg, "early"), static_cast<int>(c.early)) << capture;
        // JSON has the same figures.
        Output json = run_shell(quoted(LINEMON) + " --json --logic " + quoted(dir / capture) +
                                " --as loadusr1 " + c.options +
                                " | python3 -c 'import json, sys; t = json.load(sys.stdin)"
                                "[\"timing\"]; print(t[\"early_count\"], "
                                "t[\"framing_error_count\"], t[\"bytes\"])'");
        EXPECT_EQ(json.status, 0) << capture;
        std::istringstream figures(json.out);
        size_t early = 0, framing = 0, bytes = 0;
        figures >> early >> framing >> bytes;
        EXPECT_EQ(early, c.early) << capture;
        EXPECT_NE(got.out.find(std::to_string(bytes) + (bytes == 1 ? " byte," : " bytes,")),
                  std::string::npos)
            << capture;
        EXPECT_EQ(framing, c.framing_errors) << capture;
    }
}

INSTANTIATE_TEST_SUITE_P(Logic, Captures, testing::ValuesIn(CASES), case_name);

// 7 samples a bit cannot place a start bit: refused, naming the rate it
// needs, before any report.
TEST(Logic, TooFewSamplesABitIsRefused)
{
    TempDir dir;
    Fault slow;
    slow.step_ns = 14881; // 67.2 kHz
    write_file(dir / "cap.vcd", vcd_of(download(), slow));
    std::vector<std::string> captures = {"cap.vcd"};
    if (has_sigrok()) {
        // Its timescale is 1 ns: the session is taken at every 14881st.
        ASSERT_EQ(run_shell("cd " + quoted(dir.path()) +
                            " && sigrok-cli -i cap.vcd -I vcd:downsample=14881 -o cap.sr "
                            ">/dev/null 2>&1")
                      .status,
                  0);
        captures.push_back("cap.sr");
    }
    for (const std::string& capture : captures) {
        Output got = run_shell(quoted(LINEMON) + " --logic " + quoted(dir / capture) +
                               " --as loadusr1 2>&1");
        EXPECT_EQ(got.status, 2) << capture;
        EXPECT_EQ(got.out, "linemon: " + dir / capture +
                               ": 67.2 kHz is 7.0 samples a bit at 9600 baud, too few to time "
                               "the bytes: capture at 76.8 kHz or more (1 MHz is best)\n")
            << capture;
    }
}

// What cannot be read as a capture is said, with status 2.
TEST(Logic, WhatIsNoCaptureIsSaid)
{
    TempDir dir;
    const std::string header = "$timescale 1 us $end\n$var wire 1 ! D0 $end\n"
                               "$var wire 1 \" D1 $end\n$enddefinitions $end\n#0 1! 1\"\n#10\n";
    const std::pair<std::string, std::string> rows[] = {
        {"", "empty: not a value change dump"},
        {"S1051000AABB85\n", "\"S1051000AABB85\" where a $ keyword belongs: not a value change "
                             "dump"},
        {header, "2 channels (D0, D1): --channel names the one on the TX line"},
        {"$timescale 3 us $end\n", "timescale \"3us\" is not one of 1, 10 or 100 s, ms, us, ns, "
                                   "ps or fs"},
        {"$timescale 1 us $end\n$var wire 1 ! D0 $end\n$enddefinitions $end\n#5 1!\n#4 0!\n",
         "time #4 comes after a later one"},
    };
    for (const auto& [text, message] : rows) {
        write_file(dir / "cap.vcd", text);
        Output got = run_shell(quoted(LINEMON) + " --logic " + quoted(dir / "cap.vcd") + " 2>&1");
        EXPECT_EQ(got.out, "linemon: " + dir / "cap.vcd" + ": " + message + "\n");
        EXPECT_EQ(got.status, 2) << message;
    }
    // --channel picks one of several, and names one that is not there.
    write_file(dir / "cap.vcd", header);
    Output got =
        run_shell(quoted(LINEMON) + " --logic " + quoted(dir / "cap.vcd") + " --channel D2 2>&1");
    EXPECT_EQ(got.out, "linemon: " + dir / "cap.vcd" + ": no channel D2 (the dump has D0, D1)\n");
    got = run_shell(quoted(LINEMON) + " --logic " + quoted(dir / "cap.vcd") + " --channel D1");
    EXPECT_NE(got.out.find("timing: channel D1 at 1 MHz"), std::string::npos) << got.out;
}

} // namespace
