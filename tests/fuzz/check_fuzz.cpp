// Fuzzes linemon check on one S-record file, or check --as on a folder,
// behind two choice characters:
//   1st: XOR '0', bit 0: the content is a folder's download (cut at each
//        "~" into the files of the program's list, in send order), else one
//        file; bit 1: the program is loadall1, else loadusr1; bits 5-2: in a
//        folder, the files whose names are written in capitals, and for one
//        file the length of its name, taken from the content's start (0:
//        "f.s19");
//   2nd: XOR '0', bits 3-0: in a folder, the files left out.
// So "00" followed by an S-record file checks that file; the download
// fuzzer's seeds serve. Checked on every input: the report ends, every
// problem it counts is printed or counted in a "... and N more" line, each
// file prints no more than the bound, its line bytes add up from its
// frames and data bytes, the status matches the closing line, and no byte
// of the report is a control character but its line ends, whatever the
// file's name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "check.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& report = "")
{
    fprintf(stderr, "check_fuzz: %s\n%s", what, report.c_str());
    abort();
}

// Problems a file may print: those kept, and the names a slot hides.
constexpr size_t PRINTED_MAX = 25 + 8;

// Each slot sends its lead-in and end marker, and each frame its header.
constexpr size_t SLOT_BYTES = 11;
constexpr size_t FRAME_HEADER = 4;

std::string folder;

void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write the input");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void empty_folder(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        unlink((folder + "/" + name).c_str());
}

// "12 frames, 384 data bytes" at the start of text, if it is there.
bool sizes(const std::string& text, size_t& frames, size_t& data_bytes)
{
    unsigned long f = 0;
    unsigned long d = 0;
    if (sscanf(text.c_str(), "%lu frame%*[s], %lu data byte", &f, &d) != 2 &&
        sscanf(text.c_str(), "%lu frame, %lu data byte", &f, &d) != 2)
        return false;
    frames = f;
    data_bytes = d;
    return true;
}

// "  ... and 1,999,974 more"
size_t digits(const std::string& line)
{
    size_t n = 0;
    for (char c : line) {
        if (c >= '0' && c <= '9')
            n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

size_t number_after(const std::string& line, const std::string& before)
{
    size_t at = line.find(before);
    return at == std::string::npos ? 0 : strtoul(line.c_str() + at + before.size(), nullptr, 10);
}

void check_report_text(const std::string& report, int status, bool as_program, size_t slots)
{
    for (unsigned char c : report) {
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            fail("a control character in the report", report);
    }
    size_t files = 0;
    size_t problems = 0;
    size_t printed = 0;
    size_t line_bytes = 0;
    size_t said_bytes = 0;
    std::string closing;
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos)
            fail("the report does not end with a line end", report);
        std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line.rfind("check: ", 0) == 0) {
            closing = line;
        } else if (line.rfind("on the line: ", 0) == 0) {
            said_bytes = number_after(line, "on the line: ");
        } else if (line.rfind("  ... and ", 0) == 0) {
            problems += digits(line);
        } else if (line.rfind("  skipped: ", 0) == 0 || line.rfind("nothing to send", 0) == 0 ||
                   (as_program && line.rfind("  ", 0) == 0 &&
                    line.find(" is not a name ") != std::string::npos) ||
                   line == "  no .s19 file is there at all") {
        } else if (line.rfind("  ", 0) == 0) {
            ++problems;
            if (++printed > PRINTED_MAX)
                fail("a file prints more problems than the bound", report);
        } else {
            ++files;
            printed = 0;
            // "name: 2 frames, 3 data bytes, ...", or why it was not read;
            // the ranges after the sizes hold no ": ".
            size_t frames = 0;
            size_t data_bytes = 0;
            line_bytes += SLOT_BYTES;
            for (size_t c = line.rfind(": "); c != std::string::npos && c > 0;
                 c = line.rfind(": ", c - 1)) {
                if (sizes(line.substr(c + 2), frames, data_bytes)) {
                    line_bytes += frames * FRAME_HEADER + data_bytes;
                    break;
                }
            }
        }
    }
    if (closing.empty())
        fail("no closing line", report);
    if (files != slots)
        fail("a file line missing", report);
    if (number_after(closing, "check: ") != slots)
        fail("the closing line's count of files is wrong", report);
    size_t said = 0;
    size_t comma = closing.find(" problem");
    if (comma != std::string::npos) {
        size_t start = closing.rfind(", ", comma);
        said = strtoul(closing.c_str() + start + 2, nullptr, 10);
    }
    if (said != problems)
        fail("problems printed and problems counted differ", report);
    bool clean = closing.size() >= 7 && closing.compare(closing.size() - 7, 7, ", clean") == 0;
    if (clean != (status == 0))
        fail("the status and the closing line differ", report);
    if (as_program && said_bytes != line_bytes)
        fail("the bytes on the line do not add up", report);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string name = std::filesystem::temp_directory_path() / "check_fuzz-XXXXXX";
    if (!mkdtemp(name.data()))
        fail("no folder for the inputs");
    folder = name;
    atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    unsigned first = data[0] ^ '0';
    unsigned second = data[1] ^ '0';
    std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
    bool as_program = first & 1;
    bool lead = first & 2;
    unsigned bits = (first >> 2) & 0xF;
    CheckOptions o;
    std::vector<std::string> written;
    size_t slots = 1;
    if (as_program) {
        std::vector<std::string> names = {"temp1.s19", "vectors.s19", "temp2.s19"};
        if (lead)
            names.insert(names.begin(), "buffalo.s19");
        o.program = lead ? "loadall1" : "loadusr1";
        o.lead_file = lead;
        o.lead_programs = {"loadall1", "loadall2"};
        o.dir = folder;
        slots = names.size();
        size_t at = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            size_t end = content.find('~', at);
            std::string text = content.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? content.size() : end + 1;
            if (second & (1u << i))
                continue;
            std::string name = names[i];
            if (bits & (1u << i)) {
                for (char& c : name)
                    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
            write_file(folder + "/" + name, text);
            written.push_back(name);
        }
    } else {
        // Any bytes but a slash and NUL can be a file's name.
        size_t length = bits < content.size() ? bits : content.size();
        std::string name = content.substr(0, length);
        content.erase(0, length);
        for (char& c : name)
            c = c == '/' || c == 0 ? '_' : c;
        if (name.empty() || name == "." || name == "..")
            name = "f.s19";
        write_file(folder + "/" + name, content);
        written.push_back(name);
        o.paths = {folder + "/" + name};
    }
    int status = -1;
    std::string report = check_report(o, status);
    empty_folder(written);
    check_report_text(report, status, as_program, slots);
    return 0;
}
