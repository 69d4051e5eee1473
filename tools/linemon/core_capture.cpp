#include "core_capture.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "line.hpp"
#include "platform/platform.hpp"
#include "record/framer.hpp"
#include "record/text_reader.hpp"
#include "serial/transmitter.hpp"

// The core asks for its line settings; none of them matter here.
const uint16_t PORT_BASE = 0x3F8;
const uint8_t BIOS_PORT = 0;
const uint16_t PACING_COUNT = 0;

namespace {

std::string* line_bytes;
std::string failure; // why the last open or read failed

} // namespace

FileHandle open_file(const char* name)
{
    int fd = open_input(name, true, failure);
    return fd < 0 ? NO_FILE : static_cast<FileHandle>(fd);
}

int16_t read_block(FileHandle file, uint8_t* buffer, uint16_t size)
{
    for (;;) {
        ssize_t n = read(file, buffer, size);
        if (n >= 0)
            return static_cast<int16_t>(n);
        if (errno != EINTR) {
            failure = std::string("read failed: ") + strerror(errno);
            return READ_FAILED;
        }
    }
}

void close_file(FileHandle file)
{
    close(file);
}

void init_port(uint8_t, uint8_t) {}

uint8_t read_line_status(uint16_t)
{
    return IDLE_MASK;
}

void write_transmit_register(uint16_t, uint8_t value)
{
    *line_bytes += static_cast<char>(value);
}

void pause_loop(uint16_t) {}

bool send_with_core(const std::string& path, std::string& sent, std::string& reason)
{
    sent.clear();
    line_bytes = &sent;
    cur_file = open_text(path.c_str());
    if (cur_file == NO_FILE) {
        reason = failure;
        return false;
    }
    end_of_file = 0;
    slot_kind = SLOT_MIDDLE;
    send_lead_in();
    send_file();
    bool failed = text_read_failed();
    close_text(cur_file);
    cur_file = NO_FILE;
    if (failed)
        reason = failure;
    return !failed;
}
