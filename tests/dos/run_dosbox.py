#!/usr/bin/env python3
"""Runs PROMBURN.COM in DOSBox, headless, and compares what it printed and its
exit code with the expected bytes.

Each case gets its own temporary drive C: with PROMBURN.COM, the case's files
and a batch file that runs the program with its output redirected to a file
and records ERRORLEVEL. DOSBox runs under timeout(1).

  run_dosbox.py --list                      the case names, one a line
  run_dosbox.py --com FILE --case NAME      runs one case (exit 0 = pass)
  run_dosbox.py --com FILE --case NAME --show   prints what the program printed
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import expected as E


# name: (command tail after the program name, files on drive C: with their
#        sizes, expected console bytes, expected exit code)
CASES = {
    "no_arguments": ("", {}, E.USAGE, 1),
    "help": ("/?", {}, E.USAGE, 1),
    "help_after_name": ("BIOS.ROM /?", {}, E.USAGE, 1),
    "missing_file": ("NOFILE.ROM", {},
                     E.BANNER + E.file_name_line(b"NOFILE.ROM") + E.FILE_NOT_FOUND, 1),
    "rom_512k": ("BIOS.ROM", {"BIOS.ROM": 0x80000},
                 E.BANNER + E.file_name_line(b"BIOS.ROM") + E.SIZE_512K
                 + E.DIRECT_PATH_WITHOUT_PCI, 1),
}

RECORD_ERRORLEVEL = "".join(
    "if errorlevel %d goto rc%d\r\n" % (n, n) for n in range(9, 0, -1)
) + "goto rc0\r\n" + "".join(
    ":rc%d\r\necho %d> RC.TXT\r\ngoto done\r\n" % (n, n) for n in range(9, -1, -1)
) + ":done\r\n"


def dosbox_config(drive):
    return "\n".join([
        "[sdl]", "fullscreen=false",
        "[dosbox]", "machine=svga_s3", "memsize=16",
        "[cpu]", "core=normal", "cycles=max",
        "[mixer]", "nosound=true",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[sblaster]", "sbtype=none",
        "[gus]", "gus=false",
        "[midi]", "mpu401=none",
        "[dos]", "xms=true", "ems=false", "umb=true",
        "[autoexec]",
        "mount c \"%s\"" % drive,
        "c:",
        "call RUN.BAT",
        "exit",
        "",
    ])


def make_file(path, size):
    # A recognisable pattern so that a size or offset mistake is not hidden
    # by a blank file.
    with open(path, "wb") as f:
        block = bytes((i * 7 + 3) & 0xFF for i in range(4096))
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


def run_case(com, name, timeout):
    tail, files, expected, expected_rc = CASES[name]
    with tempfile.TemporaryDirectory(prefix="promburn-dosbox-") as work:
        drive = os.path.join(work, "c")
        os.mkdir(drive)
        shutil.copyfile(com, os.path.join(drive, "PROMBURN.COM"))
        for fname, size in files.items():
            make_file(os.path.join(drive, fname), size)
        command = "PROMBURN.COM" + ((" " + tail) if tail else "")
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(("@echo off\r\n%s > OUT.TXT\r\n" % command).encode("ascii"))
            f.write(RECORD_ERRORLEVEL.encode("ascii"))
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(dosbox_config(drive))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=work)
        done = subprocess.run(["timeout", "-k", "5", str(timeout),
                               "dosbox", "-conf", conf, "-noconsole"],
                              cwd=work, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, check=False)
        if done.returncode in (124, 137):
            return None, None, "DOSBox timed out: it did not finish within %d s" % timeout
        out_path = os.path.join(drive, "OUT.TXT")
        rc_path = os.path.join(drive, "RC.TXT")
        if not os.path.exists(out_path) or not os.path.exists(rc_path):
            return None, None, "DOSBox ended before the batch file finished"
        with open(out_path, "rb") as f:
            output = f.read()
        with open(rc_path, "rb") as f:
            rc = int(f.read().strip() or b"-1")
        problems = []
        if output != expected:
            problems.append(describe_difference(output, expected))
        if rc != expected_rc:
            problems.append("exit code %d, expected %d" % (rc, expected_rc))
        return output, rc, "\n".join(problems)


def describe_difference(got, want):
    i = 0
    while i < min(len(got), len(want)) and got[i] == want[i]:
        i += 1
    return ("console differs at byte %d (got %d bytes, expected %d)\n"
            "  got:      %r\n  expected: %r" % (i, len(got), len(want),
                                               got[max(0, i - 20):i + 40],
                                               want[max(0, i - 20):i + 40]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--com")
    parser.add_argument("--case")
    parser.add_argument("--show", action="store_true")
    parser.add_argument("--timeout", type=int, default=300)
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not args.com or args.case not in CASES:
        parser.error("--com FILE and --case NAME (one of --list) are needed")
    if shutil.which("dosbox") is None:
        print("dosbox is not installed")
        return 1
    output, rc, problem = run_case(args.com, args.case, args.timeout)
    if args.show and output is not None:
        sys.stdout.buffer.write(output)
        print("\n[exit code %d]" % rc)
    if problem:
        print("%s: %s" % (args.case, problem))
        return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
