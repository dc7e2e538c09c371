#!/usr/bin/env python3
"""The toggle-bit polls that promburn-dos makes itself: each case runs
PROMBURN.COM twice on one board, once as it always runs and once with
--emulate-polls (every poll emulated), and the two runs must agree in
every byte that the program or the machine shows: the exit status, the
tool's error line, the console, the screen, the folded bus trace, the
flash and the report (but for the count of the polls the tool made, which
must be 0 emulated and more than 0 otherwise). The cases cover each copy
of the toggle-bit loop (the JEDEC program loop, the other drivers' wait),
the firmware hub's status wait, and the
ways a run can end inside a wait: the instruction budget, the bus-cycle
budget, a power cut, and --hostile limits.

  poll_loops.py --tool PROMBURN_DOS --image PROMBURN_IMAGE --list
  poll_loops.py --tool PROMBURN_DOS --image PROMBURN_IMAGE --case NAME
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# name: (board, image size, size code, the program's arguments, the tool's options,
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
                                          ["--budget", "9000079"], True),
    "bus_cycle_budget_ends_in_a_wait": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                        ["--cycle-budget", "900001"], True),
    "power_cut_in_the_program_pass": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"],
                                      ["--power-cut-after", "20000"], True),
    "hostile_limits": ("piix4-sst39sf020", "256K", "2", ["NEW.ROM"], ["--hostile", "all"], True),
}

OUTPUTS = ("console", "screen", "trace", "state/flash.bin")


def run(tool, folder, board, args, options, emulate):
    out = os.path.join(folder, "emulated" if emulate else "made")
    os.makedirs(out)
    cmd = [tool, "--board", board, "--drive", folder, "--state", os.path.join(out, "state"),
           "--console", os.path.join(out, "console"), "--screen", os.path.join(out, "screen"),
           "--trace", os.path.join(out, "trace"), "--trace-folded",
           "--report-json", os.path.join(out, "report.json")] + options
    if emulate:
        cmd.append("--emulate-polls")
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


def tool_polls(report):
    """The report's count of the polls the tool made, taken out of it."""
    return report.get("counters", {}).pop("toolPolls", None)


def check(args):
    board, size, code, program_args, options, made = CASES[args.case]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.image, "sample", "--size", size, "--size-code", code, "--seed", "11",
                        "--out", os.path.join(folder, "NEW.ROM")],
                       check=True, stdout=subprocess.DEVNULL)
        fast = run(args.tool, folder, board, program_args, options, False)
        slow = run(args.tool, folder, board, program_args, options, True)
    problems = []
    fast_polls, slow_polls = tool_polls(fast[3]), tool_polls(slow[3])
    if slow_polls not in (0, None):
        problems.append(f"--emulate-polls made {slow_polls} polls in the tool")
    if made and not (fast_polls or 0) > 0:
        problems.append(f"the tool made no poll itself ({fast_polls})")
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
    print(f"{args.case}: exit {fast[0]}, {fast_polls} polls the tool made"
          + ("" if problems else ", both runs alike"))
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
