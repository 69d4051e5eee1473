// The real programs against pseudo-terminals: exact bytes on the line, on
// standard output, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"

using namespace std::string_literals;

namespace {

using e2e::Files;
namespace fs = std::filesystem;

const std::string LEAD_IN(10, '\0');

const Files ALL_FILES = {
    {"buffalo.s19", "S0030000FC\r\nS1040B00AA46\r\nS9030000FC\r\n"},
    {"temp1.s19", "S10A1000AABB0A0D1113FF00\r\n"}, // bytes a tty would translate
    {"vectors.s19", "S105FFFE8000FD\n"},
    {"temp2.s19", "S1042000cc00\rS1042001DD00\r"},
};

const std::string BUFFALO = LEAD_IN + "\xA5\x0B\x00\x01\xAAP"s;
const std::string TEMP1 = LEAD_IN + "\xA5\x10\x00\x07\xAA\xBB\x0A\x0D\x11\x13\xFFP"s;
const std::string VECTORS = LEAD_IN + "\xA5\xFF\xFE\x02\x80\x00P"s;
const std::string TEMP2 = LEAD_IN + "\xA5\x20\x00\x01\xCC\xA5\x20\x01\x01\xDDZ"s;
const std::string REPORT = "vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n";

Files without(const std::string& name)
{
    Files files;
    for (const auto& f : ALL_FILES)
        if (f.first != name)
            files.push_back(f);
    return files;
}

struct ProgramCase {
    const char* program;
    bool port2;
    bool lead_file;
};

const ProgramCase PROGRAMS[] = {
    {"loadall1", false, true},
    {"loadall2", true, true},
    {"loadusr1", false, false},
    {"loadusr2", true, false},
};

TEST(Programs, SendAllFilesOnTheirOwnPort)
{
    for (const ProgramCase& p : PROGRAMS) {
        e2e::Result r = e2e::run(p.program, ALL_FILES);
        std::string line = (p.lead_file ? BUFFALO : "") + TEMP1 + VECTORS + TEMP2;
        EXPECT_EQ(p.port2 ? r.line2 : r.line1, line) << p.program;
        EXPECT_EQ(p.port2 ? r.line1 : r.line2, "") << p.program;
        EXPECT_EQ(r.out, REPORT) << p.program;
        EXPECT_EQ(r.err, "") << p.program;
        EXPECT_EQ(r.status, 0) << p.program;
    }
}

// The shared table of cases (tests/cases/<case>/): files/ holds the input
// files, expect/<program>.line the bytes on the line as hex pairs and
// expect/<program>.console standard output, byte for byte.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string from_hex(const std::string& text)
{
    std::string bytes;
    std::istringstream in(text);
    for (std::string pair; in >> pair;)
        bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    return bytes;
}

std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CASES_DIR))
        if (entry.is_directory())
            names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Case : public testing::TestWithParam<std::string> {};

TEST_P(Case, SameBytesAsTheTable)
{
    const fs::path dir = fs::path(CASES_DIR) / GetParam();
    Files files;
    if (fs::is_directory(dir / "files"))
        for (const auto& entry : fs::directory_iterator(dir / "files"))
            files.emplace_back(entry.path().filename(), read_file(entry.path()));
    for (const ProgramCase& p : PROGRAMS) {
        const fs::path expect = dir / "expect" / p.program;
        e2e::Result r = e2e::run(p.program, files);
        EXPECT_EQ(p.port2 ? r.line2 : r.line1, from_hex(read_file(expect.string() + ".line")))
            << p.program;
        EXPECT_EQ(p.port2 ? r.line1 : r.line2, "") << p.program;
        EXPECT_EQ(r.out, read_file(expect.string() + ".console")) << p.program;
        EXPECT_EQ(r.status, 0) << p.program;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, testing::ValuesIn(case_names()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(Programs, TakeTheFirstNameInByteOrderWhenCaseDiffers)
{
    const Files files = {{"Temp1.s19", "S1035678B6\r\n"}, {"TEMP1.S19", "S1031234B6\r\n"}};
    e2e::Result r = e2e::run("loadusr1", files);
    EXPECT_EQ(r.line1, LEAD_IN + "\xA5\x12\x34\x00P"s + LEAD_IN + "P" + LEAD_IN + "Z");
    EXPECT_EQ(r.out, "temp1.s19 sent...\r\n");
}

TEST(Programs, IgnoreArguments)
{
    e2e::Options options;
    options.args = {"--help", "temp2.s19", "-x"};
    e2e::Result r = e2e::run("loadusr1", ALL_FILES, options);
    EXPECT_EQ(r.line1, TEMP1 + VECTORS + TEMP2);
    EXPECT_EQ(r.out, REPORT);
    EXPECT_EQ(r.status, 0);
}

TEST(Programs, DirectoryOfAFileNameDoesNotOpen)
{
    e2e::Options options;
    options.dirs = {"temp1.s19"};
    e2e::Result r = e2e::run("loadusr1", without("temp1.s19"), options);
    EXPECT_EQ(r.line1, LEAD_IN + "P" + VECTORS + TEMP2);
    EXPECT_EQ(r.out, "vectors.s19 sent...\r\ntemp2.s19 sent...\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Programs, CaptureFileTakesTheRawStream)
{
    e2e::Options options;
    options.port1_capture = true;
    e2e::Result r = e2e::run("loadall1", ALL_FILES, options);
    EXPECT_EQ(r.line1, BUFFALO + TEMP1 + VECTORS + TEMP2);
    EXPECT_EQ(r.out, REPORT);
    EXPECT_EQ(r.status, 0);
}

TEST(Programs, LineFailuresEndTheRunWithStatus1)
{
    struct Failure {
        const char* what;
        e2e::Options options;
        const char* says;
    };
    e2e::Options missing, locked, hang_up;
    missing.port1_linked = false;
    locked.port1_locked = true;
    hang_up.hang_up_port1_after = 12;
    const Failure failures[] = {
        {"missing device", missing, "port1: cannot open serial device: No such file or directory"},
        {"device in use", locked, "port1: serial device is in use by another program"},
        {"hang-up while sending", hang_up, "port1: write failed"},
    };
    for (const Failure& f : failures) {
        e2e::Result r = e2e::run("loadall1", ALL_FILES, f.options);
        EXPECT_EQ(r.status, 1) << f.what;
        EXPECT_EQ(r.out, "") << f.what;
        EXPECT_NE(r.err.find(std::string("loadall1: ") + f.says), std::string::npos)
            << f.what << ": " << r.err;
    }
}

} // namespace
