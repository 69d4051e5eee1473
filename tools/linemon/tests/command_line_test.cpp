// linemon's command line: what it takes, and how it turns away what it
// cannot run with, one line on standard error and exit status 2, before it
// prints anything else.
#include <gtest/gtest.h>

#include "run.hpp"

namespace {

struct RefusedCase {
    const char* name;
    const char* args; // for the shell, in a directory holding the file f.s19
    const char* message;
};

const char* const POINTER = " (linemon --help shows the usage)\n";

const RefusedCase REFUSED[] = {
    {"unknown_option", "--verbose", "linemon: unknown option --verbose"},
    {"two_sources", "a b", "linemon: one source only"},
    {"pty_and_source", "--pty port a", "linemon: --pty and a source do not go together"},
    {"serve_without_pty", "--serve f.s19", "linemon: --serve goes with --pty"},
    {"value_missing", "--idle", "linemon: --idle needs a value"},
    {"idle_not_a_number", "--idle soon",
     "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_zero", "--idle 0", "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_negative", "--idle -1", "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_infinite", "--idle inf",
     "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_not_finite", "--idle nan",
     "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_huge", "--idle 1e300", "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"idle_over_a_day", "--idle 86401",
     "linemon: --idle takes a number of seconds from 0.001 to 86400"},
    {"as_unknown_program", "--as loadall3 f.s19",
     "linemon: --as takes loadall1, loadall2, loadusr1 or loadusr2"},
    {"logic_and_source", "--logic cap.vcd f.s19",
     "linemon: --logic reads a capture of its own: no source or --pty with it"},
    {"channel_without_logic", "--channel D0 f.s19",
     "linemon: --channel, --invert, --pause and --plot go with --logic"},
    {"pause_not_a_number", "--logic cap.vcd --pause soon",
     "linemon: --pause takes a number of milliseconds from 0 to 60000"},
    {"pause_negative", "--logic cap.vcd --pause -1",
     "linemon: --pause takes a number of milliseconds from 0 to 60000"},
    {"check_without_files", "check --json", "linemon: check needs at least one file"},
    {"check_unknown_option", "check -q f.s19", "linemon: unknown option -q for check"},
    {"check_as_without_program", "check --as", "linemon: --as needs a value"},
    {"check_as_unknown_program", "check --as loadall3 .",
     "linemon: --as takes loadall1, loadall2, loadusr1 or loadusr2"},
    {"check_as_two_directories", "check --as loadall1 . .",
     "linemon: check --as takes one directory"},
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << "linemon " << c.args;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, OneLineAndAPointerToHelp)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    write_file(dir / "f.s19", "S1051000AABB85\n");
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " " + c.args +
                           " 2>err </dev/null");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(read_file(dir / "err"), c.message + std::string(POINTER));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Refused, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CommandLine, HelpIsAnOptionOfCheckToo)
{
    for (const char* args : {" --help", " check --help", " check f.s19 -h"}) {
        Output got = run_shell(quoted(LINEMON) + args + " 2>&1");
        EXPECT_EQ(got.status, 0) << args;
        EXPECT_EQ(got.out.rfind("usage: linemon [options] [DEVICE | CAPTURE | -]\n", 0), 0u)
            << args;
    }
}

// Sources it cannot read, and a summary it cannot write: the message and
// status 2, no summary.
TEST(CommandLine, SourceThatIsNoStreamFailsBeforeTheSummary)
{
    TempDir dir;
    Output got = run_shell(quoted(LINEMON) + " " + quoted(dir.path()) + " 2>&1");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "linemon: " + dir.path() + ": a directory, not a device or capture file\n");
    got = run_shell(quoted(LINEMON) + " < " + quoted(dir.path()) + " 2>&1");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "linemon: standard input: a directory, not a device or capture file\n");
    got = run_shell(quoted(LINEMON) + " " + quoted(dir / "none") + " 2>&1");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "linemon: " + dir / "none" + ": cannot open: No such file or directory\n");
    got = run_shell(quoted(LINEMON) + " check --as loadall1 " + quoted(dir / "none") + " 2>&1");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "linemon: " + dir / "none" + ": not a directory\n");
    got = run_shell("printf Z | " + quoted(LINEMON) + " >/dev/full 2>" + quoted(dir / "err") +
                    "; echo $?");
    EXPECT_EQ(got.out, "2\n");
    EXPECT_EQ(read_file(dir / "err"),
              "linemon: standard output: write failed: No space left on device\n");
}

} // namespace
