// The stream into a capture: a device that is not a serial port (a file, a
// FIFO, /dev/null, NUL). Kept in blocks of 4 KB when buffered, else each
// byte goes out as it comes; the platform sends through write, which ends
// the run when it cannot.
#pragma once

#include <atomic>
#include <cstddef>

class Capture {
  public:
    using Write = void (*)(const char* bytes, size_t size);
    using Hook = void (*)();

    // hold and let_through, where a signal handler may flush, bracket each
    // block's going out: the handler then finds the block either still kept
    // or written, never emptied and not yet written.
    explicit constexpr Capture(Write write, Hook hold = nullptr, Hook let_through = nullptr)
        : write_(write), hold_(hold), let_through_(let_through)
    {
    }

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
        bytes_[count_] = c;
        // A signal handler may flush in between: the byte is kept before it
        // is counted.
        std::atomic_signal_fence(std::memory_order_release);
        count_ = count_ + 1;
    }
    // Sends what is kept, if anything.
    void flush();
    // The same through another write, for a signal handler that ends the
    // run (and so must not be in flush already).
    void flush_with(Write write);

  private:
    Write write_;
    Hook hold_;
    Hook let_through_;
    bool buffered_ = true;
    char bytes_[4096] = {};
    size_t count_ = 0;
};
