// linemon check on S-record files with each kind of problem: the exact
// findings and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "run.hpp"

namespace {

struct CheckCase {
    const char* name;
    const char* what;
    std::string text; // of the file "f.s19"
    const char* findings;
    int status;
};

const CheckCase CASES[] = {
    {"clean", "clean, lower-case hex and CR line ends",
     "S0030000FC\rS1051000aabb85\rs1 text\rS9030000FC\r",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  skipped: S0 1, S9 1\n"
     "check: 1 file, clean\n",
     0},
    {"crlf_pairs", "a record split over CR LF pairs by the reader's rules",
     "S1051000AABB85\r\nS1042000CC0F\r\n",
     "f.s19: 2 frames, 3 data bytes, 0x1000-0x1001 0x2000-0x2000\n"
     "check: 1 file, clean\n",
     0},
    // Those below 64 KB could be S1 records; S7 and S8 only end the file.
    {"other_records", "S2 and S3 records are skipped, below 64 KB or not; S7 and S8 are fine",
     "S2060110001122B6\nS307000010003344FF\nS1051000AABB85\nS2060020001122A6\nS70500000000FA\n"
     "S804000000FB\n",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  skipped: S2 2, S3 1, S7 1, S8 1\n"
     "  line 1: S2 records skipped: 2 (24- or 32-bit addresses): their data is not sent; 1 of "
     "them below 64 KB, where srec_cat f.s19 -o NEW.s19 writes S1 records instead\n"
     "  line 2: S3 records skipped: 1 (24- or 32-bit addresses): their data is not sent; below 64 "
     "KB, where srec_cat f.s19 -o NEW.s19 writes S1 records instead\n"
     "check: 1 file, 2 problems\n",
     1},
    {"above_64k", "S2 records above 64 KB only, and an S in one's address",
     "S2060110001122B6\nS20601S1051000AABB85\n",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  skipped: S2 2\n"
     "  line 1: S2 records skipped: 2 (24- or 32-bit addresses): their data is not sent\n"
     "check: 1 file, 1 problem\n",
     1},
    {"checksum", "checksum that does not match", "S1051000AABB00\nS1042000CC0F\n",
     "f.s19: 2 frames, 3 data bytes, 0x1000-0x1001 0x2000-0x2000\n"
     "  line 1: checksum 0x00 should be 0x85: the record is sent unchanged\n"
     "check: 1 file, 1 problem\n",
     1},
    {"count_below_3", "byte count below 3", "S1021000FF\nS1042000CC0F\n",
     "f.s19: 1 frame, 255 data bytes, 0x1000-0x10FE\n"
     "  line 1: byte count 0x02 is below 3: its frame has 255 data bytes, read from the records "
     "that follow\n"
     "  line 1: the file ends inside this S1 record's data: its frame still has 255 data bytes, "
     "the last 247 sent as 0xFF\n"
     "check: 1 file, 2 problems\n",
     1},
    {"cut_short", "last record cut short", "S1042000CC0F\nS1051000AA",
     "f.s19: 2 frames, 3 data bytes, 0x1000-0x1001 0x2000-0x2000\n"
     "  line 2: the file ends inside this S1 record's data: its frame still has 2 data bytes, the "
     "last 1 sent as 0xFF\n"
     "check: 1 file, 1 problem\n",
     1},
    // Cut inside the header, no count is sent: the frame has length 0, and
    // its address is what was read of it, the rest 0x00.
    {"cut_in_count", "cut inside the byte count", "S1042000CC0F\nS10",
     "f.s19: 2 frames, 1 data byte, 0x2000-0x2000\n"
     "  line 2: the file ends inside this S1 record's header: its frame goes out with address "
     "0x0000, length 0 and no data\n"
     "check: 1 file, 1 problem\n",
     1},
    {"cut_in_address", "cut inside the address's low byte", "S1042000CC0F\nS105100",
     "f.s19: 2 frames, 1 data byte, 0x2000-0x2000\n"
     "  line 2: the file ends inside this S1 record's header: its frame goes out with address "
     "0x1000, length 0 and no data\n"
     "check: 1 file, 1 problem\n",
     1},
    {"cut_in_checksum", "cut inside the checksum", "S1051000AABB8",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  line 1: the file ends inside this S1 record's checksum: its frame goes out whole\n"
     "check: 1 file, 1 problem\n",
     1},
    {"ctrl_z", "Ctrl-Z ends the file",
     "S1042000CC0F\nS1051000\x1a"
     "AABB85\n",
     "f.s19: 2 frames, 3 data bytes, 0x1000-0x1001 0x2000-0x2000\n"
     "  line 2: the file ends inside this S1 record's data: its frame still has 2 data bytes, all "
     "sent as 0xFF\n"
     "check: 1 file, 1 problem\n",
     1},
    // The programs stop there, and rightly: the records after it are lost
    // without a word. A Ctrl-Z at the very end, as DOS editors leave one,
    // loses nothing.
    {"ctrl_z_between_records", "Ctrl-Z after the second record of four",
     "S0030000FC\r\nS1051000AABB85\r\n\x1aS1042000CC0F\r\nS1042001DD00\r\nS9030000FC\r\n\x1a",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  skipped: S0 1\n"
     "  line 3: a Ctrl-Z ends the file here: the 3 records after it are not sent\n"
     "check: 1 file, 1 problem\n",
     1},
    {"ctrl_z_at_the_end", "Ctrl-Z after the last line", "S1051000AABB85\r\nS9030000FC\r\n\x1a",
     "f.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
     "  skipped: S9 1\n"
     "check: 1 file, clean\n",
     0},
    {"count_beyond_line", "byte count beyond the line", "S1061000AABB85\nS1042000CC0F\n",
     "f.s19: 1 frame, 3 data bytes, 0x1000-0x1002\n"
     "  line 1: byte count 0x06 runs past the end of the line: the data is read on into the next "
     "line\n"
     "check: 1 file, 1 problem\n",
     1},
    {"not_hex", "characters that are not hex digits, letter O for zero among them",
     "S1051000AXBB85\nS1052000O\tBB85\n",
     "f.s19: 2 frames, 4 data bytes, 0x1000-0x1001 0x2000-0x2001\n"
     "  line 1: a character that is not a hex digit, \"X\" in column 10: sent as a converted "
     "value\n"
     "  line 2: 2 characters that are not hex digits, the first \"O\" in column 9: sent as "
     "converted values\n"
     "check: 1 file, 2 problems\n",
     1},
    {"overwrite", "data written twice in the file", "S1051000AABB85\nS1041001CC1E\n",
     "f.s19: 2 frames, 3 data bytes, 0x1000-0x1001\n"
     "  line 2: frame 2 at 0x1001 overwrites 1 byte of this file, first at 0x1001\n"
     "check: 1 file, 1 problem\n",
     1},
    {"count_short_of_line",
     "byte count shorter than its line; blanks after a record and a record after one are no text",
     "S1051000AABBCCDD00\nS1042000CC0F \t\nS1041002DD00 S1041003EE00\n",
     "f.s19: 4 frames, 5 data bytes, 0x1000-0x1003 0x2000-0x2000\n"
     "  line 1: byte count 0x05 is shorter than the line: the frame has 2 data bytes, the next "
     "pair is taken as the checksum and the 4 characters after it are skipped\n"
     "  line 3: checksum 0x00 should be 0x0C: the record is sent unchanged\n"
     "  line 3: checksum 0x00 should be 0xFA: the record is sent unchanged\n"
     "check: 1 file, 3 problems\n",
     1},
    {"no_s1_records", "Intel HEX: nothing but the lead-in and the end marker goes out",
     ":0400000001020304F2\n:00000001FF\n",
     "f.s19: 0 frames, 0 data bytes\n"
     "  no S1 records: nothing but the lead-in and the end marker is sent\n"
     "check: 1 file, 1 problem\n",
     1},
    {"empty", "an empty file", "",
     "f.s19: 0 frames, 0 data bytes\n"
     "  no S1 records: nothing but the lead-in and the end marker is sent\n"
     "check: 1 file, 1 problem\n",
     1},
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.what;
}

class Checks : public testing::TestWithParam<CheckCase> {};

TEST_P(Checks, FindingsAndStatus)
{
    const CheckCase& c = GetParam();
    TempDir dir;
    write_file(dir / "f.s19", c.text);
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check f.s19");
    EXPECT_EQ(got.out, c.findings) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Check, Checks, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             return std::string(info.param.name);
                         });

// A file the programs will not send is a problem, whatever the reason.
TEST(Check, FilesThatCannotBeReadAreProblems)
{
    TempDir dir;
    write_file(dir / "good.s19", "S1051000AABB85\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) +
                           " check good.s19 missing.s19 . fifo /dev/null");
    EXPECT_EQ(got.out, "good.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
                       "missing.s19: cannot open: No such file or directory\n"
                       ".: a directory, not a regular file\n"
                       "fifo: a FIFO, not a regular file\n"
                       "/dev/null: a character device, not a regular file\n"
                       "check: 5 files, 4 not read\n");
    EXPECT_EQ(got.status, 1);
    got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) +
                    " check good.s19 missing.s19");
    EXPECT_EQ(got.out, "good.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
                       "missing.s19: cannot open: No such file or directory\n"
                       "check: 2 files, 1 not read\n");
    EXPECT_EQ(got.status, 1);
}

TEST(Check, QuietLeavesOutTheCleanFiles)
{
    TempDir dir;
    write_file(dir / "good.s19", "S1051000AABB85\n");
    write_file(dir / "bad.s19", "S1051000AABB00\n");
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) +
                           " check --quiet good.s19 bad.s19 -- --quiet");
    EXPECT_EQ(got.out, "bad.s19: 1 frame, 2 data bytes, 0x1000-0x1001\n"
                       "  line 1: checksum 0x00 should be 0x85: the record is sent unchanged\n"
                       "--quiet: cannot open: No such file or directory\n"
                       "check: 3 files, 1 not read, 1 problem\n");
    EXPECT_EQ(got.status, 1);
    got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) +
                    " check --json --quiet good.s19 bad.s19");
    EXPECT_EQ(got.out, "[{\"file\": \"bad.s19\", \"frames\": 1, \"data_bytes\": 2, \"ranges\": "
                       "[{\"first\": 4096, \"last\": 4097}], \"skipped\": {}, \"problems\": "
                       "[{\"line\": 1, \"text\": \"checksum 0x00 should be 0x85: the record is "
                       "sent unchanged\"}]}]\n");
    EXPECT_EQ(got.status, 1);
}

// As the programs do: the exact name first, then the first name in byte
// order that matches without regard to case, in the file's own directory.
TEST(Check, FindsAFileInAnotherCaseAndSaysSo)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    write_file(dir / "sub/TEMP1.S19", "S1051000AABB85\n");
    write_file(dir / "sub/temp1.S19", "S1042000CC0F\n");
    write_file(dir / "vectors.s19", "S1042000CC0F\n");
    write_file(dir / "VECTORS.S19", "S1051000AABB85\n");
    Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) +
                           " check sub/temp1.s19 vectors.s19 && " + quoted(LINEMON) +
                           " check --json sub/Temp1.s19");
    EXPECT_EQ(got.out, "sub/temp1.s19 (found as sub/TEMP1.S19): 1 frame, 2 data bytes, "
                       "0x1000-0x1001\n"
                       "vectors.s19: 1 frame, 1 data byte, 0x2000-0x2000\n"
                       "check: 2 files, clean\n"
                       "[{\"file\": \"sub/Temp1.s19\", \"found_as\": \"sub/TEMP1.S19\", "
                       "\"frames\": 1, \"data_bytes\": 2, \"ranges\": [{\"first\": 4096, "
                       "\"last\": 4097}], \"skipped\": {}, \"problems\": []}]\n");
    EXPECT_EQ(got.status, 0);
}

// A file's findings are kept up to 25 and counted beyond: a file of a
// million records, each with a wrong checksum and each over the one before,
// once took a gigabyte.
TEST(Check, FindingsDoNotHoldMemory)
{
#ifdef LINEMON_UNLIMITED
    GTEST_SKIP() << "linemon's launcher cannot run within a limit on address space";
#endif
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += "S1041000CC00\n";
    write_file(dir / "f.s19", text);
#if defined(__SANITIZE_ADDRESS__)
    std::string limit;
#else
    std::string limit = "ulimit -v 65536; "; // 64 MB
#endif
    Output got =
        run_shell("cd " + quoted(dir.path()) + " && (" + limit + quoted(LINEMON) + " check f.s19)");
    EXPECT_EQ(got.status, 1);
    std::string want = "f.s19: 1000000 frames, 1000000 data bytes, 0x1000-0x1000\n";
    for (int line = 1; line <= 13; ++line) {
        want += "  line " + std::to_string(line) +
                ": checksum 0x00 should be 0x1F: the record is sent unchanged\n";
        if (line > 1)
            want += "  line " + std::to_string(line) + ": frame " + std::to_string(line) +
                    " at 0x1000 overwrites 1 byte of this file, first at 0x1000\n";
    }
    want += "  ... and 1,999,974 more\n"
            "check: 1 file, 1999999 problems\n";
    EXPECT_EQ(got.out, want);
}

// A report that cannot be written is no report: status 2 and one line.
TEST(Check, FailedWriteOfTheReportIsStatusTwo)
{
    TempDir dir;
    write_file(dir / "f.s19", "S1051000AABB85\n");
    for (const char* args : {"check f.s19", "check --json f.s19", "check --as loadusr1"}) {
        Output got = run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " " + args +
                               " >/dev/full 2>err; echo $?");
        EXPECT_EQ(got.out, "2\n") << args;
        EXPECT_EQ(read_file(dir / "err"),
                  "linemon: standard output: write failed: No space left on device\n")
            << args;
    }
}

// File names are bytes; JSON is UTF-8. A real parser reads the output back.
TEST(Check, JsonStaysJsonForAnyFileName)
{
    TempDir dir;
    const std::string names[] = {"caf\xe9.s19", "na\xc3\xafve.s19", "tab\there.s19",
                                 "quote\"back\\slash.s19", "\xed\xa0\x80.s19"};
    std::string args;
    for (const std::string& name : names) {
        write_file(dir / name, "S1051000AABB85\n");
        args += " " + quoted(name);
    }
    Output got =
        run_shell("cd " + quoted(dir.path()) + " && " + quoted(LINEMON) + " check --json" + args +
                  " missing.s19 | python3 -c 'import json, sys; "
                  "print(ascii([f[\"file\"] for f in json.load(sys.stdin.buffer)]))'");
    EXPECT_EQ(got.out, "['caf\\ufffd.s19', 'na\\xefve.s19', 'tab\\there.s19', "
                       "'quote\"back\\\\slash.s19', '\\ufffd\\ufffd\\ufffd.s19', 'missing.s19']\n");
}

} // namespace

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
