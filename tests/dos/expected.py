"""What PROMBURN.COM must print on DOSBox's machine, byte for byte.

The texts come from the file that every kind of test reads,
tests/expected_texts.json: code points U+0000 to U+00FF stand for single
bytes, {name} is another text of the file and {{ a literal brace.
"""
import json
import os

_TEXTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected_texts.json")


def _load():
    with open(_TEXTS_FILE, encoding="utf-8") as f:
        return json.load(f)["texts"]


_RAW = _load()


def names():
    """The names of the file's texts, in its order."""
    return list(_RAW)


def text(name, depth=0):
    """The named text, expanded, as bytes."""
    if depth > 16:
        raise ValueError("%s: defines nest too deep at {%s}" % (_TEXTS_FILE, name))
    if name not in _RAW:
        raise KeyError("%s: no text {%s}" % (_TEXTS_FILE, name))
    raw, out, i = _RAW[name], [], 0
    while i < len(raw):
        if raw.startswith("{{", i):
            out.append(b"{")
            i += 2
        elif raw[i] == "{":
            close = raw.index("}", i)
            out.append(text(raw[i + 1:close], depth + 1))
            i = close + 1
        else:
            out.append(raw[i].encode("latin-1"))  # U+0000-U+00FF are the bytes
            i += 1
    return b"".join(out)


BANNER = text("banner")
USAGE = text("usage")
FILE_NOT_FOUND = text("fileNotFound")


def file_name_line(name):
    return text("fileNameLine") + name


SIZE_512K = text("sizeLine") + b"00080000H"

# After the size line the run looks for the firmware flash service (DOSBox's
# BIOS has none) and takes the direct path. Its first step scans PCI bus 0
# for an ISA bridge; DOSBox has no PCI bus (CF8h reads FFFFFFFFh), so the
# scan finds nothing and the chipset step ends the run. This is the one
# place to change when the direct path's behaviour on such a machine does.
DIRECT_PATH_WITHOUT_PCI = text("chipsetInitFailed")
