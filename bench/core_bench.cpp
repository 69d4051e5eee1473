// Speed of the framer and its reader on the null platform, in characters of
// S-record text per second: a 64 KB image in 32-byte S1 records, CR LF line
// ends, as a file copied from DOS would have.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/null_platform.hpp"
#include "core/framer.hpp"
#include "core/text_reader.hpp"

namespace {

constexpr uint32_t IMAGE_SIZE = 0x10000;
constexpr uint32_t RECORD_DATA = 32;

void append_hex(std::string& text, uint8_t value)
{
    constexpr char DIGITS[] = "0123456789ABCDEF";
    text += DIGITS[value >> 4];
    text += DIGITS[value & 0x0F];
}

std::string make_image()
{
    std::string text = "S00600004844521B\r\n";
    for (uint32_t address = 0; address < IMAGE_SIZE; address += RECORD_DATA) {
        auto count = static_cast<uint8_t>(RECORD_DATA + 3);
        uint8_t sum = count + static_cast<uint8_t>(address >> 8) + static_cast<uint8_t>(address);
        text += "S1";
        append_hex(text, count);
        append_hex(text, static_cast<uint8_t>(address >> 8));
        append_hex(text, static_cast<uint8_t>(address));
        for (uint32_t i = 0; i < RECORD_DATA; ++i) {
            auto data = static_cast<uint8_t>((address + i) * 37 + 11);
            sum += data;
            append_hex(text, data);
        }
        append_hex(text, static_cast<uint8_t>(~sum));
        text += "\r\n";
    }
    text += "S9030000FC\r\n";
    return text;
}

const std::string& image()
{
    static const std::string text = make_image();
    return text;
}

void set_rate(benchmark::State& state)
{
    state.counters["chars"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                     static_cast<double>(image().size()),
                                                 benchmark::Counter::kIsRate);
}

void framer_send_file(benchmark::State& state)
{
    null_platform::set_file(image());
    for (auto _ : state) {
        cur_file = open_text("temp1.s19");
        end_of_file = 0;
        slot_kind = SLOT_LAST;
        send_file();
        close_text(cur_file);
        benchmark::DoNotOptimize(null_platform::take_line_sum());
    }
    set_rate(state);
}
BENCHMARK(framer_send_file);

void reader_read_text_char(benchmark::State& state)
{
    null_platform::set_file(image());
    for (auto _ : state) {
        FileHandle file = open_text("temp1.s19");
        uint32_t sum = 0;
        for (int16_t c; (c = read_text_char(file)) != TEXT_END;)
            sum += static_cast<uint16_t>(c);
        close_text(file);
        benchmark::DoNotOptimize(sum);
    }
    set_rate(state);
}
BENCHMARK(reader_read_text_char);

} // namespace

BENCHMARK_MAIN();
