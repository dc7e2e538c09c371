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
        // Zero the run state and the BSS, which lie back to back below it,
        // four bytes at a time (com.ld aligns both ends to 4).
        xorl    %eax, %eax
        movw    $__runstate_start, %di
        movw    $__zero_end, %cx
        subw    %di, %cx
        shrw    $2, %cx
        rep stosl
        // The program's handlers for Ctrl-C and Ctrl-Break (int 23h) and
        // for DOS's critical errors (int 24h), so that neither can end the
        // program in the middle of a flash. DOS puts the vectors back from
        // the PSP when the program ends.
        movw    $0x2523, %ax
        movw    $promburn_break_handler, %dx
        int     $0x21
        movw    $0x2524, %ax
        movw    $promburn_critical_handler, %dx
        int     $0x21
        calll   DosStart
        // DosStart never returns; should it, leave through DOS.
        movw    $0x4c01, %ax
        int     $0x21
        .size  _start, . - _start

// int 23h: the Ctrl-C or Ctrl-Break is ignored. Returning with iret makes
// DOS go on with the call it was in.
promburn_break_handler:
        iretw

// int 24h: "fail": DOS (3.1 and later) ends the call with the carry set,
// and the program reports the failed read or write with its own message.
promburn_critical_handler:
        movb    $3, %al
        iretw

        .section .note.GNU-stack, "", @progbits
