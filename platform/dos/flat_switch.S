// The parts of the DOS platform that need whole control of the registers:
// the flat-segment switch and the SMI port write. Called from compiled
// 16-bit code (.code16gcc, -mregparm=3): arguments in EAX, EDX, ECX, return
// with retl. Both are routines that promburn-dos watches: the linker script
// keeps their .text.watched sections whether called or not.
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

        .text
// void PlatformLoadFlatSegments()
        .section .text.watched.PlatformLoadFlatSegments, "ax"
        .globl  PlatformLoadFlatSegments
        .type   PlatformLoadFlatSegments, @function
PlatformLoadFlatSegments:
        pushal
        pushw   %ds
        pushw   %es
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
        popw    %es
        popw    %ds
        popal
        retl
        .size   PlatformLoadFlatSegments, . - PlatformLoadFlatSegments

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
