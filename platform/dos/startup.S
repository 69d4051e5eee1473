// Start-up of a .COM program. DOS enters at offset 0x100 with CS, DS, ES
// and SS on the program's one segment and SP near its top. The compiled
// code is 32-bit code with operand and address size prefixes, so the upper
// half of ESP must be zero before the first push. No constructors: every
// global is constant-initialised or zero.
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    movzwl %sp, %esp
    cld
    // Zero .bss: the image holds only its start.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll main
    // Terminate with return code: AL is the exit status main returned.
    movb $0x4C, %ah
    int $0x21

    .section .note.GNU-stack, "", @progbits
