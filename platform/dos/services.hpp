// The DOS and BIOS services the DOS platform uses, one wrapper each, and
// the UART's port I/O. The code runs in real mode with DS = ES = SS, so a
// near pointer in DX or BX is a full address. Every wrapper names the
// registers its service changes.
#pragma once

#include <cstdint>

namespace dos {

// int 21h AH=3Dh AL=00h, open existing file for reading (DS:DX: ASCIZ name).
// Returns the handle in AX, or sets carry with an error code in AX: then
// minus that code (-2 for a file not found).
inline int16_t open_read(const char* name)
{
    uint16_t ax;
    bool failed;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(failed)
                     : "0"(uint16_t{0x3D00}), "d"(name)
                     : "memory");
    return static_cast<int16_t>(failed ? -ax : ax);
}

// int 21h AH=3Fh, read from handle BX up to CX bytes into DS:DX.
// Returns the count read in AX (0 at the end of the file), or sets carry
// with an error code in AX: then -1.
inline int16_t read(int16_t handle, uint8_t* buffer, uint16_t size)
{
    uint16_t ax;
    bool failed;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(failed)
                     : "0"(uint16_t{0x3F00}), "b"(handle), "c"(size), "d"(buffer)
                     : "memory");
    return failed ? int16_t{-1} : static_cast<int16_t>(ax);
}

// int 21h AH=3Eh, close handle BX. Returns carry and an error code in AX
// when the handle was not open; nobody needs to know.
inline void close(int16_t handle)
{
    uint16_t ax;
    __asm__ volatile("int $0x21" : "=a"(ax) : "0"(uint16_t{0x3E00}), "b"(handle) : "cc", "memory");
}

// int 21h AH=40h, write CX bytes from DS:DX to handle BX. Returns the count
// written in AX, short when the disk is full, or sets carry with an error
// code in AX. Returns 0 when all was written, else the error code, or
// DISK_FULL for a short count.
inline constexpr uint8_t DISK_FULL = 39; // DOS's own code for it, from 4.0 on

inline uint8_t write(int16_t handle, const char* bytes, uint16_t size)
{
    uint16_t ax;
    bool failed;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(failed)
                     : "0"(uint16_t{0x4000}), "b"(handle), "c"(size), "d"(bytes)
                     : "memory");
    if (failed)
        return static_cast<uint8_t>(ax);
    return ax == size ? 0 : DISK_FULL;
}

// int 21h AH=19h, get current drive. Returns it in AL: 0 for A:, 1 for B:...
inline uint8_t current_drive()
{
    uint16_t ax;
    __asm__ volatile("int $0x21" : "=a"(ax) : "0"(uint16_t{0x1900}) : "cc");
    return static_cast<uint8_t>(ax);
}

// int 21h AH=0Eh, select drive DL (0 for A:). Returns the number of drive
// letters in AL, of no use here.
inline void select_drive(uint8_t drive)
{
    uint16_t ax;
    __asm__ volatile("int $0x21" : "=a"(ax) : "0"(uint16_t{0x0E00}), "d"(uint16_t{drive}) : "cc");
}

// int 21h AH=4Ch, end the program with exit status AL. Does not return.
[[noreturn]] inline void terminate(uint8_t status)
{
    __asm__ volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)));
    __builtin_unreachable();
}

// The word at segment:offset, outside the program's segment. FS, which a
// 386 has, keeps DS and ES on the program's segment meanwhile.
inline uint16_t peek(uint16_t segment, uint16_t offset)
{
    uint16_t value;
    __asm__ volatile("movw %w1, %%fs\n\t"
                     "movw %%fs:(%k2), %w0"
                     : "=r"(value)
                     : "r"(segment), "r"(uint32_t{offset})
                     : "memory");
    return value;
}

// Writes the word at segment:offset, as peek reads it; the DOSBox tests set
// the BIOS data area with it.
inline void poke(uint16_t segment, uint16_t offset, uint16_t value)
{
    __asm__ volatile("movw %w0, %%fs\n\t"
                     "movw %w2, %%fs:(%k1)"
                     :
                     : "r"(segment), "r"(uint32_t{offset}), "r"(value)
                     : "memory");
}

// The I/O address the BIOS lists for serial port n (0 for COM1): the word
// at 0040:2n of its data area, 0 when it found no UART for that number.
inline uint16_t bios_port_address(uint8_t port)
{
    return peek(0x40, static_cast<uint16_t>(port * 2));
}

// int 14h AH=00h, initialise serial port DX (0 for COM1) with the line
// parameter byte in AL. Returns the line status in AH and the modem status
// in AL.
inline uint16_t bios_init_port(uint8_t port, uint8_t params)
{
    uint16_t ax;
    __asm__ volatile("int $0x14" : "=a"(ax) : "0"(uint16_t{params}), "d"(uint16_t{port}) : "cc");
    return ax;
}

// One 8-bit input from I/O port DX.
inline uint8_t in(uint16_t address)
{
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "d"(address));
    return value;
}

// One 8-bit output of AL to I/O port DX.
inline void out(uint16_t address, uint8_t value)
{
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "d"(address));
}

} // namespace dos
