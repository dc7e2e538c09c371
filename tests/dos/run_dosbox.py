#!/usr/bin/env python3
"""Runs PROMBURN.COM in DOSBox, headless, and compares what it printed and its
exit code with the expected bytes, or what the technician sees on the screen
with promburn-sim's screen of the same run.

One DOSBox session runs every case, one after the other, as a technician
runs the program again and again at one prompt (DOSBox itself spends some
0.6 s of CPU starting). Its drive C: holds PROMBURN.COM and SCRDUMP.COM at
the root and a folder per case (C1, C2, ...) with the case's files; a batch
file goes into each folder, runs the program there and records its
ERRORLEVEL in RC.TXT. DOSBox runs under timeout(1). Each case's test then
checks what its folder holds.

The console cases (CASES) redirect the program's output to a file and
compare its bytes. The screen cases (SCREEN_CASES) leave the output on the
screen; right after the program the batch file runs SCRDUMP.COM, a tiny
.COM written by this script, which stores the video mode, the cursor and
the 80x25 text page at B800h in SCREEN.BIN. That screen is compared with
promburn-sim --screen of the same command on the board without a PCI bus
(bare-rom), as DOSBox has none:
- every row's characters, code page 437 as the screen shows them, without
  the blanks at the row's end (promburn-sim's screen drops them);
- the cursor, where DOS's prompt comes next, with the place that the same
  sim run's console bytes leave it at (the program writes these screens
  through DOS alone);
- the video mode (3, 80 columns) and every attribute (07h, light grey on
  black): promburn-sim's screen has no colours, and the program writes none
  but 07h.
Nothing of DOSBox's own is left out: its start-up lines are cleared by the
program's mode set, and the batch file runs with echo off, so no prompt or
command line comes between the program's end and the dump. A line of its
would fail the comparison.

  run_dosbox.py --list                      the case names, one a line
  run_dosbox.py --com FILE --session DIR    runs every case in one DOSBox
                                            session; DIR gets the drive
  run_dosbox.py --sim PROMBURN_SIM --session DIR --case NAME
                                            checks one case (exit 0 = pass)
  run_dosbox.py ... --case NAME --show      prints what the program printed
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cp437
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

# name: (command tail after the program name, files on drive C: with their
#        sizes, expected exit code)
SCREEN_CASES = {
    "screen_help": ("/?", {}, 1),
    # 67 lines: the screen keeps the last 24 and the cursor's empty row.
    "screen_lists": ("/L", {}, 1),
    "screen_missing_file": ("NOFILE.ROM", {}, 1),
    # The flash is refused at the chipset step (no PCI bus).
    "screen_refused_flash": ("BIOS.ROM", {"BIOS.ROM": 0x80000}, 1),
}

# SCRDUMP.COM: writes SCREEN.BIN, 4 bytes (video mode, columns, cursor row,
# cursor column) and the 4000 bytes of the text page at B800:0000; exit 0,
# or 1 when a file call fails.
#   mov ah,0Fh; int 10h; mov [hdr],al; mov [hdr+1],ah    mode, columns, BH page
#   mov ah,03h; int 10h; mov [hdr+2],dh; mov [hdr+3],dl  cursor of page BH
#   mov ah,3Ch; xor cx,cx; mov dx,name; int 21h; jc fail; mov bx,ax
#   mov ah,40h; mov cx,4; mov dx,hdr; int 21h; jc fail
#   push ds; mov ax,0B800h; mov ds,ax; xor dx,dx; mov cx,4000; mov ah,40h
#   int 21h; pop ds; jc fail
#   mov ah,3Eh; int 21h; mov ax,4C00h; int 21h
#   fail: mov ax,4C01h; int 21h
#   name: "SCREEN.BIN", 0; hdr: 0, 0, 0, 0 (at 15Bh)
SCREEN_DUMP = bytes.fromhex(
    "b40fcd10a25b0188265c01b403cd1088365d0188165e01b43c31c9ba5001cd21722989c3"
    "b440b90400ba5b01cd21721b1eb800b88ed831d2b9a00fb440cd211f7209b43ecd21b800"
    "4ccd21b8014ccd21") + b"SCREEN.BIN\0" + bytes(4)
ROWS, COLUMNS = 25, 80


def record_errorlevel(tag):
    """Batch lines that write the last program's ERRORLEVEL (0 to 9) to
    RC.TXT, with labels of their own (tag) so that each case has its set."""
    return "".join(
        "if errorlevel %d goto %s%d\r\n" % (n, tag, n) for n in range(9, 0, -1)
    ) + "goto %s0\r\n" % tag + "".join(
        ":%s%d\r\necho %d> RC.TXT\r\ngoto %sdone\r\n" % (tag, n, n, tag)
        for n in range(9, -1, -1)
    ) + ":%sdone\r\n" % tag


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


def case_names():
    return list(CASES) + list(SCREEN_CASES)


def case_folder(session, name):
    """The drive folder of a case: C1, C2, ... in the order of --list."""
    return os.path.join(session, "c", "C%d" % (case_names().index(name) + 1))


def run_session(com, session, timeout):
    """Every case in one DOSBox session on the drive SESSION/c. Returns an
    error, or None."""
    drive = os.path.join(session, "c")
    os.makedirs(drive)
    shutil.copyfile(com, os.path.join(drive, "PROMBURN.COM"))
    with open(os.path.join(drive, "SCRDUMP.COM"), "wb") as f:
        f.write(SCREEN_DUMP)
    batch = "@echo off\r\n"
    for n, name in enumerate(case_names(), 1):
        folder = case_folder(session, name)
        os.mkdir(folder)
        if name in CASES:
            tail, files = CASES[name][0], CASES[name][1]
            command = ((" " + tail) if tail else "") + " > OUT.TXT"
            after = ""
        else:
            tail, files = SCREEN_CASES[name][0], SCREEN_CASES[name][1]
            command = " " + tail
            after = "\\SCRDUMP.COM\r\n"
        for fname, size in files.items():
            make_file(os.path.join(folder, fname), size)
        batch += "cd \\C%d\r\n\\PROMBURN.COM%s\r\n" % (n, command)
        batch += record_errorlevel("c%dr" % n) + after
    batch += "cd \\\r\n"
    with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
        f.write(batch.encode("ascii"))
    conf = os.path.join(session, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(dosbox_config(drive))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=session)
    done = subprocess.run(["timeout", "-k", "5", str(timeout),
                           "dosbox", "-conf", conf, "-noconsole"],
                          cwd=session, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    if done.returncode in (124, 137):
        return "DOSBox timed out: it did not finish within %d s" % timeout
    return None


def case_output(session, name, fname, maker):
    """What case NAME left: the bytes of its file FNAME (made by MAKER) and
    its exit code, or an error when the batch file did not get past the
    case or no such file was made."""
    drive = case_folder(session, name)
    if not os.path.exists(os.path.join(drive, "RC.TXT")):
        return None, None, "DOSBox ended before the batch file finished the case"
    path = os.path.join(drive, fname)
    if not os.path.exists(path):
        return None, None, "%s made no %s" % (maker, fname)
    with open(path, "rb") as f:
        return f.read(), recorded_rc(drive), None


def recorded_rc(drive):
    with open(os.path.join(drive, "RC.TXT"), "rb") as f:
        return int(f.read().strip() or b"-1")


def check_case(session, name):
    tail, files, expected, expected_rc = CASES[name]
    output, rc, error = case_output(session, name, "OUT.TXT", "the batch file")
    if error:
        return None, None, error
    problems = []
    if output != expected:
        problems.append(describe_difference(output, expected))
    if rc != expected_rc:
        problems.append("exit code %d, expected %d" % (rc, expected_rc))
    return output, rc, "\n".join(problems)


def teletype_cursor(console):
    """Where the BIOS's teletype output of these bytes leaves the cursor of a
    cleared 80x25 screen: CR, LF, BS and BEL act, every other byte is shown."""
    row = column = 0
    for byte in console:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row = min(row + 1, ROWS - 1)
        elif byte == 0x08:
            column = max(column - 1, 0)
        elif byte != 0x07:
            column += 1
            if column == COLUMNS:
                column, row = 0, min(row + 1, ROWS - 1)
    return row, column


def sim_screen(sim, drive, tail):
    """promburn-sim's screen rows and its console's cursor for the same run."""
    with tempfile.TemporaryDirectory(prefix="promburn-dosbox-sim-") as work:
        screen, console = os.path.join(work, "screen.txt"), os.path.join(work, "console.bin")
        subprocess.run([sim, "--board", "bare-rom", "--drive", drive, "--tail", " " + tail,
                        "--screen", screen, "--console", console],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if not os.path.exists(screen):
            return None, None
        with open(screen, encoding="utf-8") as f:
            rows = f.read().split("\n")
        with open(console, "rb") as f:
            return rows[:-1] if rows[-1] == "" else rows, teletype_cursor(f.read())


def check_screen_case(sim, session, name):
    tail, files, expected_rc = SCREEN_CASES[name]
    dump, rc, error = case_output(session, name, "SCREEN.BIN", "SCRDUMP.COM")
    if error:
        return None, None, error
    if len(dump) != 4 + ROWS * COLUMNS * 2:
        return None, None, "SCREEN.BIN holds %d bytes" % len(dump)
    mode, columns, cursor, page = dump[0], dump[1], (dump[2], dump[3]), dump[4:]
    rows = [cp437.glyphs(page[r * 160:(r + 1) * 160:2]).rstrip() for r in range(ROWS)]
    # promburn-sim runs on a copy of the case's files as they were.
    with tempfile.TemporaryDirectory(prefix="promburn-dosbox-sim-") as work:
        for fname, size in files.items():
            make_file(os.path.join(work, fname), size)
        want_rows, want_cursor = sim_screen(sim, work, tail)
    problems = []
    if want_rows is None:
        problems.append("promburn-sim wrote no screen")
    elif rows != want_rows:
        r = next((i for i, (a, b) in enumerate(zip(rows, want_rows)) if a != b),
                 min(len(rows), len(want_rows)))
        problems.append("screen row %d differs from promburn-sim's (DOSBox %d rows, sim %d)\n"
                        "  DOSBox: %r\n  sim:    %r" % (
                            r, len(rows), len(want_rows),
                            rows[r] if r < len(rows) else None,
                            want_rows[r] if r < len(want_rows) else None))
    if want_cursor is not None and cursor != want_cursor:
        problems.append("cursor at row %d, column %d; the console leaves it at %d, %d"
                        % (cursor + want_cursor))
    if (mode, columns) != (3, COLUMNS):
        problems.append("video mode %02Xh with %d columns, expected 03h with 80" % (mode, columns))
    attributes = sorted(set(page[1::2]))
    if attributes != [0x07]:
        problems.append("attributes %s, expected 07h alone"
                        % ", ".join("%02Xh" % a for a in attributes))
    if rc != expected_rc:
        problems.append("exit code %d, expected %d" % (rc, expected_rc))
    shown = "\n".join("%2d|%s" % (i, row) for i, row in enumerate(rows)).encode("utf-8")
    return shown, rc, "\n".join(problems)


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
    parser.add_argument("--sim", help="promburn-sim, for the screen cases")
    parser.add_argument("--session", help="the session's folder")
    parser.add_argument("--case")
    parser.add_argument("--show", action="store_true")
    parser.add_argument("--timeout", type=int, default=300)
    args = parser.parse_args()
    if args.list:
        print("\n".join(case_names()))
        return 0
    if args.session and args.com and not args.case:
        if shutil.which("dosbox") is None:
            print("dosbox is not installed")
            return 1
        shutil.rmtree(args.session, ignore_errors=True)
        error = run_session(args.com, args.session, args.timeout)
        print(error or "DOSBox ran every case")
        return 1 if error else 0
    screen = args.case in SCREEN_CASES
    if not args.session or not (args.case in CASES or (screen and args.sim)):
        parser.error("--com FILE --session DIR runs the session; --session DIR --case NAME "
                     "(one of --list) checks a case, with --sim PROMBURN_SIM for a screen case")
    if screen:
        output, rc, problem = check_screen_case(args.sim, args.session, args.case)
    else:
        output, rc, problem = check_case(args.session, args.case)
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
