#!/usr/bin/env python3
"""Runs the README's examples of the host tools as a reader pastes them.

After the Quick start the tools are on the PATH (its `cmake --install
build/default`). This script does the same into a scratch prefix, checks
that the install target put the tools, their man pages and PROMBURN.COM
there, and then runs every example block of the README in one scratch
folder, in the order the README gives them, with that prefix first on the
PATH. An example block is an indented or fenced code block that calls one of
the tools; all of its commands run. Each command must end with status 0, or with
the status its trailing comment gives ("# exit status 9"). Any other end
is a failure that names the README line, the command and what it printed.

  readme_examples.py --readme README.md --build-dir BUILD [--man] [--com]
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

TOOLS = ("promburn-sim", "promburn-dos", "promburn-image")
# The Quick start's step that puts the tools on the PATH.
INSTALL_STEP = "cmake --install build/default"
STATUS_COMMENT = re.compile(r"\s+#\s*exit status (\d+)\s*$")
# A last-resort guard: every example is a run of a second or less.
GUARD_SECONDS = 120


def code_blocks(lines):
    """(first line number, [lines]) of each code block, indented or fenced."""
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("```"):
            start = i + 1
            i += 1
            while i < len(lines) and not lines[i].lstrip().startswith("```"):
                i += 1
            blocks.append((start + 1, lines[start:i]))
            i += 1
            continue
        previous_blank = i == 0 or lines[i - 1].strip() == ""
        if previous_blank and line.startswith("    ") and line.strip():
            start = i
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                i += 1
            body = lines[start:i]
            while body and not body[-1].strip():
                body.pop()
            blocks.append((start + 1, body))
            continue
        i += 1
    return blocks


def commands(first_line, body):
    """(line number, command) of a block, backslash continuations joined."""
    out = []
    pending, pending_line = "", 0
    for n, raw in enumerate(body, first_line):
        text = raw.strip()
        if not text:
            continue
        if not pending:
            pending_line = n
        if text.endswith("\\"):
            pending += text[:-1] + " "
            continue
        out.append((pending_line, pending + text))
        pending = ""
    return out


def first_word(command):
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return ""
    return words[0] if words else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--man", action="store_true", help="man pages are built")
    parser.add_argument("--com", action="store_true", help="promburn-dos and PROMBURN.COM are built")
    args = parser.parse_args()

    with open(args.readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    quick_start = next((i for i, l in enumerate(lines) if l.startswith("## Quick start")), None)
    if quick_start is None:
        sys.exit("README: no Quick start section")
    blocks = code_blocks(lines)
    install_line = next((n for first, body in blocks if first > quick_start
                         for n, c in commands(first, body) if c == INSTALL_STEP), None)
    if install_line is None:
        sys.exit("README: the Quick start does not put the tools on the PATH with '%s'" %
                 INSTALL_STEP)
    # The commands after the install step of each block that calls a tool.
    examples = []
    for first, body in blocks:
        block = [(n, c) for n, c in commands(first, body) if n > install_line]
        if any(first_word(c) in TOOLS for _, c in block):
            examples.append(block)
    if not examples:
        sys.exit("README: no example of the tools found after the install step")

    problems = []
    with tempfile.TemporaryDirectory(prefix="promburn-readme-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        done = subprocess.run(["cmake", "--install", args.build_dir, "--prefix", prefix],
                              capture_output=True, text=True, timeout=GUARD_SECONDS)
        if done.returncode != 0:
            sys.exit("the install target failed:\n" + done.stdout + done.stderr)
        installed = ["bin/promburn-sim", "bin/promburn-image"]
        if args.com:
            installed += ["bin/promburn-dos", "share/promburn/PROMBURN.COM",
                          "share/promburn/PROMBURN.map"]
        if args.man:
            installed += ["share/man/man1/%s.1" % t for t in TOOLS
                          if args.com or t != "promburn-dos"]
        for path in installed:
            if not os.path.isfile(os.path.join(prefix, path)):
                problems.append("the install target did not put %s into the prefix" % path)

        work = os.path.join(scratch, "work")
        os.mkdir(work)
        env = dict(os.environ)
        env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
        ran = 0
        for block in examples:
            for line, command in block:
                if not args.com and first_word(command) == "promburn-dos":
                    break  # (a build without it: the rest of the block may need its output)
                m = STATUS_COMMENT.search(command)
                want = int(m.group(1)) if m else 0
                try:
                    done = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=GUARD_SECONDS)
                except subprocess.TimeoutExpired:
                    problems.append("README line %d: %s\n  still running after %d s" %
                                    (line, command, GUARD_SECONDS))
                    continue
                ran += 1
                if done.returncode != want:
                    problems.append(
                        "README line %d: %s\n  exit status %d, expected %d\n  stdout: %r\n"
                        "  stderr: %r" % (line, command, done.returncode, want,
                                          done.stdout[-400:], done.stderr[-400:]))
    for p in problems:
        print(p)
    print("%d README commands in %d example blocks: %d failed" %
          (ran, len(examples), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
