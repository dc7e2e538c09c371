// Entry of PROMBURN.COM. DOS jumps here with CS = DS = ES = SS = the PSP
// segment and SP near the top of the segment.
        .code16gcc
        .section .startup, "ax"
        .globl _start
        .type  _start, @function
_start:
        // The compiled code addresses the stack through ESP: clear its high half.
        movzwl  %sp, %esp
        cld
        // Zero the run state and the BSS (both lie inside the segment, so
        // 16-bit addressing does).
        xorb    %al, %al
        movw    $__runstate_start, %di
        movw    $__runstate_end, %cx
        subw    %di, %cx
        rep stosb
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        rep stosb
        calll   DosStart
        // DosStart never returns; should it, leave through DOS.
        movw    $0x4c01, %ax
        int     $0x21
        .size  _start, . - _start

        .section .note.GNU-stack, "", @progbits
