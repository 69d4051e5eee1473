// The shared table of cases (tests/cases/), run by the real programs
// against pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/download.hpp"
#include "hex.hpp"

namespace {

namespace fs = std::filesystem;

// The shared table of cases (tests/cases/<case>/): files/ holds the input
// files, expect/<program>.line the bytes on the line as hex pairs and
// expect/<program>.console standard output, byte for byte. Where there is
// an expect/<program>.err, the run fails with that on standard error, the
// folder it ran in for @FOLDER@.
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
            files.emplace_back(entry.path().filename(), e2e::read_file(entry.path()));
    for (const ProgramCase& p : PROGRAMS) {
        const fs::path expect = dir / "expect" / p.program;
        e2e::Result r = e2e::run(p.program, files);
        const std::string line = from_hex(e2e::read_file(expect.string() + ".line"));
        EXPECT_EQ(p.port2 ? r.line2 : r.line1, line) << p.program;
        EXPECT_EQ(p.port2 ? r.line1 : r.line2, "") << p.program;
        EXPECT_EQ(r.out, e2e::read_file(expect.string() + ".console")) << p.program;
        std::string err = e2e::read_file(expect.string() + ".err");
        if (const size_t at = err.find("@FOLDER@"); at != std::string::npos)
            err.replace(at, 8, r.dir);
        EXPECT_EQ(r.err, err) << p.program;
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << p.program;
        expect_paced(r, p.program, line.size(), PTY_CHARACTER_NS);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, testing::ValuesIn(case_names()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

} // namespace
