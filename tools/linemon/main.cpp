// linemon: the other end of the line. Receives what the four programs send
// and decodes it as the target does, or checks S-record files beforehand.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_file.hpp"
#include "check.hpp"
#include "console.hpp"
#include "core/programs.hpp"
#include "decoder.hpp"
#include "line.hpp"
#include "platform/common/printable.hpp"
#include "plot.hpp"
#include "receive.hpp"
#include "report.hpp"
#include "timing.hpp"
#include "uart.hpp"
#include "vcd.hpp"

namespace {

constexpr int EXIT_PROBLEMS = 1; // the stream or a file was not clean
constexpr int EXIT_TROUBLE = 2;  // could not run: usage, device, output file

// --idle, in seconds: from the poll's millisecond to a day.
constexpr double IDLE_MIN = 0.001;
constexpr double IDLE_MAX = 86400;
// --pause, in ms.
constexpr double PAUSE_MAX_MS = 60'000;
// Fewer samples than this a bit cannot place a start bit well enough to
// time its gap.
constexpr double LEAST_SAMPLES_PER_BIT = 8;

// "loadall1, loadall2, loadusr1 or loadusr2", from the table.
std::string program_names()
{
    std::string names;
    for (const Program& p : PROGRAMS)
        names += (names.empty()                  ? ""
                  : &p == std::end(PROGRAMS) - 1 ? " or "
                                                 : ", ") +
                 std::string(p.name);
    return names;
}

// Only what this build can do: Windows has no pseudo-terminals.
std::string usage()
{
    std::string text = "usage: linemon [options] [DEVICE | CAPTURE | -]\n"
                       "       linemon [options] --logic FILE [--channel NAME] [--invert]\n"
                       "               [--pause MS] [--plot FILE.svg]\n";
    if (PTY_AVAILABLE)
        text += "       linemon [options] --pty PATH\n";
    text += "       linemon check [--json] [--quiet] FILE...\n"
            "       linemon check [--json] [--quiet] --as PROGRAM [DIR]\n"
            "Receives the stream of " +
            program_names() +
            " from a serial\n"
            "device (set to 9600 8N1), a capture file or standard input (the default)";
    text += PTY_AVAILABLE ? ", or,\nwith --pty, from a new pseudo-terminal linked at PATH: the "
                            "simulated target.\n"
                          : ".\n";
    text += "Prints one line per file received and every protocol problem.\n";
    if (PTY_AVAILABLE)
        text += "  --pty PATH       be the target: create a pseudo-terminal, link it at PATH\n"
                "  --serve          with --pty, serve one download after another, each with its\n"
                "                   report, until stopped (Ctrl-C)\n";
    text += "  --idle SECONDS   stop when no byte has come for this long, once bytes came;\n"
            "                   from 0.001 to 86400\n"
            "  --s19 PREFIX     write each file's image to PREFIX1.s19, PREFIX2.s19, ...\n"
            "  --bin PREFIX     the same as binary from address 0, gaps 0x00: PREFIX1.bin, ...\n"
            "  --logic FILE     read a logic analyser's capture of the TX line: a VCD, or\n"
            "                   where sigrok-cli is installed a sigrok session (.sr); report\n"
            "                   each byte's gap against the pause\n"
            "  --channel NAME   the capture's channel on TX (needed when it has several)\n"
            "  --invert         the capture was taken behind an RS-232 level converter\n"
            "  --pause MS       the pause to hold the gaps against (--as gives the program's)\n"
            "  --plot FILE      with --logic, draw the gaps as an SVG picture in FILE\n"
            "  --as PROGRAM     the stream is that of " +
            program_names() +
            ":\n"
            "                   each file is named as it sends it; with check, its download\n"
            "                   from DIR (the current directory), as it finds it\n"
            "  --json           the summary as JSON\n"
            "  --quiet          no progress line on standard error; with check, only the\n"
            "                   files that have problems\n"
            "  --version        print the version and exit\n"
            "Exit status: 0 clean, 1 problems in the stream or the files, 2 could not run.\n";
    return text;
}

struct Options {
    std::string source;               // empty: standard input
    const Program* program = nullptr; // --as: the stream is this program's
    std::string pty;
    bool serve = false; // --pty: one download after another
    double idle = 0;
    std::string s19_prefix;
    std::string bin_prefix;
    bool json = false;
    bool quiet = false;
    std::string logic; // --logic: a capture of the line's levels
    std::string channel;
    bool invert = false;
    double pause_ms = -1; // --pause; -1 when not given
    std::string plot;
};

[[noreturn]] void usage_error(const std::string& message)
{
    print_to(stderr, "linemon: %s (linemon --help shows the usage)\n", printable(message).c_str());
    exit(EXIT_TROUBLE);
}

[[noreturn]] void help()
{
    write_text_to(stdout, usage());
    exit(0);
}

// An option's number, which must be all of its text and within [low, high].
double number_in(const std::string& text, double low, double high, const char* usage)
{
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || !std::isfinite(v) || v < low || v > high)
        usage_error(usage);
    return v;
}

const Program* program_named(const std::string& name)
{
    return find_program(name.c_str());
}

// The names a program sends, in order; none without one.
std::vector<std::string> download_names(const Program* program)
{
    std::vector<std::string> names;
    if (program) {
        for (const DownloadFile& file : download_list(*program))
            names.push_back(file.name);
    }
    return names;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            help();
        } else if (arg == "--version") {
            puts("linemon " LINEMON_VERSION);
            exit(0);
        } else if (arg == "--pty") {
            o.pty = value();
        } else if (arg == "--serve") {
            o.serve = true;
        } else if (arg == "--idle") {
            o.idle = number_in(value(), IDLE_MIN, IDLE_MAX,
                               "--idle takes a number of seconds from 0.001 to 86400");
        } else if (arg == "--s19") {
            o.s19_prefix = value();
        } else if (arg == "--bin") {
            o.bin_prefix = value();
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--as") {
            o.program = program_named(value());
            if (!o.program)
                usage_error("--as takes " + program_names());
        } else if (arg == "--logic") {
            o.logic = value();
        } else if (arg == "--channel") {
            o.channel = value();
        } else if (arg == "--invert") {
            o.invert = true;
        } else if (arg == "--pause") {
            o.pause_ms = number_in(value(), 0, PAUSE_MAX_MS,
                                   "--pause takes a number of milliseconds from 0 to 60000");
        } else if (arg == "--plot") {
            o.plot = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else if (o.source.empty()) {
            o.source = arg;
        } else {
            usage_error("one source only");
        }
    }
    if (!o.pty.empty() && !o.source.empty())
        usage_error("--pty and a source do not go together");
    if (o.serve && o.pty.empty())
        usage_error("--serve goes with --pty");
    if (!o.logic.empty() && (!o.source.empty() || !o.pty.empty()))
        usage_error("--logic reads a capture of its own: no source or --pty with it");
    if (o.logic.empty() && (!o.channel.empty() || o.invert || o.pause_ms >= 0 || !o.plot.empty()))
        usage_error("--channel, --invert, --pause and --plot go with --logic");
    return o;
}

// Whether everything printed reached standard output; says so when not.
bool output_written()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    print_to(stderr, "linemon: standard output: write failed: %s\n", strerror(errno));
    return false;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path_of(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out)
        return true;
    print_to(stderr, "linemon: %s: cannot write: %s\n", printable(path).c_str(), strerror(errno));
    return false;
}

bool write_images(const ReceivedFile& file, size_t number, const Options& o)
{
    bool ok = true;
    std::string n = std::to_string(number);
    if (!o.s19_prefix.empty())
        ok = write_file(o.s19_prefix + n + ".s19", file.image.as_s19()) && ok;
    if (!o.bin_prefix.empty())
        ok = write_file(o.bin_prefix + n + ".bin", file.image.as_binary()) && ok;
    return ok;
}

// Without --as the stream is still one of the programs': each sends 3 or 4
// files, and a loader that dropped one must not pass.
void expect_some_program(Decoder& decoder)
{
    auto files_of = [](const Program& p) { return size_t{download_list(p).count}; };
    std::vector<size_t> counts;
    for (const Program& p : PROGRAMS) {
        if (std::find(counts.begin(), counts.end(), files_of(p)) == counts.end())
            counts.push_back(files_of(p));
    }
    std::sort(counts.begin(), counts.end());
    std::string sends;
    for (size_t files : counts) {
        std::vector<std::string> names;
        for (const Program& p : PROGRAMS) {
            if (files_of(p) == files)
                names.push_back(p.name);
        }
        sends += sends.empty() ? "" : ", ";
        for (size_t i = 0; i < names.size(); ++i)
            sends += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        sends += (names.size() == 1 ? " sends " : " send ") + std::to_string(files);
    }
    decoder.expect_file_counts(counts, sends);
}

int run_receive(const Options& o)
{
    Line line;
    bool from_stdin = o.pty.empty() && (o.source.empty() || o.source == "-");
    bool opened = !o.pty.empty() ? open_pty(o.pty, line)
                  : from_stdin   ? open_stdin(line)
                                 : open_device(o.source, line);
    if (!opened) {
        close_line(line);
        return EXIT_TROUBLE;
    }
    if (!o.pty.empty())
        print_to(stderr, "linemon: simulated target waiting at %s\n", printable(o.pty).c_str());
    if (from_stdin && stdin_is_terminal())
        print_to(stderr,
                 "linemon: reading the stream from standard input, a terminal (%s ends it; "
                 "linemon --help shows the usage)\n",
                 END_OF_INPUT_KEYS);
    ReceiveOptions options;
    options.idle_seconds = o.idle;
    options.progress = !o.quiet && stderr_is_terminal();
    // Each file is printed and written out as it ends, and then forgotten.
    const std::vector<std::string> slots = download_names(o.program);
    // With --serve, one download after another: each is received and
    // reported as a run of its own, and the target waits for the next.
    int status = 0;
    for (;;) {
        Summary summary(stdout, o.json, slots);
        bool written = true;
        Decoder decoder([&](const ReceivedFile& file, size_t number) {
            clear_progress();
            summary.file(file, number);
            written = write_images(file, number, o) && written;
        });
        if (o.program)
            decoder.expect_files(slots.size(), o.program->name);
        else
            expect_some_program(decoder);
        std::string ended_by = receive(line, decoder, options);
        bool last = !o.serve || stopped() || ended_by == "read error";
        if (last)
            close_line(line);
        // Stopped while waiting for a download, the first or the next: that
        // one never began.
        if (!(o.serve && decoder.offset() == 0)) {
            summary.close(decoder, ended_by);
            if (!decoder.clean())
                status = EXIT_PROBLEMS;
        }
        const bool output_ok = output_written();
        const bool trouble = !output_ok || !written || ended_by == "read error";
        if (last || trouble)
            end_reception();
        if (trouble)
            return EXIT_TROUBLE;
        if (last)
            return status;
        if (!await_next_sender(line)) {
            close_line(line);
            return EXIT_TROUBLE;
        }
    }
}

constexpr size_t CAPTURE_CHUNK = 64 * 1024; // bytes read at a time

// Reads the whole capture once: whether it can be read, its channel, and the
// finest step of its changes, for a dump that does not state its rate.
bool look_at_capture(const Options& o, double& rate_hz)
{
    CaptureFile capture;
    if (!open_capture(o.logic, capture))
        return false;
    VcdReader look(o.channel, [](int64_t, bool) {});
    std::vector<char> buffer(CAPTURE_CHUNK);
    long got = 0;
    // A session's dump, from sigrok-cli, states its rate: its header is enough.
    while (!(capture.session && look.header_done()) &&
           (got = read_capture(capture, buffer.data(), buffer.size())) > 0 && look.error().empty())
        look.feed(buffer.data(), static_cast<size_t>(got));
    const bool whole = !(capture.session && look.header_done());
    if (whole)
        look.finish();
    const bool closed = close_capture(capture, whole);
    if (got < 0 || !closed)
        return false;
    if (!look.error().empty()) {
        print_to(stderr, "linemon: %s: %s\n", printable(o.logic).c_str(), look.error().c_str());
        return false;
    }
    rate_hz = look.stated_rate() > 0 ? look.stated_rate()
              : look.step_fs() > 0   ? static_cast<double>(FS_PER_S) / look.step_fs()
                                     : static_cast<double>(FS_PER_S) / look.unit_fs();
    return true;
}

// --logic: the capture's levels decoded as the target's UART takes them,
// reported as a received stream is, then the timing of its bytes.
int run_logic(const Options& o)
{
    double rate_hz = 0;
    if (!look_at_capture(o, rate_hz))
        return EXIT_TROUBLE;
    if (rate_hz / BAUD < LEAST_SAMPLES_PER_BIT) {
        print_to(stderr,
                 "linemon: %s: %s is %.1f samples a bit at %d baud, too few to time the bytes: "
                 "capture at %s or more (1 MHz is best)\n",
                 printable(o.logic).c_str(), rate_text(rate_hz).c_str(), rate_hz / BAUD,
                 static_cast<int>(BAUD), rate_text(LEAST_SAMPLES_PER_BIT * BAUD).c_str());
        return EXIT_TROUBLE;
    }
    const std::vector<std::string> slots = download_names(o.program);
    const int64_t pause_fs = o.pause_ms >= 0 ? static_cast<int64_t>(std::llround(o.pause_ms * 1e12))
                             : o.program
                                 ? int64_t{o.program->pacing_count} * PAUSE_TICK_NS * 1'000'000
                                 : 0;
    const std::string program = o.pause_ms >= 0 ? "--pause" : o.program ? o.program->name : "";

    Summary summary(stdout, o.json, slots);
    bool written = true;
    Decoder decoder([&](const ReceivedFile& file, size_t number) {
        summary.file(file, number);
        written = write_images(file, number, o) && written;
    });
    if (o.program)
        decoder.expect_files(slots.size(), o.program->name);
    else
        expect_some_program(decoder);
    Timing timing(pause_fs, program, slots, !o.plot.empty());
    int64_t start_fs = 0;
    bool any_level = false;
    UartReceiver uart(o.invert, [&](const LineByte& b) {
        decoder.feed(&b.value, 1);
        timing.byte(b, start_fs, decoder.last_place());
    });
    VcdReader reader(o.channel, [&](int64_t time_fs, bool high) {
        // Times are told from the capture's start: its first value.
        if (!any_level)
            start_fs = time_fs;
        any_level = true;
        uart.level(time_fs, high);
    });
    CaptureFile capture;
    if (!open_capture(o.logic, capture))
        return EXIT_TROUBLE;
    std::vector<char> buffer(CAPTURE_CHUNK);
    long got = 0;
    while ((got = read_capture(capture, buffer.data(), buffer.size())) > 0 &&
           reader.error().empty())
        reader.feed(buffer.data(), static_cast<size_t>(got));
    reader.finish();
    if (!close_capture(capture) || got < 0)
        return EXIT_TROUBLE;
    if (!reader.error().empty()) {
        print_to(stderr, "linemon: %s: %s\n", printable(o.logic).c_str(), reader.error().c_str());
        return EXIT_TROUBLE;
    }
    uart.end(reader.last_fs());
    decoder.finish();
    timing.set_capture(reader.channel(), rate_hz, uart.started_inside(), uart.ended_inside());
    summary.close(decoder, "end of capture", timing.json());
    if (!o.json)
        write_text_to(stdout, timing.text());
    if (!o.plot.empty()) {
        const std::string title = "linemon --logic " + o.logic + ": gap before each byte" +
                                  (program.empty() ? "" : ", pause of " + program);
        written = write_file(o.plot, gap_plot(timing, title)) && written;
    }
    if (!output_written() || !written)
        return EXIT_TROUBLE;
    return decoder.clean() && timing.problem_count() == 0 ? 0 : EXIT_PROBLEMS;
}

int run_check(int argc, char** argv)
{
    CheckOptions o;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && (arg == "--help" || arg == "-h")) {
            help();
        } else if (options && arg == "--json") {
            o.json = true;
        } else if (options && arg == "--quiet") {
            o.quiet = true;
        } else if (options && arg == "--as") {
            if (i + 1 >= argc)
                usage_error("--as needs a value");
            const Program* program = program_named(argv[++i]);
            if (!program)
                usage_error("--as takes " + program_names());
            o.program = program->name;
            o.lead_file = program->lead_file;
            o.pause_ns = int64_t{program->pacing_count} * PAUSE_TICK_NS;
            for (const Program& p : PROGRAMS) {
                if (p.lead_file)
                    o.lead_programs.push_back(p.name);
            }
        } else if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg + " for check");
        } else {
            o.paths.push_back(arg);
        }
    }
    if (!o.program.empty()) {
        if (o.paths.size() > 1)
            usage_error("check --as takes one directory");
        o.dir = o.paths.empty() ? "" : o.paths.front();
        o.paths.clear();
        std::error_code error;
        if (!o.dir.empty() && !std::filesystem::is_directory(path_of(o.dir), error)) {
            print_to(stderr, "linemon: %s: not a directory\n", printable(o.dir).c_str());
            return EXIT_TROUBLE;
        }
    } else if (o.paths.empty()) {
        usage_error("check needs at least one file");
    }
    int status = 0;
    std::string report = check_report(o, status);
    write_text_to(stdout, report);
    return output_written() ? status : EXIT_TROUBLE;
}

} // namespace

int main(int argc, char** argv)
{
    // In UTF-8 on every system, as all text here is.
    std::vector<std::string> arguments = command_line(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments)
        utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    argv = utf8_argv.data();
    if (argc > 1 && strcmp(argv[1], "check") == 0)
        return run_check(argc, argv);
    const Options o = parse(argc, argv);
    return o.logic.empty() ? run_receive(o) : run_logic(o);
}
