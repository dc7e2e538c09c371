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
  .startup : {
    KEEP(*(.startup))
  }
  ASSERT(. <= 0x1000, "PROMBURN.COM: the start-up code does not fit below the run state")

  /* The run state sits at a fixed offset, 1000h, so that buffer offsets
     handed to the firmware are the same in every build of the program (the
     simulated PC maps its native build's run state there too). It is
     zero-filled in the file and zeroed again by the start-up code. */
  . = 0x1000;
  .runstate (NOLOAD) : {
    __runstate_start = .;
    KEEP(*(.bss.g_run))
    __runstate_end = .;
  }
  ASSERT(DEFINED(g_run) && g_run == 0x1000, "PROMBURN.COM: g_run is not at offset 1000h")

  /* The data the program writes lies right after the run state, and code
     and constants on pages of their own above it: a CPU emulator that
     translates code (promburn-dos) retranslates a page on every write to
     it. Real hardware does not care. The stack grows down from the top of
     the segment towards the constants. */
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
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  . = ALIGN(0x1000);
  .text : {
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  __image_end = .;

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .gcc_except_table*)
    *(.note .note.*)
    *(.comment)
    *(.fini_array* .dtors)
  }

  ASSERT(__image_end + 0x1000 <= 0x10000,
         "PROMBURN.COM: code, data, BSS and a 4 KB stack do not fit in 64 KB")
}
