// The stream into a capture: a device that is not a serial port (a file, a
// FIFO, /dev/null, NUL). Kept in blocks of 4 KB; the platform sends a block
// through write, which ends the run when it cannot.
#pragma once

#include <cstddef>

class Capture {
  public:
    using Write = void (*)(const char* bytes, size_t size);

    explicit constexpr Capture(Write write) : write_(write) {}

    void put(char c)
    {
        if (count_ == sizeof bytes_)
            flush();
        bytes_[count_++] = c;
    }
    // Sends what is kept, if anything.
    void flush();

  private:
    Write write_;
    char bytes_[4096] = {};
    size_t count_ = 0;
};
