#!/usr/bin/env python3
"""The polls and string moves that promburn-dos makes itself: each case
runs PROMBURN.COM twice on one board, once as it always runs and once with
--emulate-polls and --emulate-copies (every poll and every move emulated),
and the two runs must agree in every byte that the program or the machine
shows: the exit status, the tool's error line, the console, the screen,
the folded bus trace, the flash and the report (but for the counts of the
polls the tool made, of the bytes it copied and of the byte programs it
made, which must be 0 emulated and more than 0 otherwise, but for the
bytes and the programs under --hostile limits, which leaves every move and
every program to the emulator, and for the programs off the drivers' program
loops). The cases cover each copy of the toggle-bit loop (the JEDEC and
sector-protected program loops, the other drivers' waits), the firmware
hub's status wait, the
service path's read fills (the compiler's 16-bit copies), and the
ways a run can end inside a wait, a program or a move: the instruction
budget, the bus-cycle budget, a power cut, a wait that never settles,
and --hostile limits.

  poll_loops.py --tool PROMBURN_DOS --image PROMBURN_IMAGE --list
  poll_loops.py --tool PROMBURN_DOS --image PROMBURN_IMAGE --case NAME
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

# A blank part whose status never settles after a program or erase.
STUCK_BLANK = {"flash": {"contents": "blank", "faults": {"toggleStuck": True}}}

# name: (board (a built-in profile's name, or the name and a patch to the
#        profile), image size, size code, the program's arguments, the tool's options,
#        whether the tool must have made polls itself)
CASES = {
    "jedec_program_loop": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"], [], True),
    # The other drivers' waits over the erase pass and the program pass up
    # to a power cut in it.
    "sector_protected_wait": ("piix4-sst28sf040a", "512K", "3", ["NEW.ROM", "/-B"],
                              ["--power-cut-after", "60000"], True),
    "page_write_wait": ("via686-w29c040", "512K", "3", ["NEW.ROM"], ["--power-cut-after", "600"],
                        True),
    "firmware_hub_status_wait": ("ich2-n82802ab", "512K", "3", ["NEW.ROM", "/-B"],
                                 ["--power-cut-after", "60000"], True),
    "firmware_hub_instruction_budget": ("ich2-n82802ab", "512K", "3", ["NEW.ROM"],
                                               ["--budget", "30000011"], True),
    # Each budget ends the run in the program pass, inside a wait; the
    # instruction budget a few instructions after the polls the tool could
    # make in it, had it made them all.
    "instruction_budget_ends_in_a_wait": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                          ["--budget", "9000027"], True),
    "bus_cycle_budget_ends_in_a_wait": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                        ["--cycle-budget", "900001"], True),
    "power_cut_in_the_program_pass": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                      ["--power-cut-after", "20000"], True),
    "hostile_limits": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"], ["--hostile", "all"], True),
    # The budget ends while the image is copied into its DOS block; the
    # bus-cycle budget while the verify reads the flash into a buffer.
    "instruction_budget_ends_in_a_copy": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                          ["--budget", "450000"], False),
    "bus_cycle_budget_ends_in_a_flash_read": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                              ["--cycle-budget", "8200000"], True),
    "bus_cycle_budget_ends_in_a_program": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                           ["--cycle-budget", "3000001"], True),
    # The firmware service's reads, each into the read fill, which the
    # program makes with the compiler's 16-bit copies.
    "service_path_read_fills": ("ich2-sst49lf004a-ktx", "512K", "3", ["SAVE.ROM", "/S"], [],
                                False),
    # On a blank part (the erase pass erases nothing) the first byte's wait
    # runs out: the status never settles.
    "jedec_wait_that_never_settles": (("piix4-sst39sf020", STUCK_BLANK), "256K", "2",
                                      ["NEW.ROM"], [], True),
    "sector_protected_wait_that_never_settles": (("piix4-sst28sf040a", STUCK_BLANK), "512K", "3",
                                                 ["NEW.ROM"], [], True),
    "firmware_hub_wait_that_never_settles": (("ich2-n82802ab", STUCK_BLANK), "512K", "3",
                                             ["NEW.ROM"], [], True),
    "firmware_hub_cycle_budget_ends_in_a_program": ("ich2-n82802ab", "512K", "3", ["NEW.ROM"],
                                                    ["--cycle-budget", "14000001"], True),
}

# The cases in which the tool must have made byte programs of the JEDEC
# program loop; in the others it makes none.
PROGRAMS = {"jedec_program_loop", "instruction_budget_ends_in_a_wait",
            "bus_cycle_budget_ends_in_a_program", "power_cut_in_the_program_pass",
            "bus_cycle_budget_ends_in_a_flash_read", "sector_protected_wait",
            "firmware_hub_status_wait",
            "firmware_hub_instruction_budget", "firmware_hub_cycle_budget_ends_in_a_program"}

OUTPUTS = ("console", "screen", "trace", "state/flash.bin", "drive/SAVE.ROM")
PROFILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "profiles")


def run(tool, folder, board, args, options, emulate):
    # Each run on its own drive with the image: a file one run writes
    # (SAVE.ROM, say) must not change what the other finds.
    out = os.path.join(folder, "emulated" if emulate else "made")
    drive = os.path.join(out, "drive")
    os.makedirs(drive)
    shutil.copyfile(os.path.join(folder, "NEW.ROM"), os.path.join(drive, "NEW.ROM"))
    cmd = [tool, "--board", board, "--drive", drive, "--state", os.path.join(out, "state"),
           "--console", os.path.join(out, "console"), "--screen", os.path.join(out, "screen"),
           "--trace", os.path.join(out, "trace"), "--trace-folded",
           "--report-json", os.path.join(out, "report.json")] + options
    if emulate:
        cmd += ["--emulate-polls", "--emulate-copies"]
    r = subprocess.run(cmd + ["--"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       timeout=300)
    files = {}
    for name in OUTPUTS:
        path = os.path.join(out, name)
        files[name] = open(path, "rb").read() if os.path.exists(path) else None
    report = {}
    path = os.path.join(out, "report.json")
    if os.path.exists(path):
        report = json.load(open(path))
    return r.returncode, r.stderr, files, report


def tool_counts(report):
    """The report's counts of the polls the tool made, of the bytes it
    copied and of the byte programs it made, taken out of it."""
    counters = report.get("counters", {})
    return (counters.pop("toolPolls", None), counters.pop("toolCopies", None),
            counters.pop("toolPrograms", None))


def check(args):
    board, size, code, program_args, options, made = CASES[args.case]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.image, "sample", "--size", size, "--size-code", code, "--seed", "11",
                        "--out", os.path.join(folder, "NEW.ROM")],
                       check=True, stdout=subprocess.DEVNULL)
        if isinstance(board, tuple):
            name, patch = board
            with open(os.path.join(PROFILES, name + ".json")) as f:
                profile = json.load(f)
            for key, value in patch.items():
                profile[key] = {**profile.get(key, {}), **value}
            board = os.path.join(folder, "board.json")
            with open(board, "w") as f:
                json.dump(profile, f)
        fast = run(args.tool, folder, board, program_args, options, False)
        slow = run(args.tool, folder, board, program_args, options, True)
    problems = []
    (fast_polls, fast_copies, fast_programs) = tool_counts(fast[3])
    (slow_polls, slow_copies, slow_programs) = tool_counts(slow[3])
    if (slow_polls not in (0, None) or slow_copies not in (0, None) or
            slow_programs not in (0, None)):
        problems.append(f"emulated, the tool made {slow_polls} polls and {slow_programs} "
                        f"programs and copied {slow_copies} bytes")
    if args.case in PROGRAMS and not (fast_programs or 0) > 0:
        problems.append(f"the tool made no byte program itself ({fast_programs})")
    if args.case not in PROGRAMS and fast_programs not in (0, None):
        problems.append(f"the tool made {fast_programs} byte programs")
    if made and not (fast_polls or 0) > 0:
        problems.append(f"the tool made no poll itself ({fast_polls})")
    copies = "--hostile" not in options
    if copies and not (fast_copies or 0) > 0:
        problems.append(f"the tool copied no byte itself ({fast_copies})")
    if not copies and fast_copies not in (0, None):
        problems.append(f"under --hostile limits the tool copied {fast_copies} bytes")
    if fast[0] != slow[0]:
        problems.append(f"exit status {fast[0]}, emulated {slow[0]}")
    if fast[1] != slow[1]:
        problems.append(f"stderr {fast[1]!r}, emulated {slow[1]!r}")
    for name in OUTPUTS:
        a, b = fast[2][name], slow[2][name]
        if a != b:
            where = next((i for i in range(min(len(a or b""), len(b or b"")))
                          if a[i] != b[i]), min(len(a or b""), len(b or b"")))
            problems.append(f"{name} differs at byte {where} ({len(a or b'')} and "
                            f"{len(b or b'')} bytes)")
    if fast[3] != slow[3]:
        problems.append(f"report {fast[3]}, emulated {slow[3]}")
    if not fast[3]:
        problems.append("no report")
    # --report-json alone counts the instructions too.
    elif not fast[3].get("counters", {}).get("guestInstructions"):
        problems.append("the JSON report counts no instructions")
    for p in problems:
        print(f"{args.case}: {p}")
    print(f"{args.case}: exit {fast[0]}, {fast_polls} polls and {fast_programs} programs the "
          f"tool made, {fast_copies} bytes it copied" + ("" if problems else ", both runs alike"))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool")
    parser.add_argument("--image")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--case")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not args.tool or not args.image or args.case not in CASES:
        parser.error("--tool FILE, --image FILE and --case NAME (one of --list) are needed")
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
