#!/usr/bin/env python3
"""promburn-dos's own errors, each shown by a tiny .COM fixture: a CPU
exception, a run past the instruction budget, a memory access above 1 MB
before the flat switch, an interrupt DOS is not asked for, a store into
DOS's memory, a plain exit with the code in AL, a function map without a
watched routine, the instruction and poll counts of --report, the flat
switch itself (only DS and ES loaded with the 4 GB descriptor make
addresses above 1 MB reachable), unaligned accesses (each one bus cycle in
the trace, as the instruction made it), and DOS raising Ctrl-C and critical
errors: the program's int 23h and int 24h handlers run in the emulated CPU,
or DOS ends the program; and --hostile, a machine that enforces segment
limits and whose DOS calls leave 64 KB limits, other upper register halves
and interrupts enabled.

  emulator_faults.py --tool PROMBURN_DOS --list
  emulator_faults.py --tool PROMBURN_DOS --case NAME
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# The flat switch as the platform routine does it, then a byte read at
# FFFF0000h through ES = 0 and an exit with 0. SEL is the selector loaded into
# DS and ES in protected mode: 18h the 4 GB descriptor, 10h the 64 KB one.
#   cli; eax = cs*16 + gdt; store it as descriptor 08h's base; lgdtw gdt+8
#   cr0 |= 1; jmp; ds = es = SEL; cr0 &= ~1; jmp; ds = cs; es = 0
#   mov al, es:[0FFFF0000h]; mov ax, 4C00h; int 21h
#   gdt: null; 20 00 b0 b1 b2 93 00 00; FF FF 00 00 00 93 00 00;
#        FF FF 00 00 00 93 8F 00
FLAT_SWITCH = ("fa6631c08cc866c1e004660551010000a35b0166c1e810a25d010f011659010f20c00c01"
               "0f22c0eb00b8SEL008ed88ec00f20c024fe0f22c0eb008cc88ed831c08ec066bf0000ff"
               "ff26678a07b8004ccd21000000000000000020000000009300"
               "00ffff000000930000ffff000000938f00")

CTRL_C_HANDLED = "b82325ba1501cd21b402b241cd21b44ca01b01cd212efe061b01cf00"
CRITICAL_HANDLED = ("b82425ba2d01cd21b8003dba3001cd2189c3b43fb90100ba3601cd21730a83f8537505b8014c"
                    "cd21b8004ccd21b003cf542e434f4d0000")
# The same without the handler's installation (its first three instructions).
CRITICAL_UNHANDLED = ("b8003dba2801cd2189c3b43fb90100ba2e01cd21730a83f8537505b8014ccd21b8004ccd21"
                      "b003cf542e434f4d0000")

# The flat switch as FLAT_SWITCH does it with the 4 GB descriptor, then
# mov ah,30h; int 21h before the read at ES:FFFF0000h and the exit with 0.
FLAT_THEN_DOS = ("fa6631c08cc866c1e004660558010000a3620166c1e810a264010f011660010f20c00c010f22"
                 "c0eb00b818008ed88ec00f20c024fe0f22c0eb008cc88ed831c08ec0b430cd2166bf0000ffff"
                 "26678a07b8004ccd218d740000000000000000002000000000930000ffff000000930000ffff"
                 "000000938f00")

STRING_MOVE = ("66b92c01000066be0001000066bf00100000""67f3a4"
               "6681fe2c020000751a6681ff2c1100007511""6685c9750c""803e121067""7505"
               "b8004ccd21b8014ccd21")

STRING_MOVE_16 = ("66b92c01cdab66be0001341266bf00107856""f3a4"
                  "6681fe2c023412751e6681ff2c11785675156681f90000cdab750c""803e1210f37505"
                  "b8004ccd21b8014ccd21")

# name: (code at 100h, extra options, expected exit status, text (or texts)
#        that stderr must hold)
CASES = {
    "flat_switch_with_4gb_descriptor": (bytes.fromhex(FLAT_SWITCH.replace("SEL", "18")),
                                        [], 0, ""),
    "flat_switch_with_64kb_descriptor": (bytes.fromhex(FLAT_SWITCH.replace("SEL", "10")),
                                         [], 4, "above 1 MB before flat mode"),
    # mov ax,4C05h; int 21h
    "exit_code_from_al": (bytes([0xB8, 0x05, 0x4C, 0xCD, 0x21]), [], 5, ""),
    # nop; ud2
    "invalid_instruction_names_cs_ip": (bytes([0x90, 0x0F, 0x0B]), [], 8, "at 0800:0101"),
    # xor ax,ax; div al
    "divide_error_names_cs_ip": (bytes([0x31, 0xC0, 0xF6, 0xF0]), [], 8,
                                 "CPU exception 0 at 0800:0102"),
    # jmp $
    "endless_loop_hits_the_budget": (bytes([0xEB, 0xFE]), ["--budget", "100000"], 7,
                                     "budget of 100000 instructions"),
    # xor ax,ax; mov es,ax; mov edi,0FFFF0000h; mov al,es:[edi]
    "high_access_before_flat_mode": (bytes([0x31, 0xC0, 0x8E, 0xC0,
                                            0x66, 0xBF, 0x00, 0x00, 0xFF, 0xFF,
                                            0x26, 0x67, 0x8A, 0x07,
                                            0xB8, 0x00, 0x4C, 0xCD, 0x21]),
                                     [], 4, "ffff0000"),
    # xor ax,ax; mov es,ax; mov byte es:[84h],0: a store into the interrupt
    # vectors, named with the instruction's CS:IP
    "store_into_dos_memory": (bytes([0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x84, 0x00, 0x00,
                                     0xB8, 0x00, 0x4C, 0xCD, 0x21]),
                              [], 4, ("a store at 00084", "at 0800:0104")),
    # int 13h
    "interrupt_not_provided": (bytes([0xCD, 0x13]), [], 4, "int 13h"),
    # sti; hlt; mov ax,4C00h; int 21h: the next timer tick resumes it
    "hlt_with_interrupts_on_resumes": (bytes([0xFB, 0xF4, 0xB8, 0x00, 0x4C, 0xCD, 0x21]),
                                       [], 0, ""),
    # cli; hlt: nothing can resume the processor
    "hlt_with_interrupts_off_never_resumes": (bytes([0xFA, 0xF4]), [], 5,
                                              "halted with interrupts disabled"),
    # --report counts the instructions and tells the toggle polls apart: a
    # poll is two reads of one address with nothing between, its cost the
    # instructions from one poll's first read to the next one's.
    #   mov ax,0F000h; mov es,ax; mov cx,3
    #   l: mov al,es:[0]; mov al,es:[0]; dec cx; jnz l
    #   mov ax,4C00h; int 21h                  (3 + 3 * 4 + 2 instructions)
    "report_counts_instructions_and_polls": (
        bytes([0xB8, 0x00, 0xF0, 0x8E, 0xC0, 0xB9, 0x03, 0x00,
               0x26, 0xA0, 0x00, 0x00, 0x26, 0xA0, 0x00, 0x00, 0x49, 0x75, 0xF5,
               0xB8, 0x00, 0x4C, 0xCD, 0x21]),
        ["--report"], 0,
        ("guest instructions:    17\n", "toggle polls:          3\n",
         "instructions per poll: 4.0\n")),
    # A string move within conventional memory: made by the tool or by the
    # emulator, it leaves the same bytes and registers, and counts its 300
    # iterations as the emulator does (its first in the block before).
    #   mov ecx,300; mov esi,100h; mov edi,1000h; addr32 rep movsb
    #   exit 0 if esi = 22Ch, edi = 112Ch, ecx = 0 and [1012h] = 67h (the
    #   rep's first byte, copied), else exit 1    (3 + 301 + 10 instructions)
    "string_move_made_by_the_tool": (
        bytes.fromhex(STRING_MOVE), ["--report"], 0,
        ("guest instructions:    314\n", "bytes the tool copied: 299\n")),
    "string_move_emulated": (
        bytes.fromhex(STRING_MOVE), ["--report", "--emulate-copies"], 0,
        ("guest instructions:    314\n", "bytes the tool copied: 0\n")),
    # The same move in its 16-bit form (CX, SI and DI, as the compiler's
    # copies are): the upper halves of ECX, ESI and EDI stay as they were.
    #   mov ecx,0ABCD012Ch; mov esi,12340100h; mov edi,56781000h; rep movsb
    #   exit 0 if esi = 1234022Ch, edi = 5678112Ch, ecx = 0ABCD0000h and
    #   [1012h] = 0F3h (the rep, copied), else exit 1
    "string_move_16_made_by_the_tool": (
        bytes.fromhex(STRING_MOVE_16), ["--report"], 0,
        ("guest instructions:    314\n", "bytes the tool copied: 299\n")),
    "string_move_16_emulated": (
        bytes.fromhex(STRING_MOVE_16), ["--report", "--emulate-copies"], 0,
        ("guest instructions:    314\n", "bytes the tool copied: 0\n")),
    # Unaligned accesses to the BIOS segment, one of them across a page: each
    # is one access of its width, and reads give back what was written.
    #   mov ax,0F000h; mov fs,ax; mov eax,11223344h
    #   mov fs:[0E115h],eax; mov ebx,fs:[0E115h]; mov cx,fs:[0E117h]
    #   mov fs:[0EFFEh],eax; mov edx,fs:[0EFFEh]
    #   exit 0 if ebx = eax, edx = eax and cx = 1122h, else exit 1
    "unaligned_accesses_are_one_bus_cycle": (
        bytes.fromhex("b800f08ee066b8443322116466a315e164668b1e15e1648b0e17e16466a3feef6466"
                      "8b16feef6639c375106639c2750b81f922117505b8004ccd21b8014ccd21"),
        [], 0, ""),
    # Ctrl-C (a 03h key waiting at a console call) is echoed and runs the
    # program's int 23h handler, whose iret makes DOS start the call anew:
    # "A" is written once, and the handler ran once per Ctrl-C.
    #   mov ax,2523h; mov dx,handler; int 21h
    #   mov ah,2; mov dl,'A'; int 21h; mov ah,4Ch; mov al,[count]; int 21h
    #   handler: inc byte cs:[count]; iret       count: db 0
    "ctrl_c_runs_the_programs_handler": (
        bytes.fromhex(CTRL_C_HANDLED), ["--keys", "\\x03"], 1, ""),
    "two_ctrl_c_run_it_twice": (bytes.fromhex(CTRL_C_HANDLED), ["--keys", "\\x03\\x03"], 2, ""),
    # Without a handler DOS ends the program.
    #   mov ah,2; mov dl,'A'; int 21h; mov ax,4C00h; int 21h
    "ctrl_c_without_a_handler_ends_the_program": (
        bytes.fromhex("b402b241cd21b8004ccd21"), ["--keys", "\\x03"], 10,
        "DOS ended the program at a Ctrl-C"),
    # A critical error at the first read runs the program's int 24h handler;
    # its "fail" (AL = 3) ends the read with the carry set and error 83.
    #   mov ax,2524h; mov dx,handler; int 21h
    #   open T.COM (3D00h); read 1 byte (3Fh)
    #   exit 1 when carry and AX = 53h, else exit 0
    #   handler: mov al,3; iret
    "critical_error_fails_the_call": (bytes.fromhex(CRITICAL_HANDLED), [], 1, ""),
    # Without a handler DOS's own answers Abort: the program ends at once.
    "critical_error_without_a_handler_ends_the_program": (
        bytes.fromhex(CRITICAL_UNHANDLED), [], 10, "Abort after a critical error"),
    # --hostile: what a real machine may do. A word at offset FFFFh runs past
    # the 64 KB limit: a real CPU's #GP.
    #   mov bx,0FFFFh; mov ax,[bx]; mov ax,4C00h; int 21h
    "hostile_limits_word_past_the_limit": (
        bytes.fromhex("bbffff8b07b8004ccd21"), ["--hostile", "limits"], 8,
        ("general protection fault", "offset 0000ffff of DS past its limit 0000ffff",
         "at 0800:0103")),
    # The flat switch, a DOS call (30h), then a byte read at FFFF0000h
    # through ES = 0: the 4 GB limit that the switch loaded stands...
    "hostile_limits_flat_switch_sets_the_limit": (
        bytes.fromhex(FLAT_THEN_DOS), ["--hostile", "limits"], 0, ""),
    # ... unless the DOS call comes back with 64 KB limits.
    "hostile_dos_limits_after_a_dos_call": (
        bytes.fromhex(FLAT_THEN_DOS), ["--hostile", "dos-limits"], 8,
        ("offset ffff0000 of ES past its limit 0000ffff", "at 0800:014c")),
    # A DOS call comes back with another upper half in ESI:
    #   mov esi,12345678h; mov ah,30h; int 21h
    #   exit 0 if esi is still 12345678h, else exit 1
    "hostile_clobber_changes_upper_halves": (
        bytes.fromhex("66be78563412b430cd216681fe785634127405b8014ccd21b8004ccd21"),
        ["--hostile", "clobber"], 1, ""),
    # ... and with interrupts enabled: the next DOS call after a cli is made
    # with interrupts on behind the program's back.
    #   cli; mov ah,30h; int 21h; mov ax,4C00h; int 21h
    "hostile_clobber_enables_interrupts": (
        bytes.fromhex("fab430cd21b8004ccd21"), ["--hostile", "clobber"], 4,
        "a DOS or BIOS call at 0800:0108 with interrupts enabled"),
    # A map without one of the routines the tool watches is refused before
    # the program runs (here it would exit with 0).
    "map_without_a_watched_routine": (bytes([0xB8, 0x00, 0x4C, 0xCD, 0x21]), [], 2,
                                      "does not name HaltProcessor"),
}

# The whole bus trace of a case that has one here.
TRACES = {
    "unaligned_accesses_are_one_bus_cycle": [
        "w32 000fe115 11223344",
        "r32 000fe115 11223344",
        "r16 000fe117 1122",
        "w32 000feffe 11223344",
        "r32 000feffe 11223344",
    ],
}

# The console a case that has one here must write.
CONSOLES = {
    "ctrl_c_runs_the_programs_handler": "^C\r\nA",
    "two_ctrl_c_run_it_twice": "^C\r\n^C\r\nA",
    "ctrl_c_without_a_handler_ends_the_program": "^C\r\n",
}

# A board for a case that names one here: a bare ROM board with DOS faults.
DOS_FAULTS = {
    "critical_error_fails_the_call": {"criticalErrorAt": 1},
    "critical_error_without_a_handler_ends_the_program": {"criticalErrorAt": 1},
}
BARE_BOARD = {"description": "a bare board with DOS faults", "cpu": {"v86": False},
              "bios": {"sizeCode": "3", "typeByte": "0"},
              "flash": {"model": "rom", "size": 524288, "contents": "bios"}}

# A run state (offset, size) that a case's map names: below it the program
# stores nothing (a fixture without one may store among its code).
RUN_STATE = {"store_into_dos_memory": (0x8000, 0x100)}

# Watched routines left out of a case's map.
LEFT_OUT = {"map_without_a_watched_routine": "HaltProcessor"}
WATCHED = ("PlatformLoadFlatSegments", "HaltProcessor", "DisableInterrupts", "EnableInterrupts",
           "PlatformProtectionEnabled", "SmiPortWrite")


def run(tool, name):
    code, options, want_status, want_text = CASES[name]
    with tempfile.TemporaryDirectory(prefix="promburn-dos-fault-") as work:
        com = os.path.join(work, "T.COM")
        with open(com, "wb") as f:
            f.write(code)
        with open(os.path.join(work, "T.map"), "w") as f:
            # The whole fixture is watched as each of the platform routines.
            for routine in ("_start",) + WATCHED:
                if routine != LEFT_OUT.get(name):
                    f.write("00000100 %08x %s\n" % (len(code), routine))
            if name in RUN_STATE:
                f.write("%08x %08x g_run\n" % RUN_STATE[name])
        trace = os.path.join(work, "trace.txt")
        if name in TRACES:
            options = options + ["--trace", trace]
        console = os.path.join(work, "console.txt")
        options = options + ["--console", console]
        if name in DOS_FAULTS:
            board = os.path.join(work, "board.json")
            with open(board, "w") as f:
                json.dump(dict(BARE_BOARD, dos={"faults": DOS_FAULTS[name]}), f)
            options = options + ["--board", board]
        try:
            # The fixtures end at once or at the instruction budget; the
            # timeout is only a guard.
            done = subprocess.run([tool, "--com", com, "--drive", work] + options,
                                  capture_output=True, timeout=300)
        except subprocess.TimeoutExpired:
            return ["promburn-dos timed out after 300 s"]
        problems = []
        if done.returncode != want_status:
            problems.append("exit status %d, expected %d" % (done.returncode, want_status))
        stderr = done.stderr.decode("latin-1")
        for text in (want_text,) if isinstance(want_text, str) else want_text:
            if text and text not in stderr:
                problems.append("stderr %r does not hold %r" % (stderr, text))
        if not want_text and stderr:
            problems.append("unexpected stderr %r" % stderr)
        if name in CONSOLES:
            with open(console, encoding="latin-1", newline="") as f:
                text = f.read()
            if text != CONSOLES[name]:
                problems.append("console %r, expected %r" % (text, CONSOLES[name]))
        if name in TRACES:
            with open(trace) as f:
                lines = f.read().splitlines()
            if lines != TRACES[name]:
                problems.append("trace %r, expected %r" % (lines, TRACES[name]))
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--case")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not args.tool or args.case not in CASES:
        parser.error("--tool FILE and --case NAME (one of --list) are needed")
    problems = run(args.tool, args.case)
    for p in problems:
        print("%s: %s" % (args.case, p))
    if problems:
        return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
