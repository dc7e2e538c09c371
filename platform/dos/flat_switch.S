// The parts of the DOS platform that need whole control of the registers:
// the flat-segment switch, the SMI port write and the gate through which
// the compiled code calls DOS and the video BIOS. Called from compiled
// 16-bit code (.code16gcc, -mregparm=3): arguments in EAX, EDX, ECX, return
// with retl (the gate: see there). The first two are routines that
// promburn-dos watches: the linker script keeps their .text.watched
// sections whether called or not.
        .code16gcc
        .text

// Descriptor table of the flat switch. Descriptor 08h describes the table
// itself; its first six bytes double as the image loaded into GDTR by a
// 16-bit lgdt, which takes 24 bits of base and ignores the access byte.
        .section .data.flat_gdt, "aw"
        .balign 8
        .globl  promburn_flat_gdt
promburn_flat_gdt:
        .byte 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00   // 00h null
        .byte 0x20, 0x00, 0x00, 0x00, 0x00, 0x93, 0x00, 0x00   // 08h the table (base at run time)
        .byte 0xff, 0xff, 0x00, 0x00, 0x00, 0x93, 0x00, 0x00   // 10h 64 KB data
        .byte 0xff, 0xff, 0x00, 0x00, 0x00, 0x93, 0x8f, 0x00   // 18h 4 GB data

// Set by the flat switch: from then on every DOS and BIOS call is followed
// by a reload of the 4 GB limits (promburn_int21).
        .section .bss.promburn_flat_done, "aw", @nobits
promburn_flat_done:
        .byte 0

        .text
// void PlatformLoadFlatSegments(), also the reload after each DOS and BIOS
// call once the switch was made. It touches no port and leaves the
// interrupt flag alone: interrupts are off from the switch on.
        .section .text.watched.PlatformLoadFlatSegments, "ax"
        .globl  PlatformLoadFlatSegments
        .type   PlatformLoadFlatSegments, @function
PlatformLoadFlatSegments:
        pushal
        pushw   %ds
        pushw   %es
        // The table lies in the program's segment; a reload may come while
        // DS names another (a DOS read into the image buffer).
        pushw   %cs
        popw    %ds
        // Linear address of the table: code segment x 16 + its offset.
        xorl    %eax, %eax
        movw    %cs, %ax
        shll    $4, %eax
        addl    $promburn_flat_gdt, %eax
        movw    %ax, promburn_flat_gdt + 10
        shrl    $16, %eax
        movb    %al, promburn_flat_gdt + 12
        lgdtw   promburn_flat_gdt + 8
        // Into protected mode and load the 4 GB descriptor.
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f
1:      movw    $0x18, %ax
        movw    %ax, %ds
        movw    %ax, %es
        // FS too: the far accesses (far_memory.h) go through it.
        movw    %ax, %fs
        // Back to real mode; the hidden limits stay.
        movl    %cr0, %eax
        andb    $0xfe, %al
        movl    %eax, %cr0
        jmp     2f
2:      xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movb    $1, %cs:promburn_flat_done
        popw    %es
        popw    %ds
        popal
        retl
        .size   PlatformLoadFlatSegments, . - PlatformLoadFlatSegments

// promburn_int21 and promburn_int10, the gate: int 21h and int 10h for the
// compiled code, called with the registers as the service takes them by a
// 16-bit near call (callw, returning with retw: one byte more than the int
// it stands for, at each of the many places where the link inlines a DOS
// call). AX, BX, CX, DX and the carry flag come back as the service left
// them (their upper halves too: a caller names the four registers as
// operands or clobbers). The rest of what the compiled code may hold
// across the call is kept, whatever DOS, a TSR or the BIOS does:
//  - ESI, EDI and EBP whole, and ESP's upper half (zero, as start-up set it);
//  - the interrupt and direction flags as the program had them;
//  - once the flat switch was made, the 4 GB limits of DS, ES and FS: a
//    disk cache, an XMS move or a BIOS disk routine that passes through
//    protected mode may return with 64 KB limits, and the next flat access
//    would fault. The switch's own pass reloads them.
        .text
        .globl  promburn_int10
        .type   promburn_int10, @function
promburn_int10:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushfw
        int     $0x10
        jmp     1f
        .size   promburn_int10, . - promburn_int10

// promburn_int2f: int 2Fh (the XMS driver's presence and entry point).
        .globl  promburn_int2f
        .type   promburn_int2f, @function
promburn_int2f:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushfw
        int     $0x2f
        jmp     1f
        .size   promburn_int2f, . - promburn_int2f

// promburn_xms: a far call of the XMS driver's entry point, which
// promburn_xms_entry holds (offset, then segment), with the registers as the
// driver takes them (AH the function, DX, DS:SI). The driver's move may pass
// through protected mode and leave 64 KB limits; the gate treats it as any
// other service.
        .globl  promburn_xms
        .type   promburn_xms, @function
promburn_xms:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushfw
        lcallw  *%cs:promburn_xms_entry
        jmp     1f
        .size   promburn_xms, . - promburn_xms

        .section .bss.promburn_xms_entry, "aw", @nobits
        .balign 2
        .globl  promburn_xms_entry
promburn_xms_entry:
        .word   0, 0
        .text

        .globl  promburn_int21
        .type   promburn_int21, @function
promburn_int21:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushfw
        int     $0x21
1:      movzwl  %sp, %esp
        sbbw    %si, %si                // the service's carry, as 0 or FFFFh
        popfw                           // the program's IF and DF
        cmpb    $0, %cs:promburn_flat_done
        je      2f
        calll   PlatformLoadFlatSegments
2:      addw    %si, %si                // the service's carry again
        popl    %edi
        popl    %esi
        popl    %ebp
        retw
        .size   promburn_int21, . - promburn_int21

// void SmiPortWrite(uint16_t port, uint16_t value, KtxRegisterFrame* frame)
// The program is built with -mregparm=3: EAX = port, EDX = value,
// ECX = frame. The frame holds EAX, EBX, ECX, EDX, ESI, EDI at offsets 0, 4,
// ..., 20. The OUT goes to port with value; the upper halves of EAX and EDX,
// and the four other registers, come from the frame.
        .section .text.watched.SmiPortWrite, "ax"
        .globl  SmiPortWrite
        .type   SmiPortWrite, @function
SmiPortWrite:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %ecx, %ebp              // frame
        movw    %ax, %bx                // port
        movw    %dx, %si                // value
        movl    12(%ebp), %edx
        movw    %bx, %dx
        movl    0(%ebp), %eax
        movw    %si, %ax
        movl    4(%ebp), %ebx
        movl    8(%ebp), %ecx
        movl    16(%ebp), %esi
        movl    20(%ebp), %edi
        pushl   %ebp
        outw    %ax, %dx
        popl    %ebp
        movl    %eax, 0(%ebp)
        movl    %ebx, 4(%ebp)
        movl    %ecx, 8(%ebp)
        movl    %edx, 12(%ebp)
        movl    %esi, 16(%ebp)
        movl    %edi, 20(%ebp)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
        .size   SmiPortWrite, . - SmiPortWrite

        .section .note.GNU-stack, "", @progbits
