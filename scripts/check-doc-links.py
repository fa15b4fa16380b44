#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/*.md leads somewhere.

    check-doc-links.py <checkout root>
    check-doc-links.py --self-test

A link to a file must name one that exists; a link with an anchor (#part, or
file.md#part) must name a heading of that Markdown file, by the anchor a
Markdown renderer makes of it (GitHub's: lower case, punctuation dropped,
spaces as hyphens, "-1", "-2" added to repeated headings). Links inside code
blocks and code spans are not links. Links to other sites are not checked.
Prints each broken link with its file and line and exits with 1 when there is
one.
"""

import os
import re
import sys
import tempfile

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def text_lines(text):
    """The lines outside code blocks: their numbers, the lines and the lines with
    their code spans blanked."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif match.group(1) == fence:
                fence = None
            continue
        if fence is None and not line.startswith("    "):
            yield number, line, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    counts = {}
    for _, line, _ in text_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = counts.get(base, 0)
        counts[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def broken_links(root, files):
    """Yields (file, line, target, why) for every link that leads nowhere."""
    cache = {}

    def anchors_of(path):
        if path not in cache:
            cache[path] = anchors(read(path))
        return cache[path]

    for name in files:
        source = os.path.join(root, name)
        for number, _, line in text_lines(read(source)):
            for match in LINK.finditer(line):
                target = match.group(1)
                if not target or SCHEME.match(target) or target.startswith("//"):
                    continue
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(source), path)) if path else source
                if not os.path.exists(resolved):
                    yield name, number, target, "no such file"
                elif anchor:
                    if not resolved.endswith(".md") or os.path.isdir(resolved):
                        yield name, number, target, "an anchor into a file that is not Markdown"
                    elif anchor not in anchors_of(resolved):
                        yield name, number, target, "no such heading"


def documents(root):
    files = ["README.md"]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        files += sorted(os.path.join("docs", f) for f in os.listdir(docs) if f.endswith(".md"))
    return files


def check(root):
    failures = list(broken_links(root, documents(root)))
    for name, number, target, why in failures:
        print(f"{name}:{number}: ({target}): {why}")
    return 1 if failures else 0


# (files, broken links expected as (file, line, target), why)
SELF_TEST_CASES = [
    ({"README.md": "[a](docs/a.md) [b](docs/a.md#part-one) [c](#top)\n# Top\n",
      "docs/a.md": "## Part one\n[back](../README.md#top)\n"},
     [], "links to files and headings that exist"),
    ({"README.md": "[a](docs/missing.md)\n"},
     [("README.md", 1, "docs/missing.md")], "a missing file"),
    ({"README.md": "# Top\n[a](#bottom)\n"},
     [("README.md", 2, "#bottom")], "a missing heading in the same file"),
    ({"README.md": "[a](docs/a.md#part-two)\n", "docs/a.md": "## Part one\n"},
     [("README.md", 1, "docs/a.md#part-two")], "a missing heading in another file"),
    ({"README.md": "# Run `kelmiro-node` as a service: the unit\n[a](#run-kelmiro-node-as-a-service-the-unit)\n"},
     [], "punctuation and code spans in a heading"),
    ({"README.md": "## Notes\n## Notes\n[a](#notes-1) [b](#notes-2)\n"},
     [("README.md", 3, "#notes-2")], "repeated headings are numbered"),
    ({"README.md": "```\n[a](missing.md)\n# not a heading\n```\n    [b](missing.md)\n`[c](missing.md)`\n[d](#not-a-heading)\n"},
     [("README.md", 7, "#not-a-heading")], "code blocks and spans hold neither links nor headings"),
    ({"README.md": "[a](https://example.org/missing.md) [b](mailto:x@example.org)\n"},
     [], "links to other sites are not checked"),
    ({"README.md": "[a](scripts/)\n[b](scripts/#x)\n", "scripts/x.sh": ""},
     [("README.md", 2, "scripts/#x")], "a folder exists, but has no headings"),
]


def self_test():
    failed = 0
    for files, expected, why in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            found = [(n, line, t) for n, line, t, _ in broken_links(root, documents(root))]
            if found != expected:
                print(f"FAILED: {why}: expected {expected}, found {found}")
                failed += 1
    print(f"{len(SELF_TEST_CASES) - failed} of {len(SELF_TEST_CASES)} cases pass")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
