#include "bench/null_platform.hpp"

#include <algorithm>

#include "core/platform.hpp"

namespace null_platform {
namespace {

std::string_view file_text;
size_t file_pos;
uint32_t line_sum;

} // namespace

void set_file(std::string_view text)
{
    file_text = text;
}

uint32_t take_line_sum()
{
    uint32_t sum = line_sum;
    line_sum = 0;
    return sum;
}

} // namespace null_platform

using namespace null_platform;

FileHandle open_file(const char*)
{
    file_pos = 0;
    return 5;
}

int16_t read_block(FileHandle, uint8_t* buffer, uint16_t size)
{
    size_t n = std::min(file_text.size() - file_pos, size_t{size});
    std::copy_n(file_text.data() + file_pos, n, buffer);
    file_pos += n;
    return static_cast<int16_t>(n);
}

void close_file(FileHandle) {}

void write_string(const char*) {}

void write_char(char) {}

void start_program() {}

int end_program()
{
    return 0;
}

void init_port(uint8_t, uint16_t, uint8_t) {}

uint8_t read_line_status(uint16_t)
{
    return 0x60;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    line_sum += value;
}

void pause_loop(uint16_t) {}
