// The stream into a capture: a device that is not a serial port (a file, a
// FIFO, /dev/null, NUL). Kept in blocks of 4 KB when buffered, else each
// byte goes out as it comes; the platform sends through write, which ends
// the run when it cannot.
#pragma once

#include <cstddef>

class Capture {
  public:
    using Write = void (*)(const char* bytes, size_t size);

    explicit constexpr Capture(Write write) : write_(write) {}

    void set_buffered(bool buffered)
    {
        flush();
        buffered_ = buffered;
    }
    void put(char c)
    {
        if (!buffered_) {
            write_(&c, 1);
            return;
        }
        if (count_ == sizeof bytes_)
            flush();
        bytes_[count_++] = c;
    }
    // Sends what is kept, if anything.
    void flush();

  private:
    Write write_;
    bool buffered_ = true;
    char bytes_[4096] = {};
    size_t count_ = 0;
};
