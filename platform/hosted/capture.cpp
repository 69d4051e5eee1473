#include "platform/hosted/capture.hpp"

void Capture::flush()
{
    flush_with(write_);
}

void Capture::flush_with(Write write)
{
    if (count_ == 0)
        return;
    // Emptied first: a write that fails ends the run through the console,
    // which flushes again.
    size_t n = count_;
    count_ = 0;
    write(bytes_, n);
}
