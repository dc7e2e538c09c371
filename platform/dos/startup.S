// Entry of PROMBURN.COM. DOS jumps here with CS = DS = ES = SS = the PSP
// segment and SP near the top of the segment.
        .code16gcc
        .section .startup, "ax"
        .globl _start
        .type  _start, @function
_start:
        cld
        // DOS leaves SP at FFFEh (or below, with less memory), so every
        // 32-bit push, return address and stack variable would straddle a
        // 4-byte boundary, costing a PC an extra bus cycle for each: align
        // it to 16, as the compiled code assumes. The compiled code
        // addresses the stack through ESP: clear its high half.
        andw    $0xfff0, %sp
        movzwl  %sp, %esp
        // The data's initial values follow the constants in the file; they
        // are copied up above the run state (see com.ld). Both lie inside the
        // segment, so 16-bit addressing does.
        movw    $__data_load, %si
        movw    $__data_start, %di
        movw    $__data_end, %cx
        subw    %di, %cx
        rep movsb
        // Zero the run state and the BSS, which lie back to back below it.
        xorb    %al, %al
        movw    $__runstate_start, %di
        movw    $__zero_end, %cx
        subw    %di, %cx
        rep stosb
        calll   DosStart
        // DosStart never returns; should it, leave through DOS.
        movw    $0x4c01, %ax
        int     $0x21
        .size  _start, . - _start

        .section .note.GNU-stack, "", @progbits
