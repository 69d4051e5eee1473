#include "platform/common/capture.hpp"

void Capture::flush()
{
    if (count_ == 0)
        return;
    if (hold_)
        hold_();
    flush_with(write_);
    if (let_through_)
        let_through_();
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
