#!/usr/bin/env python3
"""Fails when a library built from src/ converts between wide text and a path
through the locale.

Run by CTest as locale_conversions, after the build. Names on Linux are UTF-8
bytes whatever the process's locale, but std::filesystem converts wide text
with a fixed "C" conversion (every name beyond ASCII fails), Boost.Filesystem
with the environment's locale (fails under "C"), and std::wstring_convert with
whatever facet it is given. Such conversions are template instantiations or
calls that the compiler leaves in the object files, whatever the expression
that caused them looked like, so this check reads the symbols of every static
library under the build tree's src/ (tests, benchmarks and fuzz targets are
programs, not libraries, and are not read) and names the sources of the
object that holds one. The helpers in vk/base/Utf8Path.h and
vk/base/Utf8BoostPath.h convert as UTF-8 without the locale.

Usage: check-locale-conversions.py BUILD_DIR [NM]
       check-locale-conversions.py --self-test CXX [NM]
"""
import os
import re
import subprocess
import sys
import tempfile

FORBIDDEN = [
    ("std::filesystem path from wide text", re.compile(r"std::filesystem::__cxx11::path::_S_convert<wchar_t>")),
    ("wide text from a std::filesystem path", re.compile(r"std::filesystem::__cxx11::path::_S_str_convert<wchar_t")),
    ("Boost path from or to wide text",
     re.compile(r"boost::filesystem::detail::path_traits::convert\((wchar_t const\*|char const\*, char const\*, "
                r"std::__cxx11::basic_string<wchar_t)")),
    ("std::wstring_convert or std::wbuffer_convert", re.compile(r"std::(__cxx11::)?w(string|buffer)_convert<")),
]


def symbols(archive, nm):
    """Yields (member, demangled symbol) of every symbol in archive."""
    out = subprocess.run([nm, "-C", "-A", archive], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        # "archive:member:address type name"
        if not line.startswith(archive + ":"):
            continue
        member, _, rest = line[len(archive) + 1:].partition(":")
        yield member, rest


def unity_sources(archive, member):
    """The sources a unity object of the archive's target compiles."""
    target = os.path.basename(archive)[3:-2]
    unity = os.path.join(os.path.dirname(archive), "CMakeFiles", target + ".dir", "Unity", member[:-2])
    if not os.path.exists(unity):
        return []
    with open(unity, encoding="utf-8") as f:
        sources = re.findall(r'#include "([^"]+)"', f.read())
    return [s for s in sources if uses_paths(s)] or sources


def uses_paths(source):
    try:
        with open(source, encoding="utf-8", errors="replace") as f:
            return "filesystem" in f.read()
    except OSError:
        return True


def findings(build_dir, nm):
    results = []
    for folder, _, files in os.walk(os.path.join(build_dir, "src")):
        for name in sorted(files):
            if not (name.startswith("lib") and name.endswith(".a")):
                continue
            archive = os.path.join(folder, name)
            seen = set()
            for member, symbol in symbols(archive, nm):
                for what, pattern in FORBIDDEN:
                    if pattern.search(symbol) and (member, what) not in seen:
                        seen.add((member, what))
                        results.append((archive, member, what))
    return results


def report(build_dir, nm):
    found = findings(build_dir, nm)
    for archive, member, what in found:
        sources = unity_sources(archive, member) or [member]
        print(f"{os.path.relpath(archive, build_dir)}: {what}, in one of:")
        for source in sources:
            print(f"    {source}")
    if found:
        print(f"{len(found)} locale-dependent conversion(s): use vk::utf8Path, vk::utf8BoostPath, vk::widePath "
              "or vk::displayPath")
        return 1
    print("no locale-dependent path conversion in the libraries")
    return 0


def self_test(cxx, nm):
    cases = {
        "std_from_wide": ("#include <filesystem>\n"
                          "std::filesystem::path f(const std::wstring& w) { return w; }\n", 1),
        "std_to_wide": ("#include <filesystem>\n"
                        "std::wstring f(const std::filesystem::path& p) { return p.filename().wstring(); }\n", 1),
        "boost_wide": ("#include <boost/filesystem/path.hpp>\n"
                       "bool f(const boost::filesystem::path& p) { return p.extension() == L\".ymf\"; }\n", 1),
        "utf8": ("#include <filesystem>\n#include <boost/filesystem/path.hpp>\n"
                 "std::filesystem::path f(const std::string& s) { return s; }\n"
                 "std::string g(const boost::filesystem::path& p) { return (p / \"x.ymf\").string(); }\n", 0),
    }
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "src")
        os.makedirs(lib)
        for name, (code, expected) in cases.items():
            source = os.path.join(tmp, name + ".cpp")
            with open(source, "w", encoding="utf-8") as f:
                f.write(code)
            obj = os.path.join(tmp, name + ".o")
            subprocess.run([cxx, "-std=c++20", "-c", source, "-o", obj], check=True)
            archive = os.path.join(lib, "lib" + name + ".a")
            subprocess.run(["ar", "rcs", archive, obj], check=True)
            got = len([f for f in findings(tmp, nm) if os.path.basename(f[0]) == "lib" + name + ".a"])
            if (got > 0) != (expected > 0):
                print(f"self-test {name}: expected {'a finding' if expected else 'none'}, got {got}")
                failed = 1
    print("self-test failed" if failed else "self-test passed")
    return failed


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--self-test":
        sys.exit(self_test(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "nm"))
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(report(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "nm"))
