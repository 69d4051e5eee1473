// linemon check --as: a program's download list as that program finds it,
// in send order, in text and JSON, and the bytes each program sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "run.hpp"

namespace {

// check --as: a program's download list as that program finds it in a
// directory, in send order, and the time the line takes for it.
struct AsCase {
    const char* name;
    const char* args; // after "check --as"; run in the directory "d"'s parent
    // In d; "/" makes a directory, "->target" a symbolic link.
    std::vector<std::pair<std::string, std::string>> files;
    const char* report; // the files' lines
    size_t line_bytes;
    int pacing_count; // the program's pause, in ticks
    const char* closing;
    int status;
};

const AsCase AS_CASES[] = {
    {"lead_file_and_case",
     "loadall1 d",
     {{"buffalo.s19", "S1051000AABB85\n"},
      {"TEMP1.S19", "S1042000CC0F\n"},
      {"Temp1.s19", "S1042000CC00\n"},
      {"temp2.s19", "S1051000AABB00\n"}},
     "buffalo.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "temp1.s19 (found as TEMP1.S19): 1 frame, 1 data byte, 0x2000-0x2000\n"
     "  Temp1.s19 is ignored: TEMP1.S19 is taken, the first in byte order\n"
     "vectors.s19: missing\n"
     "temp2.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  line 1: checksum 0x00 should be 0x85: the record is sent unchanged\n",
     // Lead-ins, frames of 4 + 2, 4 + 1 and 4 + 2 bytes, end markers.
     4 * 11 + 6 + 5 + 6,
     4096,
     "check: 4 files, 1 missing, 2 problems\n",
     1},
    {"exact_name_and_case",
     "loadusr1 d",
     {{"TEMP2.S19", "S1042000CC0F\n"}, {"temp2.s19", "S1051000AABB85\n"}},
     "temp1.s19: missing\n"
     "vectors.s19: missing\n"
     "temp2.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  TEMP2.S19 is ignored: temp2.s19 is taken, the exact name\n",
     3 * 11 + 6,
     592,
     "check: 3 files, 2 missing, 1 problem\n",
     1},
    {"user_files_only",
     "loadusr2 d",
     {{"buffalo.s19", "S1051000AABB00\n"}, {"vectors.s19", "S1051000AABB85\n"}},
     "temp1.s19: missing\n"
     "vectors.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "temp2.s19: missing\n",
     3 * 11 + 6,
     592,
     "check: 3 files, 2 missing, clean\n",
     0},
    // The wrong directory, or files under other names: only lead-ins and
    // end markers would go out.
    {"nothing_there",
     "loadall2 d",
     {{"notes.txt", "S1051000AABB85\n"}, {"old.s19", "/"}},
     "buffalo.s19: missing\n"
     "temp1.s19: missing\n"
     "vectors.s19: missing\n"
     "temp2.s19: missing\n"
     "nothing to send: no file that loadall2 sends is in d, so only lead-ins and end markers "
     "would go out\n"
     "  no .s19 file is there at all\n",
     4 * 11,
     4096,
     "check: 4 files, 4 missing, nothing to send\n",
     1},
    {"other_names",
     "loadusr1 d",
     {{"blink.s19", "S1051000AABB85\n"}, {"BUFFALO.S19", "S1051000AABB85\n"}},
     "temp1.s19: missing\n"
     "vectors.s19: missing\n"
     "temp2.s19: missing\n"
     "nothing to send: no file that loadusr1 sends is in d, so only lead-ins and end markers "
     "would go out\n"
     "  BUFFALO.S19 is not a name loadusr1 sends (loadall1 and loadall2 send it first)\n"
     "  blink.s19 is not a name loadusr1 sends\n",
     3 * 11,
     592,
     "check: 3 files, 3 missing, nothing to send\n",
     1},
    // As the programs take it: a link to nothing is a missing file.
    {"dangling_link",
     "loadusr1 d",
     {{"temp1.s19", "->nowhere.s19"}, {"vectors.s19", "S1051000AABB85\n"}},
     "temp1.s19: missing (a symbolic link to nothing)\n"
     "vectors.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "temp2.s19: missing\n",
     3 * 11 + 6,
     592,
     "check: 3 files, 2 missing, clean\n",
     0},
    // What the program takes hides a file of the same name after it in
    // byte order: both are named, and each problem counted is printed.
    {"hidden_by_a_directory",
     "loadusr1 d",
     {{"TEMP1.S19", "/"}, {"temp1.S19", "S1051000AABB85\n"}},
     "temp1.s19 (found as TEMP1.S19): a directory, not a regular file\n"
     "  temp1.S19 is ignored: TEMP1.S19 is taken, the first in byte order\n"
     "vectors.s19: missing\n"
     "temp2.s19: missing\n",
     3 * 11,
     592,
     "check: 3 files, 2 missing, 1 not read, 1 problem\n",
     1},
    {"hidden_by_a_link_to_nothing",
     "loadusr1 d",
     {{"Temp1.s19", "->nowhere.s19"}, {"tEMP1.S19", "S1051000AABB85\n"}},
     "temp1.s19 (found as Temp1.s19): missing (a symbolic link to nothing)\n"
     "  tEMP1.S19 is ignored: Temp1.s19 is taken, the first in byte order\n"
     "vectors.s19: missing\n"
     "temp2.s19: missing\n"
     "nothing to send: no file that loadusr1 sends is in d, so only lead-ins and end markers "
     "would go out\n",
     3 * 11,
     592,
     "check: 3 files, 3 missing, 1 problem, nothing to send\n",
     1},
    {"cannot_be_read",
     "loadusr1 d/",
     {{"temp1.s19", "/"}, {"temp2.s19", ""}},
     "temp1.s19: a directory, not a regular file\n"
     "vectors.s19: missing\n"
     "temp2.s19: 0 frames, 0 data bytes\n"
     "  no S1 records: nothing but the lead-in and the end marker is sent\n",
     3 * 11,
     592,
     "check: 3 files, 1 missing, 1 not read, 1 problem\n",
     1},
};

void PrintTo(const AsCase& c, std::ostream* os)
{
    *os << "check --as " << c.args;
}

class CheckAs : public testing::TestWithParam<AsCase> {};

// Each byte takes a character time at 9600 8N1 (10 bits) and the pause.
std::string time_line(size_t bytes, int pacing_count)
{
    const double character_ns = 1041667;
    const double pause_ns = pacing_count * double{PAUSE_TICK_NS};
    char text[160];
    snprintf(text, sizeof text,
             "on the line: %zu bytes in all, %.3f s at 9600 8N1 (1.042 ms a character + a pause of "
             "%.3f ms per byte)\n",
             bytes, static_cast<double>(bytes) * (character_ns + pause_ns) / 1e9, pause_ns / 1e6);
    return text;
}

TEST_P(CheckAs, ListsTheDownloadInSendOrder)
{
    const AsCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
    for (const auto& [name, text] : c.files) {
        if (text == "/")
            ASSERT_EQ(mkdir((dir / "d/" + name).c_str(), 0700), 0);
        else if (text.rfind("->", 0) == 0)
            ASSERT_EQ(symlink(text.c_str() + 2, (dir / "d/" + name).c_str()), 0);
        else
            write_file(dir / "d/" + name, text);
    }
    Output got =
        run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check --as " + c.args);
    EXPECT_EQ(got.out, c.report + time_line(c.line_bytes, c.pacing_count) + c.closing);
    EXPECT_EQ(got.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Check, CheckAs, testing::ValuesIn(AS_CASES),
                         [](const testing::TestParamInfo<AsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// The JSON says what the text says, through a real parser.
TEST(CheckAs, JsonTellsOfNothingToSendAndIgnoredNames)
{
    TempDir dir;
    write_file(dir / "blink.s19", "S1051000AABB85\n");
    const char* PARSE =
        "python3 -c 'import json, sys; d = json.load(sys.stdin); print(d[\"nothing_to_send\"], "
        "d.get(\"other_files\"), [p[\"text\"] for f in d[\"files\"] for p in f.get(\"problems\", "
        "[])])'";
    std::string run = "cd " + ::quoted(dir.path()) + " && " + ::quoted(LINEMON) +
                      " check --json --as loadusr1 | " + PARSE;
    EXPECT_EQ(run_shell(run).out, "True [{'file': 'blink.s19', 'text': 'blink.s19 is not a name "
                                  "loadusr1 sends'}] []\n");
    write_file(dir / "temp1.s19", "S1051000AABB85\n");
    write_file(dir / "Temp1.s19", "S1051000AABB85\n");
    EXPECT_EQ(run_shell(run).out,
              "False None ['Temp1.s19 is ignored: temp1.s19 is taken, the exact name']\n");
}

// A backslash separates directories only on Windows: here it is part of
// the directory's name.
TEST(CheckAs, BackslashIsPartOfTheName)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "x\\").c_str(), 0700), 0);
    write_file(dir / "x\\/temp1.s19", "S1051000AABB85\n");
    Output got = run_shell("cd " + ::quoted(dir.path()) + " && " + ::quoted(LINEMON) +
                           " check --as loadusr1 'x\\'");
    EXPECT_EQ(got.out.rfind("temp1.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n", 0), 0u) << got.out;
    EXPECT_EQ(got.status, 0);
}

// Against the programs themselves: for every case of the shared table and
// every program, check --as counts the bytes the program put on the line.
TEST(CheckAs, CountsWhatEachProgramSends)
{
    for (const auto& entry : std::filesystem::directory_iterator(CASES_DIR)) {
        if (!entry.is_directory())
            continue;
        std::string files = entry.path() / "files";
        if (!std::filesystem::is_directory(files))
            files = entry.path(); // no files: nothing of the download list is there
        for (const char* program : {"loadall1", "loadall2", "loadusr1", "loadusr2"}) {
            std::ifstream hex(entry.path() / "expect" / (std::string(program) + ".line"));
            size_t bytes = 0;
            for (std::string pair; hex >> pair;)
                ++bytes;
            Output got =
                run_shell(quoted(LINEMON) + " check --as " + program + " " + ::quoted(files));
            std::string want = "on the line: " + std::to_string(bytes) + " bytes in all, ";
            EXPECT_NE(got.out.find(want), std::string::npos)
                << entry.path().filename() << " " << program << ":\n"
                << got.out;
        }
    }
}

} // namespace
