#!/usr/bin/env python3
"""PROMBURN.TXT, the guide on the boot disk, and the README's guide.

  form             PROMBURN.TXT has CR LF line ends only, at most 79
                   columns a line (80 characters and CR LF make DOS's TYPE
                   and MORE show an empty line after it), no control byte but
                   CR, LF and the program's mark 10h, and shows on the screen
                   exactly the text of its source, platform/dos/guide.txt (so
                   nothing was left in UTF-8)
  messages         its messages section names every message the program can
                   end with, spelt as the program spells it
  readme_messages  so does the Messages table of the README's guide

The messages are every kMsg text of src/base/messages.cpp and every text of
tests/expected_texts.json but those listed below as texts no run ends
with. A message is named when each of its lines, without the blanks around
it, is a line of the section (PROMBURN.TXT) or lies in the table (README).
The usage text is named by its line "Usage: ...": its banner is on every
screen and its list of commands is the guide's Commands section.

  promburn_txt.py --list
  promburn_txt.py --txt PROMBURN.TXT --source-dir DIR --case NAME
"""
import argparse
import os
import re
import sys

import cp437
import expected as E

# Texts of tests/expected_texts.json that no run ends with: pieces of the
# screen before the final message, and the no-MAC-code question, after
# which the run goes on or (Esc) ends with no message at all.
NOT_FINAL = {
    "rule", "title", "copyright", "banner", "usageLine", "separator", "fileNameLine", "sizeLine",
    "chipsetVendor", "unknownChipset", "partVendor", "unknownFlash", "bootBlockLine", "nvramLine",
    "reserved", "template", "marks", "m1", "m2", "m4", "m8", "m16", "blankBlock", "erased",
    "programmed", "verify", "flashListTitle", "chipsetListTitle", "lists", "noMacCodeWarning",
}

README_GUIDE = "## On the PC: the technician's guide"
README_MESSAGES = "### Messages"


def c_bytes(literal):
    """The bytes of the body of a C string literal."""
    out, i = bytearray(), 0
    simple = {"n": 10, "r": 13, "t": 9, "\\": 92, '"': 34, "'": 39, "0": 0}
    while i < len(literal):
        c = literal[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
        elif literal[i + 1] == "x":
            j = i + 2
            while j < len(literal) and literal[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(literal[i + 2:j], 16) & 0xFF)
            i = j
        else:
            out.append(simple[literal[i + 1]])
            i += 2
    return bytes(out)


def program_messages(source_dir):
    """(where, bytes) of every kMsg text of the program, without its '$'."""
    run = os.path.join(source_dir, "src", "base")
    with open(os.path.join(run, "messages.cpp"), encoding="latin-1") as f:
        code = f.read()
    with open(os.path.join(run, "messages.h"), encoding="latin-1") as f:
        declared = set(re.findall(r"extern const char (kMsg\w+)\[\];", f.read()))
    found = {}
    for m in re.finditer(r'const char (kMsg\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', code):
        text = b"".join(c_bytes(s) for s in re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2)))
        found[m.group(1)] = text[:-1] if text.endswith(b"$") else text
    if not declared or set(found) != declared:
        raise SystemExit("src/base/messages.cpp: the messages read (%s) are not the ones messages.h "
                         "declares (%s): this test's reading of the file is out of date"
                         % (sorted(found), sorted(declared)))
    return [("%s in src/base/messages.cpp" % name, text) for name, text in sorted(found.items())]


def expected_messages():
    unknown = NOT_FINAL - set(E.names())
    if unknown:
        raise SystemExit("NOT_FINAL names %s, which tests/expected_texts.json does not hold"
                         % sorted(unknown))
    return [("{%s} in tests/expected_texts.json" % name, E.text(name))
            for name in E.names() if name not in NOT_FINAL]


def naming_lines(text):
    """The lines by which the guide names a message, as the screen shows them."""
    carries_banner = text.startswith(E.BANNER)
    if carries_banner:
        text = text[len(E.BANNER):]
    lines = [cp437.glyphs(line).strip() for line in re.split(b"[\r\n]", text) if line.strip()]
    return lines[:1] if carries_banner else lines


def uncovered(messages, covered):
    """Each message that covered(line) does not accept for all its lines."""
    missing = []
    for where, text in messages:
        absent = [line for line in naming_lines(text) if not covered(line)]
        if absent:
            missing.append("%r (%s)" % (absent[0], where))
    return missing


def all_messages(source_dir):
    return program_messages(source_dir) + expected_messages()


def check_form(txt, source_dir):
    with open(txt, "rb") as f:
        data = f.read()
    with open(os.path.join(source_dir, "platform", "dos", "guide.txt"), encoding="utf-8") as f:
        source = f.read().replace("\r\n", "\n")
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append("the last line has no CR LF")
    lines = data.split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            problems.append("line %d: a CR or LF that is not part of a CR LF pair" % number)
        if len(line) > 79:
            problems.append("line %d: %d columns (at most 79)" % (number, len(line)))
        controls = sorted({b for b in line if (b < 0x20 and b != 0x10) or b == 0x7F})
        if controls:
            problems.append("line %d: control bytes %s" % (number, ", ".join("%02Xh" % b for b in controls)))
    shown = cp437.glyphs(data).replace(cp437.GLYPHS[13] + cp437.GLYPHS[10], "\n")
    if not problems and shown != source:
        for number, (got, want) in enumerate(zip(shown.split("\n"), source.split("\n")), 1):
            if got != want:
                at = next(i for i, (g, w) in enumerate(zip(got + "\0", want + "\0")) if g != w)
                bad = want[at] if at < len(want) and ord(want[at]) > 0x7E else None
                problems.append("line %d shows %r where guide.txt has %r%s" % (
                    number, got, want,
                    "" if bad is None else
                    " (%r is not written in code page 437: guide_txt.cmake does not map it)" % bad))
                break
        else:
            problems.append("PROMBURN.TXT has %d lines, guide.txt %d"
                            % (shown.count("\n"), source.count("\n")))
    return problems


def txt_section(txt):
    with open(txt, "rb") as f:
        lines = cp437.glyphs(f.read()).split(cp437.GLYPHS[13] + cp437.GLYPHS[10])
    try:
        start = lines.index("4. MESSAGES")
    except ValueError:
        raise SystemExit("%s: no line '4. MESSAGES'" % txt)
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("5. ")), len(lines))
    return {line.strip() for line in lines[start:end]}


def readme_section(source_dir):
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find("\n" + README_GUIDE + "\n")
    table = text.find("\n" + README_MESSAGES + "\n", start + 1)
    if start < 0 or table < 0:
        raise SystemExit("README.md: no '%s' section with a '%s' part" % (README_GUIDE, README_MESSAGES))
    end = re.search(r"\n#{1,3} ", text[table + 1:])
    return text[table:table + 1 + end.start()] if end else text[table:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--txt")
    parser.add_argument("--source-dir")
    parser.add_argument("--case")
    args = parser.parse_args()
    cases = ("form", "messages", "readme_messages")
    if args.list:
        print("\n".join(cases))
        return 0
    if not args.source_dir or args.case not in cases or (args.case != "readme_messages" and not args.txt):
        parser.error("--source-dir DIR, --case NAME (one of --list) and --txt FILE are needed")
    if args.case == "form":
        problems = check_form(args.txt, args.source_dir)
        what = "PROMBURN.TXT's form"
    elif args.case == "messages":
        lines = txt_section(args.txt)
        problems = ["section 4 of PROMBURN.TXT does not name %s" % m
                    for m in uncovered(all_messages(args.source_dir), lines.__contains__)]
        what = "PROMBURN.TXT's messages"
    else:
        table = readme_section(args.source_dir)
        problems = ["the README's Messages table does not name %s" % m
                    for m in uncovered(all_messages(args.source_dir), table.__contains__)]
        what = "the README's messages"
    if problems:
        print("\n".join(problems))
        return 1
    print("%s: passed" % what)
    return 0


if __name__ == "__main__":
    sys.exit(main())
