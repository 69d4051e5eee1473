// Fuzzes linemon's decoder and its report on a received stream, behind two
// choice characters:
//   1st: XOR '0', bits 1-0: 0 any program's stream, 1 that of loadusr1
//        (3 files, --as), 2 that of loadall1 (4 files), 3 as 0 but JSON;
//   2nd: XOR '0', bits 6-0 cap the bytes per feed (0: all at once).
// So "00" is a plain stream, fed whole. Checked on every input: the report
// is the same however the bytes are cut up, its closing line gives the
// decoder's own counts, every problem counted is printed or counted in a
// "... and N more" line, and no more than one file is kept at a time, each
// with no more problems than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder.hpp"
#include "report.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& report = "")
{
    fprintf(stderr, "stream_fuzz: %s\n%s", what, report.c_str());
    abort();
}

// Problems a file holds beyond those kept: how its stream or its frame ended.
constexpr size_t ENDINGS = 2;

struct Run {
    std::string report;
    size_t files = 0;
    size_t frames = 0;
    size_t data_bytes = 0;
    size_t bytes = 0;
    size_t problems = 0;
    bool clean = false;
};

Run decode(const uint8_t* data, size_t size, unsigned mode, size_t cap)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    std::vector<std::string> slots;
    if (mode == 1)
        slots = {"temp1.s19", "vectors.s19", "temp2.s19"};
    if (mode == 2)
        slots = {"buffalo.s19", "temp1.s19", "vectors.s19", "temp2.s19"};
    Summary summary(out, mode == 3, slots);
    size_t numbered = 0;
    Decoder decoder([&](const ReceivedFile& file, size_t number) {
        if (number != ++numbered)
            fail("files out of order");
        if (file.problems.size() > ReceivedFile::PROBLEMS_KEPT + ENDINGS)
            fail("a file keeps more problems than the bound");
        summary.file(file, number);
    });
    if (mode == 1)
        decoder.expect_files(3, "loadusr1");
    else if (mode == 2)
        decoder.expect_files(4, "loadall1");
    else
        decoder.expect_file_counts({3, 4}, "the programs send 3 or 4");
    for (size_t at = 0; at < size;) {
        size_t n = cap == 0 || size - at < cap ? size - at : cap;
        decoder.feed(data + at, n);
        at += n;
        // Each file is handed on as it ends; only the one coming in stays.
        if (decoder.files().size() > 1)
            fail("more than one file kept");
        if (!decoder.files().empty() &&
            decoder.files().back().problems.size() > ReceivedFile::PROBLEMS_KEPT)
            fail("the file coming in keeps more problems than the bound");
    }
    decoder.finish();
    if (decoder.problems().size() > 5)
        fail("the stream keeps more problems than it has kinds");
    summary.close(decoder, decoder.done() ? "Z" : "end of input");
    fclose(out);
    Run run;
    run.report.assign(text, length);
    free(text);
    run.files = decoder.file_count();
    run.frames = decoder.frames();
    run.data_bytes = decoder.data_bytes();
    run.bytes = decoder.offset();
    run.problems = decoder.problem_count();
    run.clean = decoder.clean();
    return run;
}

std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "  ... and 1,234 more"
size_t more_count(const std::string& line)
{
    size_t n = 0;
    for (char c : line) {
        if (c >= '0' && c <= '9')
            n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

void check_text(const Run& run)
{
    size_t file_lines = 0;
    size_t problem_lines = 0;
    std::string last;
    for (size_t at = 0; at < run.report.size();) {
        size_t end = run.report.find('\n', at);
        if (end == std::string::npos)
            fail("the report does not end with a line end", run.report);
        std::string line = run.report.substr(at, end - at);
        if (line.rfind("file ", 0) == 0)
            ++file_lines;
        else if (line.rfind("  offset ", 0) == 0)
            ++problem_lines;
        else if (line.rfind("  ... and ", 0) == 0)
            problem_lines += more_count(line);
        else if (line.rfind("stream: ", 0) != 0)
            fail("a line of no known kind", run.report);
        last = line;
        at = end + 1;
    }
    if (file_lines != run.files)
        fail("file lines and the count of files differ", run.report);
    if (problem_lines != run.problems)
        fail("problems printed and problems counted differ", run.report);
    std::string closing = "stream: " + counted(run.files, "file", "files") + ", " +
                          counted(run.frames, "frame", "frames") + ", " +
                          counted(run.data_bytes, "data byte", "data bytes") + ", " +
                          counted(run.bytes, "byte", "bytes") + " in all, ended by ";
    if (last.rfind(closing, 0) != 0)
        fail("the closing line does not give the counts", run.report);
    std::string verdict =
        run.clean ? ": clean" : ": " + counted(run.problems, "problem", "problems");
    if (last.size() < verdict.size() ||
        last.compare(last.size() - verdict.size(), verdict.size(), verdict) != 0)
        fail("the closing line's verdict is wrong", run.report);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned mode = (data[0] ^ '0') & 3;
    size_t cap = (data[1] ^ '0') & 0x7F;
    data += 2;
    size -= 2;
    Run run = decode(data, size, mode, cap);
    if (run.bytes != size)
        fail("not every byte was taken", run.report);
    Run whole = decode(data, size, mode, 0);
    if (whole.report != run.report)
        fail("the report depends on how the bytes came", whole.report + "---\n" + run.report);
    if (mode != 3)
        check_text(run);
    return 0;
}
