"""The least time a guest build of a program can take for its bytes.

The guest builds have the default tick of 1 µs. Each run starts with the
settling pause; before each byte comes the pacing pause and, since both the
UART and the adapter are waited for by the line's time, the character time
of the byte before at 9600 8N1. Only this lower bound is a test: the guest
adds its own latencies, and a slow run is no fault.
"""

TICK_S = 1e-6
SETTLE_TICKS = 4096
PACING_TICKS = {"loadall": 4096, "loadusr": 592}
CHARACTER_S = 10 / 9600  # start, 8 data and a stop bit


def least_seconds(program, byte_count):
    pause = PACING_TICKS[program.rstrip("12")] * TICK_S
    return (SETTLE_TICKS * TICK_S + byte_count * pause
            + max(byte_count - 1, 0) * CHARACTER_S)  # fmt: skip


def too_fast(name, program, run, byte_count):
    """A sentence when the run took less than its bytes must take, else None."""
    least = least_seconds(program, byte_count)
    if run.seconds is not None and run.seconds < least:
        return (f"{name}: {byte_count} bytes in {run.seconds * 1000:.1f} ms, "
                f"at least {least * 1000:.1f} ms")  # fmt: skip
    return None
