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
