#include "receive.hpp"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PROGRESS_MS = 200; // between updates of the progress line
// After the final "Z" on a port or a pseudo-terminal, whose input need not
// end, what follows it at once is still read: it is no part of the
// download. The programs send nothing after it.
constexpr double AFTER_Z_SECONDS = 0.5;

bool progress_shown;

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void show_progress(const Decoder& decoder, Clock::time_point first_byte)
{
    const std::vector<ReceivedFile>& files = decoder.files();
    unsigned frames = 0;
    size_t data_bytes = 0;
    if (!files.empty()) {
        frames = files.back().frames;
        data_bytes = files.back().data_bytes;
    }
    progress_shown = true;
    double elapsed = seconds_since(first_byte);
    double rate = elapsed > 0 ? static_cast<double>(decoder.offset()) / elapsed : 0;
    fprintf(
        stderr,
        "\rreceiving file %zu | frames %u | data bytes %zu | %zu bytes in all | %.0f bytes/s\033[K",
        decoder.file_count(), frames, data_bytes, decoder.offset(), rate);
    fflush(stderr);
}

} // namespace

void clear_progress()
{
    if (!progress_shown)
        return;
    progress_shown = false;
    fputs("\r\033[K", stderr);
    fflush(stderr);
}

std::string receive(Line& line, Decoder& decoder, const ReceiveOptions& options)
{
    unsigned char buffer[4096];
    bool started = false;
    Clock::time_point first_byte{};
    Clock::time_point last_byte{};
    Clock::time_point last_shown{};
    std::string ended_by;
    bool live = line.is_port || line.is_pty;
    double after_z = options.idle_seconds > 0 && options.idle_seconds < AFTER_Z_SECONDS
                         ? options.idle_seconds
                         : AFTER_Z_SECONDS;
    while (ended_by.empty()) {
        int timeout = -1;
        // A capture or standard input is read to its end, a live line until
        // it has been quiet for a while after the final "Z".
        double quiet = decoder.done() && live ? after_z : options.idle_seconds;
        if (started && quiet > 0) {
            double left = quiet - seconds_since(last_byte);
            timeout = left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
        }
        if (options.progress && started && (timeout < 0 || timeout > PROGRESS_MS))
            timeout = PROGRESS_MS;
        size_t got = 0;
        switch (read_line(line, buffer, sizeof buffer, timeout, got)) {
        case ReadResult::DATA:
            if (!started)
                first_byte = Clock::now();
            started = true;
            last_byte = Clock::now();
            decoder.feed(buffer, got);
            break;
        case ReadResult::TIMEOUT:
            if (started && quiet > 0 && seconds_since(last_byte) >= quiet)
                ended_by = decoder.done() ? "Z" : "idle time";
            break;
        case ReadResult::END:
            ended_by = decoder.done() ? "Z" : "end of input";
            break;
        case ReadResult::INTERRUPTED:
            ended_by = decoder.done() ? "Z" : "interrupt";
            break;
        case ReadResult::FAILED:
            ended_by = "read error";
            break;
        }
        if (options.progress && started &&
            (!ended_by.empty() || seconds_since(last_shown) * 1000 >= PROGRESS_MS)) {
            show_progress(decoder, first_byte);
            last_shown = Clock::now();
        }
    }
    clear_progress();
    decoder.finish();
    return ended_by;
}
