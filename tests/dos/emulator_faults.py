#!/usr/bin/env python3
"""promburn-dos's own errors, each shown by a tiny .COM fixture: a CPU
exception, a run past the instruction budget, a memory access above 1 MB
before the flat switch, an interrupt DOS is not asked for, and a plain exit
with the code in AL.

  emulator_faults.py --tool PROMBURN_DOS --list
  emulator_faults.py --tool PROMBURN_DOS --case NAME
"""
import argparse
import os
import subprocess
import sys
import tempfile

# name: (code at 100h, extra options, expected exit status, text the error
#        message must hold)
CASES = {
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
    # int 13h
    "interrupt_not_provided": (bytes([0xCD, 0x13]), [], 4, "int 13h"),
}


def run(tool, name):
    code, options, want_status, want_text = CASES[name]
    with tempfile.TemporaryDirectory(prefix="promburn-dos-fault-") as work:
        com = os.path.join(work, "T.COM")
        with open(com, "wb") as f:
            f.write(code)
        with open(os.path.join(work, "T.map"), "w") as f:
            f.write("00000100 %08x _start\n" % len(code))
        done = subprocess.run([tool, "--com", com, "--drive", work] + options,
                              capture_output=True, timeout=60)
        problems = []
        if done.returncode != want_status:
            problems.append("exit status %d, expected %d" % (done.returncode, want_status))
        stderr = done.stderr.decode("latin-1")
        if want_text and want_text not in stderr:
            problems.append("stderr %r does not hold %r" % (stderr, want_text))
        if not want_text and stderr:
            problems.append("unexpected stderr %r" % stderr)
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
