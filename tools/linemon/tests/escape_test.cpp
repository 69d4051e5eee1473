// The one rule for printing a name linemon did not choose, on its own and
// in each text output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/common/printable.hpp"
#include "run.hpp"

namespace {

TEST(Escape, ControlsC1AndInvalidUtf8AreHexPrintableTextIsNot)
{
    const std::pair<std::string, std::string> cases[] = {
        {"temp1.s19", "temp1.s19"},
        {"na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80",
         "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {std::string("nul\0.s19", 8), "nul\\x00.s19"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        // C1 controls, CSI among them; U+00A0 is the first after them.
        {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F\xc2\xa0"},
        // Latin-1, overlong, a surrogate, beyond U+10FFFF, cut short.
        {"caf\xe9", "caf\\xE9"},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xe0\x82\x80", "\\xE0\\x82\\x80"},
        {"\xf0\x8f\xbf\xbf", "\\xF0\\x8F\\xBF\\xBF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xe2\x82", "\\xE2\\x82"},
        {"\xe2\x82x", "\\xE2\\x82x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(printable(in), out) << testing::PrintToString(in);
}

// A name holding a newline once printed a report line of its own, and one
// holding escape sequences cleared the screen.
TEST(Escape, CheckPrintsNamesEscaped)
{
    TempDir dir;
    const std::string fake = "x\ncheck: 3 files, clean\n.s19";
    write_file(dir / fake, "S1051000AABB85\n");
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check " +
                           quoted(fake) + " " + quoted("\x1b[2J.s19"));
    EXPECT_EQ(got.out, "x\\x0Acheck: 3 files, clean\\x0A.s19: 1 frame, 2 data bytes, "
                       "0x1000-0x1001\n"
                       "\\x1B[2J.s19: cannot open: No such file or directory\n"
                       "check: 2 files, 1 not read\n");

    // check --as: the directory, and the names that are not sent.
    ASSERT_EQ(mkdir((dir / "d\x1b]0;t\x07").c_str(), 0700), 0);
    write_file(dir / "d\x1b]0;t\x07/\xc2\x9b"
                     "31m.s19",
               "S1051000AABB85\n");
    got =
        run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check --as loadusr1 " +
                  quoted("d\x1b]0;t\x07") + " | grep -v '^on the line'");
    EXPECT_EQ(got.out, "temp1.s19: missing\n"
                       "vectors.s19: missing\n"
                       "temp2.s19: missing\n"
                       "nothing to send: no file that loadusr1 sends is in d\\x1B]0;t\\x07, so "
                       "only lead-ins and end markers would go out\n"
                       "  \\xC2\\x9B31m.s19 is not a name loadusr1 sends\n"
                       "check: 3 files, 3 missing, nothing to send\n");
}

TEST(Escape, ReceivePrintsPathsEscaped)
{
    TempDir dir;
    write_file(dir / "capture", std::string(10, '\0') + "Z");
    Output got = run_shell(quoted(LINEMON) + " --s19 " + quoted(dir / "no\x1b[2J/f") + " " +
                           quoted(dir / "capture") + " 2>&1 >/dev/null");
    EXPECT_EQ(got.out,
              "linemon: " + dir / "no\\x1B[2J/f1.s19: cannot write: No such file or directory\n");
    EXPECT_EQ(got.status, 2);
}

} // namespace
