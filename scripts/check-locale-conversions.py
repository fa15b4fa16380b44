#!/usr/bin/env python3
"""Fails when a library built from src/ depends on the process's locale for
text or builds a locale from a name.

Run by CTest as locale_conversions, after the build. Names on Linux are UTF-8
bytes whatever the process's locale, and the system behaves the same under
any locale name, installed or not. What breaks that:

- Converting between wide text and a path through a locale: std::filesystem
  converts wide text with a fixed "C" conversion (every name beyond ASCII
  fails), Boost.Filesystem with its default path locale, std::wstring_convert
  with whatever facet it is given. With optimisation the wstring_convert
  instantiations are inlined away, and only the facet is left (the deprecated
  std::codecvt_utf8 family, whose members live in the C++ library), so the
  facets are refused too.
- Building a locale from a name. std::locale("") is the environment's locale
  and throws when LANG or LC_ALL names one the machine lacks (a remote login's
  de_DE.UTF-8 on a machine that has only C.UTF-8). The object file holds the
  constructor from a name, not the name itself, so every construction from a
  name is refused: a name other than "C" may be missing just as well, and
  std::locale::classic() is the "C" locale without one. Facets built by name
  (the _byname templates) go through the same call. Boost.Filesystem's default
  path locale is std::locale(""): path::codecvt() builds it, and so does
  path::imbue(), which returns it when no locale was set before.
- The C library's conversions between wide and multibyte text (mbstowcs,
  mbrtowc, wcrtomb and their kin), which follow LC_CTYPE of whoever called
  setlocale last (Qt's application object calls setlocale(LC_ALL, "")).

Such conversions are template instantiations or calls that the compiler
leaves in the object files, whatever the expression that caused them looked
like (an inline function of the C library may call another at one
optimisation level than at the other), so this check reads the symbols of
every static library under the build tree's src/ (tests, benchmarks and fuzz
targets are programs, not libraries, and are not read) and names the sources
of the object that holds one. The helpers in vk/base/Utf8Path.h and
vk/base/Utf8BoostPath.h convert as UTF-8 without the locale.

One object may call the C library's conversions: vk_base's
StringConversions.cpp (compiled outside the unity batches), whose
vk::current_locale_to_wstring and vk::wstring_to_current_locale are the
conversion through the C library's current locale that StringEncoding's
CurrentLocale stands for. It builds no locale and never fails.

Usage: check-locale-conversions.py BUILD_DIR [NM]
       check-locale-conversions.py --self-test CXX [NM] [--flags "FLAGS"]
The self-test compiles small sources with FLAGS, the compiler flags of the
real build (its build type's optimisation), and proves each refusal there.
"""
import argparse
import concurrent.futures
import contextlib
import io
import os
import re
import shlex
import subprocess
import sys
import tempfile

STD_FROM_WIDE = "std::filesystem path from wide text"
STD_TO_WIDE = "wide text from a std::filesystem path"
BOOST_WIDE = "Boost path from or to wide text"
WSTRING_CONVERT = "std::wstring_convert, std::wbuffer_convert or a std::codecvt_utf8/utf16 facet"
NAMED_LOCALE = "a locale or facet built from a locale name (std::locale(\"\") is the environment's)"
BOOST_PATH_LOCALE = "Boost.Filesystem's path locale (path::codecvt or path::imbue build the environment's)"
BOOST_LOCALE_NAMED = "a Boost.Locale locale built from a name or the environment"
C_WIDE = "the C library's wide/multibyte conversion (follows LC_CTYPE)"

# (what, pattern on the demangled symbol name without its version suffix)
FORBIDDEN = [
    (STD_FROM_WIDE, re.compile(r"std::filesystem::__cxx11::path::_S_convert<wchar_t>")),
    (STD_TO_WIDE, re.compile(r"std::filesystem::__cxx11::path::_S_str_convert<wchar_t")),
    (BOOST_WIDE,
     re.compile(r"boost::filesystem::detail::path_traits::convert\((wchar_t const\*|char const\*, char const\*, "
                r"std::__cxx11::basic_string<wchar_t)")),
    (WSTRING_CONVERT,
     re.compile(r"std::(__cxx11::)?w(string|buffer)_convert<"
                r"|std::(__codecvt_utf8_base|__codecvt_utf16_base|__codecvt_utf8_utf16_base"
                r"|codecvt_utf8|codecvt_utf16|codecvt_utf8_utf16)<")),
    (NAMED_LOCALE,
     re.compile(r"^std::locale::locale\((char const\*|std::locale const&, char const\*, int)\)$"
                r"|^std::locale::facet::_S_create_c_locale\("
                r"|_byname<[^>]*>::(__cxx11::)?\w+_byname\(")),
    (BOOST_PATH_LOCALE, re.compile(r"^boost::filesystem::path::(codecvt|imbue)\(")),
    (BOOST_LOCALE_NAMED, re.compile(r"^boost::locale::(generator::|util::get_system_locale\()")),
    (C_WIDE,
     re.compile(r"^(__)?(mbstowcs|wcstombs|mbrtowc|wcrtomb|mbsrtowcs|wcsrtombs|mbsnrtowcs|wcsnrtombs"
                r"|mbtowc|wctomb|mblen|mbrlen|btowc|wctob|mbrtoc8|mbrtoc16|mbrtoc32|c8rtomb|c16rtomb|c32rtomb)"
                r"(_chk)?$")),
]

# (archive, member) -> the findings it may have, and why.
ALLOWED = {
    ("libvk_base.a", "StringConversions.cpp.o"): {C_WIDE},
}


SYMBOL_LINE = re.compile(r"^\s*(?:[0-9a-fA-F]+\s+)?[A-Za-z?-]\s+(.+?)\s*$")


def symbols(archive, nm):
    """Yields (member, demangled symbol name) of every symbol in archive."""
    out = subprocess.run([nm, "-C", "-A", archive], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        # "archive:member:address type name", the address blank for an undefined symbol
        if not line.startswith(archive + ":"):
            continue
        member, _, rest = line[len(archive) + 1:].partition(":")
        entry = SYMBOL_LINE.match(rest)
        if entry:
            yield member, entry.group(1).split("@", 1)[0]


def unity_sources(archive, member):
    """The sources a unity object of the archive's target compiles."""
    target = os.path.basename(archive)[3:-2]
    unity = os.path.join(os.path.dirname(archive), "CMakeFiles", target + ".dir", "Unity", member[:-2])
    if not os.path.exists(unity):
        return []
    with open(unity, encoding="utf-8") as f:
        return re.findall(r'#include "([^"]+)"', f.read())


def archives(build_dir):
    for folder, _, files in os.walk(os.path.join(build_dir, "src")):
        for name in sorted(files):
            if name.startswith("lib") and name.endswith(".a"):
                yield os.path.join(folder, name)


def findings(archive, nm):
    results = []
    seen = set()
    for member, symbol in symbols(archive, nm):
        for what, pattern in FORBIDDEN:
            if (member, what) in seen or not pattern.search(symbol):
                continue
            seen.add((member, what))
            if what not in ALLOWED.get((os.path.basename(archive), member), set()):
                results.append((member, what, symbol))
    return results


def report(build_dir, nm):
    found = []
    read = 0
    for archive in archives(build_dir):
        read += 1
        found += [(archive,) + f for f in findings(archive, nm)]
    if read == 0:
        print(f"no library under {os.path.join(build_dir, 'src')}: build first, or name the build folder")
        return 1
    for archive, member, what, symbol in found:
        print(f"{os.path.relpath(archive, build_dir)}: {what}: {symbol}, in one of:")
        for source in unity_sources(archive, member) or [member]:
            print(f"    {source}")
    if found:
        print(f"{len(found)} locale-dependent conversion(s) or locale(s) built by name: convert with "
              "vk::utf8Path, vk::utf8BoostPath, vk::widePath, vk::displayPath or the UTF-8 helpers of vk/base/Utf8.h, "
              "and use std::locale::classic() for the \"C\" locale")
        return 1
    print(f"no locale-dependent conversion and no locale built by name in {read} libraries")
    return 0


SELF_TEST_CASES = [
    # (name, archive, member, source, expected finding or None)
    ("std_from_wide", None, None,
     "#include <filesystem>\nstd::filesystem::path f(const std::wstring& w) { return w; }\n", STD_FROM_WIDE),
    ("std_to_wide", None, None,
     "#include <filesystem>\n"
     "std::wstring f(const std::filesystem::path& p) { return p.filename().wstring(); }\n", STD_TO_WIDE),
    ("boost_wide", None, None,
     "#include <boost/filesystem/path.hpp>\n"
     "bool f(const boost::filesystem::path& p) { return p.extension() == L\".ymf\"; }\n", BOOST_WIDE),
    ("wstring_convert", None, None,
     "#include <codecvt>\n#include <locale>\n#include <string>\n"
     "std::wstring f(const std::string& s) { return std::wstring_convert<std::codecvt_utf8<wchar_t>>().from_bytes(s); }\n",
     WSTRING_CONVERT),
    ("wstring_convert_utf16", None, None,
     "#include <codecvt>\n#include <locale>\n#include <string>\n"
     "std::string f(const std::u16string& s) {\n"
     "  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().to_bytes(s); }\n",
     WSTRING_CONVERT),
    ("wbuffer_convert", None, None,
     "#include <codecvt>\n#include <locale>\n#include <sstream>\n"
     "std::wstring f(std::stringbuf* b) {\n"
     "  std::wbuffer_convert<std::codecvt_utf16<wchar_t>> c(b); std::wistream i(&c); std::wstring w; i >> w; return w; }\n",
     WSTRING_CONVERT),
    ("environment_locale", None, None,
     "#include <locale>\nstd::locale f() { return std::locale(\"\"); }\n", NAMED_LOCALE),
    ("locale_from_string", None, None,
     "#include <locale>\n#include <string>\n"
     "std::locale f(const std::string& name) { return std::locale(name); }\n", NAMED_LOCALE),
    ("category_from_name", None, None,
     "#include <locale>\n"
     "std::locale f() { return std::locale(std::locale::classic(), \"\", std::locale::ctype); }\n", NAMED_LOCALE),
    ("facet_by_name", None, None,
     "#include <locale>\n"
     "std::locale f() { return std::locale(std::locale::classic(), "
     "new std::codecvt_byname<wchar_t, char, std::mbstate_t>(\"\")); }\n", NAMED_LOCALE),
    ("boost_path_facet", None, None,
     "#include <boost/filesystem/path.hpp>\n"
     "int f() { return boost::filesystem::path::codecvt().max_length(); }\n", BOOST_PATH_LOCALE),
    ("boost_path_imbue", None, None,
     "#include <boost/filesystem/path.hpp>\n"
     "void f() { boost::filesystem::path::imbue(std::locale::classic()); }\n", BOOST_PATH_LOCALE),
    ("boost_locale_generator", None, None,
     "#include <boost/locale/generator.hpp>\n"
     "std::locale f() { return boost::locale::generator()(\"\"); }\n", BOOST_LOCALE_NAMED),
    ("c_to_wide", None, None,
     "#include <cstdlib>\nstd::size_t f(wchar_t* w, const char* s) { return std::mbstowcs(w, s, 8); }\n", C_WIDE),
    ("c_from_wide_fixed_buffer", None, None,
     "#include <cstdlib>\nstd::size_t f(const wchar_t* w) { char s[16]; return std::wcstombs(s, w, sizeof s); }\n",
     C_WIDE),
    ("c_char_to_wide", None, None,
     "#include <cwchar>\n"
     "std::size_t f(wchar_t* w, const char* s, std::size_t n) { std::mbstate_t m{}; return std::mbrtowc(w, s, n, &m); }\n",
     C_WIDE),
    ("c_length_without_state", None, None,
     "#include <cwchar>\nstd::size_t f(const char* s, std::size_t n) { return std::mbrlen(s, n, nullptr); }\n",
     C_WIDE),
    ("c_wide_to_char", None, None,
     "#include <cwchar>\n"
     "std::size_t f(char* s, wchar_t c) { std::mbstate_t m{}; return std::wcrtomb(s, c, &m); }\n", C_WIDE),
    ("c_allowed_in_current_locale_conversions", "libvk_base.a", "StringConversions.cpp.o",
     "#include <cwchar>\n"
     "std::size_t f(char* s, wchar_t c) { std::mbstate_t m{}; return std::wcrtomb(s, c, &m); }\n", None),
    ("c_elsewhere_in_vk_base", "libvk_base.a", "unity_0_cxx.cxx.o",
     "#include <cwchar>\n"
     "std::size_t f(char* s, wchar_t c) { std::mbstate_t m{}; return std::wcrtomb(s, c, &m); }\n", C_WIDE),
    ("utf8", None, None,
     "#include <filesystem>\n#include <locale>\n#include <sstream>\n#include <boost/filesystem/path.hpp>\n"
     "std::filesystem::path f(const std::string& s) { return s; }\n"
     "std::string g(const boost::filesystem::path& p) { return (p / \"x.ymf\").string(); }\n"
     "std::string h(double d) { std::ostringstream o; o.imbue(std::locale::classic()); o << d; return o.str(); }\n"
     "std::locale k() { return std::locale(std::locale(), std::locale::classic(), std::locale::numeric); }\n",
     None),
]


def self_test_case(tmp, cxx, nm, flags, case):
    """Compiles one case and returns a complaint, or None when it gives what it expects."""
    name, archive_name, member, code, expected = case
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    source = os.path.join(folder, name + ".cpp")
    with open(source, "w", encoding="utf-8") as f:
        f.write(code)
    obj = os.path.join(folder, member or name + ".o")
    subprocess.run([cxx, "-std=c++20", *flags, "-c", source, "-o", obj], check=True)
    archive = os.path.join(folder, archive_name or "lib" + name + ".a")
    subprocess.run(["ar", "rcs", archive, obj], check=True)
    got = sorted({what for _, what, _ in findings(archive, nm)})
    if got != ([expected] if expected else []):
        return f"self-test {name}: expected {expected or 'no finding'}, got {got or 'none'}"
    return None


def self_test(cxx, nm, flags):
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        # The compiles are independent and take most of the time: a few at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            complaints = list(pool.map(lambda case: self_test_case(tmp, cxx, nm, flags, case), SELF_TEST_CASES))
        for complaint in complaints:
            if complaint:
                print(complaint)
                failed = True
        empty = os.path.join(tmp, "empty")
        os.makedirs(os.path.join(empty, "src"))
        with contextlib.redirect_stdout(io.StringIO()):
            passed = report(empty, nm) == 0
        if passed:
            print("self-test empty: a build folder without libraries passed")
            failed = True
    print(f"self-test {'failed' if failed else 'passed'} (flags: {' '.join(flags) or 'none'})")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("Usage: ", 1)[1].split("\nThe self-test")[0])
    parser.add_argument("--self-test", metavar="CXX")
    parser.add_argument("--flags", default="", help="compiler flags of the real build, for the self-test")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.self_test, args.paths[0] if args.paths else "nm", shlex.split(args.flags))
    if not args.paths:
        parser.print_usage()
        return 2
    return report(args.paths[0], args.paths[1] if len(args.paths) > 1 else "nm")


if __name__ == "__main__":
    sys.exit(main())
