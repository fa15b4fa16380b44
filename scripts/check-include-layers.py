#!/usr/bin/env python3
"""Fails when a quoted #include in src/ points to a library of a higher layer.

Run by CTest as include_layers. The table below is the one statement of the layer order: one row per layer,
lowest first; a library is named after its folder under src/. A file belongs
to the library of the deepest listed folder that holds it (its tests,
testing/ and detail/ included). It may include files of its own library and
of libraries in strictly lower rows; a library of the same row or above is an
error. A library's detail/ folders are its own: a file of another library
that includes from them is an error, whatever the layers. Every quoted
include must also resolve to a file under an include root.

Usage: check-include-layers.py [REPO_ROOT] [--all]
       check-include-layers.py --self-test
  --all:   list every upward include instead of only the count per pair.
"""
import os
import re
import sys

# Lowest first. Folder (relative to src/) : library target.
LAYERS = [
    ["vk/base"],
    ["vk/filewriting"],
    ["vk/serialization", "vk/backgroundtasks", "utils/logging", "multiflux"],
    ["vk/image", "vk/logging", "metadata/xml"],
    ["vk/imageio", "vk/color", "basics", "cxf"],
    ["vk/measurement", "utils"],
    ["minimizer", "mview", "materials/monitoring", "distribution"],
    ["ymf", "utils/sampling"],
    ["metadata", "measurement", "brdf"],
    ["decode/common"],
    ["carpaint"],
    ["legacy"],
    ["decode"],
    ["fitting", "translucency"],
    ["materials"],
    ["materials/lists", "import"],
    ["postprocessing"],
    ["node"],
]

# Include roots besides src/: the test peers (test-master/...), which test
# support of the distribution and node libraries includes.
EXTRA_ROOTS = ["tests/support", "tests/node"]
# Outside src/ (tests/, fuzz/, bench/) everything may be included: those sit
# above every library, and a benchmark or fuzz target may drive a library's
# detail/ directly (bench/YmfDataset_bench.cpp measures the Ymf chunk codec).
# Only the resolution of their includes is checked.
CHECKED_TREE = "src/"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE = re.compile(r"\.(cpp|h|hpp|inl|ipp|cc|cxx)$")


def is_private(path):
    """Whether path lies in a detail/ folder."""
    return "detail" in path.split("/")[:-1]


def rank_table():
    ranks = {}
    for rank, row in enumerate(LAYERS):
        for folder in row:
            ranks[folder] = rank
    return ranks


def library_of(path, ranks):
    """The deepest listed folder holding path (relative to the repository)."""
    if not path.startswith(CHECKED_TREE):
        return None
    parts = path[len(CHECKED_TREE):].split("/")[:-1]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in ranks:
            return folder
    return "?"


SCANNED = ["src", "tests", "fuzz", "bench"]


def tracked_files(root):
    """The C++ files of the checkout (no git needed: CI may have none)."""
    files = []
    for top in SCANNED:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            for name in names:
                files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return files


def self_test():
    """The check fails on an upward include and on a reach into another
    library's detail/, and passes on a downward include and on a reach into
    the includer's own detail/."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        write("src/vk/base/Low.h", "#pragma once\n")
        write("src/ymf/High.h", '#include "vk/base/Low.h"\n')
        if main(["check", root]) != 0:
            print("self-test: a downward include was refused")
            return 1
        write("src/vk/base/Up.cpp", '#include "ymf/High.h"\n')
        if main(["check", root]) != 1:
            print("self-test: an upward include passed")
            return 1
        write("src/vk/base/Up.cpp", '#include "ymf/Missing.h"\n')
        if main(["check", root]) != 1:
            print("self-test: an include of a missing file passed")
            return 1
        os.remove(os.path.join(root, "src/vk/base/Up.cpp"))
        write("src/ymf/core/detail/Private.h", "#pragma once\n")
        write("src/ymf/nodes/Node.cpp", '#include "ymf/core/detail/Private.h"\n')
        write("bench/Private_bench.cpp", '#include "ymf/core/detail/Private.h"\n')
        if main(["check", root]) != 0:
            print("self-test: a reach into the includer's own detail/ was refused")
            return 1
        write("src/vk/base/detail/Private.h", "#pragma once\n")
        write("src/ymf/Reach.cpp", '#include "vk/base/detail/Private.h"\n')
        if main(["check", root]) != 1:
            print("self-test: a reach into another library's detail/ passed")
            return 1
    print("self-test passed")
    return 0


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = os.path.abspath(args[0] if args else ".")
    show_all = "--all" in argv
    ranks = rank_table()
    files = tracked_files(root)
    present = set(files)
    unresolved, unlisted, upward, private = [], set(), [], []
    for f in files:
        if not SOURCE.search(f):
            continue
        here = f
        own = library_of(here, ranks)
        if own == "?":
            unlisted.add(os.path.dirname(here))
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                candidates = [os.path.normpath(os.path.join(os.path.dirname(f), name)), "src/" + name]
                candidates += [r + "/" + name for r in EXTRA_ROOTS]
                target = next((c for c in candidates if c in present), None)
                if target is None:
                    unresolved.append(f"{f}:{number}: \"{name}\" does not resolve")
                    continue
                if own is None or own == "?":
                    continue
                to = library_of(target, ranks)
                if to is None:
                    if not any(target.startswith(r + "/") for r in EXTRA_ROOTS):
                        unresolved.append(f"{f}:{number}: \"{name}\" is outside src/")
                    continue
                if to != own and is_private(target):
                    private.append(f"{here}:{number}: {own} includes {target}, private to {to}")
                elif to != own and ranks.get(to, -1) >= ranks[own]:
                    upward.append((here, number, own, target, to))
    for line in unresolved:
        print(line)
    for folder in sorted(unlisted):
        print(f"{folder}: folder of no library in the layer table")
    for line in private:
        print(line)
    if show_all:
        for here, number, own, target, to in upward:
            side = "same layer" if ranks[to] == ranks[own] else "upward"
            print(f"{here}:{number}: {own} includes {target} ({to}, {side})")
    else:
        pairs = {}
        for _, _, own, _, to in upward:
            pairs[(own, to)] = pairs.get((own, to), 0) + 1
        for (own, to), count in sorted(pairs.items()):
            print(f"{own} -> {to}: {count} include(s) against the layer order")
    return 1 if (unresolved or unlisted or upward or private) else 0


if __name__ == "__main__":
    sys.exit(self_test() if "--self-test" in sys.argv else main(sys.argv))
