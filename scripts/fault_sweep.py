#!/usr/bin/env python3
"""Sweeps injected faults over whole runs of promburn-sim and checks what a
run may never do, whatever the fault:

  power    a power cut at every flash command K of a service flash (and at
           sampled commands of a direct one) with /-B, then a second run on
           the same board state: the boot block is as it was after the cut,
           and the second run completes with the image in place.
  firmware a status, a call that does nothing, or a status after the work
           was done, at every call N of each service function of a flash, a
           save, M and G: a run that reports success did its job (the flash
           holds the image, the saved file the flash, the GPNV ranges read
           blank); the boot block kept with /-B is as it was.
  reads    a DOS read that fails at every read of a direct and of a service
           flash: the flash is as it was or holds the whole image.

Not a test of the suite (it runs for minutes); the figures it prints are
the ones a change to the service path or the passes should keep.

  scripts/fault_sweep.py [--tools build/default/tools] [power firmware reads]
"""
import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = "ich2-sst49lf004a-ktx"
DIRECT = "default"
BOOT = 0x10000  # the boot block both boards keep with /-B


def profile(name, patch):
    with open(os.path.join(SOURCE, "sim", "profiles", name + ".json")) as f:
        p = json.load(f)

    def merge(a, b):
        if not isinstance(a, dict) or not isinstance(b, dict):
            return b
        out = dict(a)
        for k, v in b.items():
            if v is None:
                out.pop(k, None)
            else:
                out[k] = merge(a.get(k), v)
        return out

    return merge(p, patch)


class Sweep:
    def __init__(self, tools, work):
        self.tools = tools
        self.work = work
        self.image = os.path.join(work, "NEW.ROM")
        subprocess.run([os.path.join(tools, "promburn-image"), "sample", "--size", "512K",
                        "--out", self.image, "--seed", "77"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.image, "rb") as f:
            self.image_bytes = f.read()
        self.cases = 0
        self.problems = []

    def run(self, board, args, state, fresh=True, extra=()):
        path = os.path.join(self.work, "board.json")
        with open(path, "w") as f:
            json.dump(board, f)
        cmd = [os.path.join(self.tools, "promburn-sim"), "--board", path, "--drive", self.work,
               "--state", state, "--keys", "\\r", "--console", os.path.join(self.work, "con")]
        if fresh:
            cmd.append("--fresh")
        cmd += list(extra) + ["--"] + args
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return r.returncode

    def flash(self, state):
        with open(os.path.join(state, "flash.bin"), "rb") as f:
            return f.read()

    def fresh_flash(self, board, state):
        # The board's flash before any run: a run that only lists the parts.
        self.run(board, ["/L"], state)
        return self.flash(state)

    def problem(self, what):
        self.problems.append(what)
        print("  PROBLEM:", what, flush=True)

    def power(self):
        for name, board, cuts in (
                ("service", profile(SERVICE, {"flash": {"contents": {"image": {"mac": None}}}}),
                 None),
                ("direct", profile(DIRECT, {}), [1, 2, 8, 9, 100, 4096, 200000, 524290])):
            state = os.path.join(self.work, "st")
            before = self.fresh_flash(board, state)
            if cuts is None:
                cuts = range(1, 260)
            for k in cuts:
                self.cases += 1
                status = self.run(board, ["NEW.ROM", "/-B"], state,
                                  extra=["--power-cut-after", str(k)])
                if status == 0:
                    continue  # the run ended before its K-th command
                if status != 9:
                    self.problem(f"power {name} cut {k}: status {status}")
                    continue
                if self.flash(state)[-BOOT:] != before[-BOOT:]:
                    self.problem(f"power {name} cut {k}: the kept boot block changed")
                status = self.run(board, ["NEW.ROM", "/-B"], state, fresh=False)
                after = self.flash(state)
                if status != 0 or after[:-BOOT] != self.image_bytes[:-BOOT] or \
                        after[-BOOT:] != before[-BOOT:]:
                    self.problem(f"power {name} cut {k}: the next run gave {status}")
            print(f"power {name}: {len(cuts)} cuts", flush=True)

    def firmware(self):
        board0 = profile(SERVICE, {"flash": {"contents": {"image": {"mac": None}}}})
        state = os.path.join(self.work, "st")
        before = self.fresh_flash(board0, state)
        runs = [("flash", ["NEW.ROM", "/-B"]), ("save", ["SAVE.ROM", "/S"]),
                ("mac", ["/M0010DC5A3B2D"]), ("gpnv", ["X.ROM", "/G"])]
        kinds = [{"status": "0x44"}, {"noEffect": True}, {"status": "0x44", "performed": True}]
        calls = {"GetFlashInfo": 2, "EraseBlock": 130, "WriteBlock": 130, "ReadBlock": 70,
                 "CheckBuffer": 3}
        count = 0
        for run_name, args in runs:
            for function, most in calls.items():
                for n in range(1, most + 1):
                    for kind in kinds:
                        fault = dict(kind, function=function, call=n)
                        board = copy.deepcopy(board0)
                        board["firmware"]["faults"] = [fault]
                        save = os.path.join(self.work, "SAVE.ROM")
                        if os.path.exists(save):
                            os.remove(save)
                        self.cases += 1
                        count += 1
                        status = self.run(board, args, state)
                        self.check(run_name, fault, status, before, state, args)
        print(f"firmware: {count} faults", flush=True)

    def check(self, run_name, fault, status, before, state, args):
        after = self.flash(state)
        what = f"firmware {run_name} {json.dumps(fault)}"
        if status not in (0, 1):
            self.problem(f"{what}: status {status}")
            return
        if run_name == "flash":
            if after[-BOOT:] != before[-BOOT:]:
                self.problem(f"{what}: the kept boot block changed")
            if status == 0 and after[:-BOOT] != self.image_bytes[:-BOOT]:
                self.problem(f"{what}: Flash Complete with the image not in place")
            return
        with open(os.path.join(self.work, "con"), "rb") as f:
            console = f.read()
        if run_name == "save" and b"saving successful" in console:
            with open(os.path.join(self.work, "SAVE.ROM"), "rb") as f:
                if f.read() != after:
                    self.problem(f"{what}: a saved file that is not the flash")
        if run_name == "gpnv" and b"GPNV Area OK" in console:
            # Boot block 64 KB, NVRAM 128 KB: the GPNV area is its lower half.
            lo, hi = len(after) - 0x30000, len(after) - 0x20000
            if after[lo:hi] != b"\xff" * (hi - lo):
                self.problem(f"{what}: GPNV OK with the area not blank")
        if run_name == "mac" and b"Update Complete" in console:
            # Only the record's code bytes may change (the board's type
            # byte leaves the checksum alone).
            at = before.rfind(b"$MA")
            expected = bytearray(before)
            expected[at + 4:at + 10] = b"\x00\x10\xdc\x5a\x3b\x2d"
            if after != bytes(expected):
                self.problem(f"{what}: Update Complete with the flash not as it should be")

    def reads(self):
        for name, board, reads in (
                ("direct", profile(DIRECT, {}), 192),
                ("service", profile(SERVICE, {"flash": {"contents": {"image": {"mac": None}}}}),
                 192)):
            state = os.path.join(self.work, "st")
            before = self.fresh_flash(board, state)
            for n in range(1, reads + 2):
                b = copy.deepcopy(board)
                b.setdefault("dos", {}).setdefault("faults", {})["readFailAt"] = n
                self.cases += 1
                status = self.run(b, ["NEW.ROM"], state)
                after = self.flash(state)
                if after != before and after != self.image_bytes:
                    self.problem(f"reads {name} read {n}: half written (status {status})")
            print(f"reads {name}: {reads + 1} failing reads", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tools", default=os.path.join(SOURCE, "build", "default", "tools"))
    parser.add_argument("sweeps", nargs="*", default=["power", "firmware", "reads"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="promburn-sweep-") as work:
        sweep = Sweep(args.tools, work)
        for name in args.sweeps:
            getattr(sweep, name)()
        print(f"{sweep.cases} cases, {len(sweep.problems)} problems")
        return 1 if sweep.problems else 0


if __name__ == "__main__":
    sys.exit(main())
