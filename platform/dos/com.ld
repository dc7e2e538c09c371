/* PROMBURN.COM: a tiny-model program, CS = DS = ES = SS = the PSP segment.
   DOS loads the file at offset 100h; the stack grows down from the top of
   the same 64 KB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  /* The program segment prefix: the command tail lives at 80h. */
  promburn_psp = 0;

  . = 0x100;
  .text : {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
  }
  /* Linker-made tables that a static, non-PIC program leaves empty. */
  .got : { *(.got .got.plt .igot.plt) }
  .iplt : { *(.iplt) }
  .rel.dyn : { *(.rel.*) }
  ASSERT(SIZEOF(.got) == 0 && SIZEOF(.iplt) == 0 && SIZEOF(.rel.dyn) == 0,
         "PROMBURN.COM: the link needs relocations or a GOT; build without PIC")
  __com_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .gcc_except_table*)
    *(.note .note.*)
    *(.comment)
    *(.fini_array* .dtors)
  }

  ASSERT(__bss_end + 0x1000 <= 0x10000,
         "PROMBURN.COM: code, data, BSS and a 4 KB stack do not fit in 64 KB")
}
