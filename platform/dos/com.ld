/* PROMBURN.COM: a tiny-model program, CS = DS = ES = SS = the PSP segment.
   DOS loads the file at offset 100h; the stack grows down from the top of
   the same 64 KB segment.

   The file holds only what must be loaded: start-up code, code, constants
   and the initial values of the data, back to back. Everything the program
   writes lies above the image, from the run state's fixed offset up:

     100h                    start-up code, code, constants  (the file ...)
                             initial values of the data      (... ends here)
     promburn_run_state_offset
                             the run state g_run, the BSS    (zeroed at start-up)
                             the data                        (copied at start-up)
                             the stack, down from the top of the segment

   So the written data never shares a page with code: a CPU emulator that
   translates code (promburn-dos) retranslates a page on every write to it.
   Real hardware does not care. promburn_run_state_offset is kRunStateOffset
   (src/base/run_state.h), handed to the link by the DOS platform
   (dos_services.cpp). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  /* The program segment prefix: the command tail lives at 80h. */
  promburn_psp = 0;

  . = 0x100;
  __image_start = .;
  .startup : {
    KEEP(*(.startup))
  }
  .text : {
    /* The platform routines that promburn-dos watches, kept even when the
       program does not call them, so that the function map always names
       them. */
    KEEP(*(.text.watched .text.watched.*))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  /* Linker-made tables that a static, non-PIC program leaves empty. */
  .got : { *(.got .got.plt .igot.plt) }
  .iplt : { *(.iplt) }
  .rel.dyn : { *(.rel.*) }
  ASSERT(SIZEOF(.got) == 0 && SIZEOF(.iplt) == 0 && SIZEOF(.rel.dyn) == 0,
         "PROMBURN.COM: the link needs relocations or a GOT; build without PIC")
  __data_load = .;

  ASSERT(DEFINED(promburn_run_state_offset),
         "PROMBURN.COM: promburn_run_state_offset (the run state's offset) is not defined")
  . = promburn_run_state_offset;
  .runstate (NOLOAD) : {
    __runstate_start = .;
    KEEP(*(.bss.g_run))
  }
  /* (g_run itself, local to the link-time optimised code, is checked by
     check_com.cmake.) */
  .bss (NOLOAD) : {
    *(.bss .bss.* COMMON)
    /* Start-up zeroes the run state and the BSS four bytes at a time. */
    . = ALIGN(4);
    __zero_end = .;
  }
  ASSERT(__runstate_start % 4 == 0,
         "PROMBURN.COM: the run state must start on a 4-byte boundary (start-up zeroes it so)")
  .data : AT(__data_load) {
    __data_start = .;
    *(.data .data.*)
    __data_end = .;
  }
  __com_end = __data_load + SIZEOF(.data);
  __program_end = .;
  ASSERT(__com_end <= promburn_run_state_offset,
         "PROMBURN.COM: the image reaches the run state; raise kRunStateOffset (src/base/run_state.h)")
  ASSERT(__program_end + 0x1000 <= 0x10000,
         "PROMBURN.COM: the run state, the data and a 4 KB stack do not fit in 64 KB; lower kRunStateOffset (src/base/run_state.h) or shrink the work area")

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .gcc_except_table*)
    *(.note .note.*)
    *(.comment)
    *(.fini_array* .dtors)
  }
}
