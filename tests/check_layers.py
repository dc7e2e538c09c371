#!/usr/bin/env python3
"""Fails when the core (src/) breaks its layers.

The folders of src/ are layers; a file may include a header of its own
folder or of a folder in a lower layer, never one above it or beside it:

  base                      the run state, console, messages, the DOS and
                            physical-access interfaces, the ROM file, the ends
  hardware                  flat mode, PCI, the chipsets, CMOS and delays
  flash, image, passes      the part and family tables with their drivers;
                            the image rules; the preserved range and passes
  direct, service           the two ways of flashing
  run                       the command line and the run sequence, on top

Within a folder the modules (a .h with its .cpp) include one another without
a circle. Every folder of src/ must be named here.

  check_layers.py SOURCE_DIR
"""
import os
import re
import sys

LAYERS = [["base"], ["hardware"], ["flash", "image", "passes"], ["direct", "service"], ["run"]]
LAYER = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    src = os.path.join(sys.argv[1], "src")
    problems = []
    modules = {}  # "folder/name" -> the modules it includes
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LAYER:
            problems.append(f"src/{folder}: a folder in no layer (tests/check_layers.py)")
            continue
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            module = f"{folder}/{stem}"
            uses = modules.setdefault(module, set())
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for included in INCLUDE.findall(f.read()):
                    parts = included.split("/")
                    if len(parts) != 2:
                        problems.append(f"src/{folder}/{name}: includes {included}, "
                                        "not a header of src/FOLDER/")
                        continue
                    other, header = parts[0], os.path.splitext(parts[1])[0]
                    if other not in LAYER:
                        problems.append(f"src/{folder}/{name}: includes {included}, "
                                        "outside the core")
                    elif other != folder and LAYER[other] >= LAYER[folder]:
                        problems.append(f"src/{folder}/{name}: includes {included}, "
                                        f"from {'the same layer' if LAYER[other] == LAYER[folder] else 'a layer above'}")
                    if other == folder and header != stem:
                        uses.add(f"{other}/{header}")
    # A circle among the modules of one folder: depth-first search.
    state = {}

    def visit(module, trail):
        state[module] = "open"
        for used in sorted(modules.get(module, ())):
            if state.get(used) == "open":
                circle = trail[trail.index(used):] + [used]
                problems.append("an include circle: " + " -> ".join(circle))
            elif used not in state:
                visit(used, trail + [used])
        state[module] = "done"

    for module in sorted(modules):
        if module not in state:
            visit(module, [module])
    for p in problems:
        print(p)
    print(f"{len(modules)} modules in {len({m.split('/')[0] for m in modules})} folders, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
