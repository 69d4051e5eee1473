#include "platform/sim/sim.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>

#include "core/platform.hpp"

namespace sim {
namespace {

struct OpenFile {
    const File* file;
    size_t pos;
};

std::map<std::string, File> files;
std::map<FileHandle, OpenFile> handles;
FileHandle next_handle;
std::vector<Event> events;
std::deque<uint8_t> lsr_script;
uint16_t read_size;
size_t call_limit;

void record(Call call, uint16_t address, uint16_t value, std::string name = {})
{
    if (call_limit != 0 && events.size() >= call_limit) {
        fprintf(stderr, "sim: more than %zu platform calls\n", call_limit);
        abort();
    }
    events.push_back({call, address, value, std::move(name)});
}

} // namespace

void reset()
{
    files.clear();
    handles.clear();
    next_handle = 5;
    events.clear();
    lsr_script.clear();
    read_size = 0x7FFF;
    call_limit = 0;
}

void add_file(const std::string& name, File file)
{
    files[name] = std::move(file);
}

void add_file(const std::string& name, const std::string& bytes)
{
    add_file(name, File{bytes});
}

void set_read_size(uint16_t size)
{
    read_size = size;
}

void script_line_status(std::vector<uint8_t> statuses)
{
    lsr_script.assign(statuses.begin(), statuses.end());
}

void limit_calls(size_t count)
{
    call_limit = count;
}

const std::vector<Event>& log()
{
    return events;
}

std::string console()
{
    std::string text;
    for (const Event& e : events)
        if (e.call == Call::CONSOLE)
            text += e.name;
    return text;
}

std::string line()
{
    std::string bytes;
    for (const Event& e : events)
        if (e.call == Call::WRITE_THR)
            bytes += static_cast<char>(e.value);
    return bytes;
}

int open_files()
{
    return static_cast<int>(handles.size());
}

} // namespace sim

using namespace sim;

FileHandle open_file(const char* name)
{
    record(Call::OPEN, 0, 0, name);
    auto it = files.find(name);
    if (it == files.end() || !it->second.opens)
        return NO_FILE;
    if (!it->second.readable)
        return UNREADABLE_FILE;
    handles[next_handle] = {&it->second, 0};
    return next_handle++;
}

int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size)
{
    record(Call::READ, 0, size);
    OpenFile& open = handles.at(file);
    const File& f = *open.file;
    size_t end = f.bytes.size();
    if (f.fail_after >= 0) {
        if (open.pos >= static_cast<size_t>(f.fail_after))
            return READ_FAILED;
        end = std::min(end, static_cast<size_t>(f.fail_after));
    }
    size_t n = std::min({end - open.pos, size_t{size}, size_t{read_size}});
    std::copy_n(f.bytes.begin() + static_cast<long>(open.pos), n, buffer);
    open.pos += n;
    return static_cast<int16_t>(n);
}

void close_file(FileHandle file)
{
    record(Call::CLOSE, 0, 0);
    if (handles.erase(file) == 0)
        throw std::logic_error("close of a file that is not open");
}

void write_string(const char* text)
{
    record(Call::CONSOLE, 0, 0, text);
}

void write_char(char c)
{
    record(Call::CONSOLE, 0, 0, c == '\r' ? "\r\n" : std::string(1, c));
}

void start_program() {}

int end_program()
{
    return 0;
}

void init_port(uint8_t bios_port, uint16_t address, uint8_t params)
{
    record(Call::INIT_PORT, address, params);
    events.back().bios_port = bios_port;
}

uint8_t read_line_status(uint16_t address)
{
    uint8_t status = LINE_IDLE;
    if (!lsr_script.empty()) {
        status = lsr_script.front();
        lsr_script.pop_front();
    }
    record(Call::READ_LSR, address, status);
    return status;
}

void write_transmit_register(uint16_t address, uint8_t value)
{
    record(Call::WRITE_THR, address, value);
}

void pause_loop(uint16_t count)
{
    record(Call::PAUSE, 0, count);
}
