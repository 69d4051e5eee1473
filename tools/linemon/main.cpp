// linemon: the other end of the line. Receives what the four programs send
// and decodes it as the target does, or checks S-record files beforehand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "check.hpp"
#include "decoder.hpp"
#include "line.hpp"
#include "receive.hpp"
#include "report.hpp"

namespace {

constexpr int EXIT_PROBLEMS = 1; // the stream or a file was not clean
constexpr int EXIT_TROUBLE = 2;  // could not run: usage, device, output file

const char USAGE[] =
    "usage: linemon [options] [DEVICE | CAPTURE | -]\n"
    "       linemon [options] --pty PATH\n"
    "       linemon check [--json] FILE...\n"
    "Receives the stream of loadall1, loadall2, loadusr1 or loadusr2 from a serial\n"
    "device (set to 9600 8N1), a capture file or standard input (the default), or,\n"
    "with --pty, from a new pseudo-terminal linked at PATH: the simulated target.\n"
    "Prints one line per file received and every protocol problem.\n"
    "  --pty PATH       be the target: create a pseudo-terminal, link it at PATH\n"
    "  --idle SECONDS   stop when no byte has come for this long, once bytes came\n"
    "  --s19 PREFIX     write each file's image to PREFIX1.s19, PREFIX2.s19, ...\n"
    "  --bin PREFIX     the same as binary from address 0, gaps 0x00: PREFIX1.bin, ...\n"
    "  --json           the summary as JSON\n"
    "  --quiet          no progress line on standard error\n"
    "  --version        print the version and exit\n"
    "Exit status: 0 clean stream, 1 protocol problems, 2 could not run.\n";

struct Options {
    std::string source; // empty: standard input
    std::string pty;
    double idle = 0;
    std::string s19_prefix;
    std::string bin_prefix;
    bool json = false;
    bool quiet = false;
};

[[noreturn]] void usage_error(const std::string& message)
{
    fprintf(stderr, "linemon: %s\n%s", message.c_str(), USAGE);
    exit(EXIT_TROUBLE);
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
            fputs(USAGE, stdout);
            exit(0);
        } else if (arg == "--version") {
            puts("linemon " LINEMON_VERSION);
            exit(0);
        } else if (arg == "--pty") {
            o.pty = value();
        } else if (arg == "--idle") {
            std::string v = value();
            char* end = nullptr;
            o.idle = strtod(v.c_str(), &end);
            if (end == v.c_str() || *end || o.idle <= 0)
                usage_error("--idle needs a number of seconds above 0");
        } else if (arg == "--s19") {
            o.s19_prefix = value();
        } else if (arg == "--bin") {
            o.bin_prefix = value();
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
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
    return o;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out)
        return true;
    fprintf(stderr, "linemon: %s: cannot write: %s\n", path.c_str(), strerror(errno));
    return false;
}

bool write_images(const Decoder& decoder, const Options& o)
{
    bool ok = true;
    int index = 0;
    for (const ReceivedFile& file : decoder.files()) {
        std::string n = std::to_string(++index);
        if (!o.s19_prefix.empty())
            ok = write_file(o.s19_prefix + n + ".s19", file.image.s19()) && ok;
        if (!o.bin_prefix.empty())
            ok = write_file(o.bin_prefix + n + ".bin", file.image.binary()) && ok;
    }
    return ok;
}

int run_receive(const Options& o)
{
    Line line;
    bool opened = !o.pty.empty()                        ? open_pty(o.pty, line)
                  : o.source.empty() || o.source == "-" ? open_stdin(line)
                                                        : open_device(o.source, line);
    if (!opened) {
        close_line(line);
        return EXIT_TROUBLE;
    }
    if (!o.pty.empty())
        fprintf(stderr, "linemon: simulated target waiting at %s\n", o.pty.c_str());
    ReceiveOptions options;
    options.idle_seconds = o.idle;
    options.progress = !o.quiet && isatty(STDERR_FILENO);
    Decoder decoder;
    std::string ended_by = receive(line, decoder, options);
    close_line(line);
    std::string summary =
        o.json ? summary_json(decoder, ended_by) : summary_text(decoder, ended_by);
    fputs(summary.c_str(), stdout);
    fflush(stdout);
    if (!write_images(decoder, o) || ended_by == "read error")
        return EXIT_TROUBLE;
    return decoder.clean() ? 0 : EXIT_PROBLEMS;
}

int run_check(int argc, char** argv)
{
    bool json = false;
    std::vector<std::string> paths;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0)
            json = true;
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty())
        usage_error("check needs at least one file");
    return check_files(paths, json);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "check") == 0)
        return run_check(argc, argv);
    return run_receive(parse(argc, argv));
}
