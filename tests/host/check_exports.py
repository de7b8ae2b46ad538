#!/usr/bin/env python3
"""Checks that the library's export lists agree with one another (the test "def_file").

- include/zark/zark.h: every function marked ZK_API, each declared with ZK_CALL, and every
  function-pointer type of the header (the host callbacks) declared with ZK_CALL too;
- src/api/ZarkCipher.def: exactly those names under EXPORTS, each once, undecorated;
- tests/host/host_main.c: its ZK_HOST_EXPORTS list names exactly those exports, each once, and
  calls each at least once (`zk.Name(`);
- with --dll and --objdump (the Windows build): the built DLL's export table holds exactly the
  .def file's names, none decorated ("Name@N").

Usage: check_exports.py [source root] [--dll ZarkCipher.dll --objdump OBJDUMP]
(exit 1 and one line per fault on failure)
"""
import os
import re
import subprocess
import sys


def strip_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def strip_directives(text):
    """The text without preprocessor lines (the macros' own definitions)."""
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", " ", text, flags=re.M)


def header_exports(text, faults):
    names = []
    # A declaration runs from ZK_API to the opening parenthesis of its arguments.
    for m in re.finditer(r"\bZK_API\b([^;(]*?)\b([A-Za-z_]\w*)\s*\(", text):
        if not re.search(r"\bZK_CALL\s*$", m.group(1)):
            faults.append(f"zark.h: {m.group(2)} is declared without ZK_CALL")
        names.append(m.group(2))
    # Function pointers: "(*name)" must be "(ZK_CALL* name)".
    for m in re.finditer(r"\(\s*(\w*)\s*\*\s*(\w+)\s*\)\s*\(", text):
        if m.group(1) != "ZK_CALL":
            faults.append(f"zark.h: the function pointer {m.group(2)} is declared without ZK_CALL")
    return names


def def_exports(text, faults):
    names = []
    section = None
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split(";", 1)[0].strip()
        if not line:
            continue
        word = line.split()[0]
        if word in ("LIBRARY", "NAME"):
            section = None
            continue
        if word == "EXPORTS":
            section = "exports"
            continue
        if section != "exports":
            faults.append(f"ZarkCipher.def:{number}: unexpected line: {raw.strip()}")
            continue
        if not re.fullmatch(r"[A-Za-z_]\w*", line):
            faults.append(f"ZarkCipher.def:{number}: not a plain undecorated name: {line}")
            continue
        names.append(line)
    return names


def host_exports(text, faults):
    m = re.search(r"#define\s+ZK_HOST_EXPORTS\(X\)((?:[^\n]*\\\n)*[^\n]*)", text)
    if not m:
        faults.append("host_main.c: no ZK_HOST_EXPORTS list")
        return [], set()
    listed = re.findall(r"\bX\(\s*(\w+)\s*\)", m.group(1))
    called = set(re.findall(r"\bzk\.(\w+)\s*\(", text))
    return listed, called


def dll_exports(dll, objdump, faults):
    try:
        text = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        faults.append(f"cannot read the export table of {dll}: {e}")
        return []
    m = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\]\s+\S+\n)*)", text)
    if not m:
        faults.append(f"{dll} has no export name table")
        return []
    return re.findall(r"\]\s+(\S+)", m.group(1))


def duplicates(names):
    seen, twice = set(), set()
    for n in names:
        (twice if n in seen else seen).add(n)
    return sorted(twice)


def compare(faults, what, names, reference, reference_name):
    for n in duplicates(names):
        faults.append(f"{what} names {n} more than once")
    for n in sorted(set(reference) - set(names)):
        faults.append(f"{what} lacks {n}, which {reference_name} declares")
    for n in sorted(set(names) - set(reference)):
        faults.append(f"{what} names {n}, which {reference_name} does not declare")


def main():
    args = sys.argv[1:]
    options = {}
    while len(args) >= 2 and args[-2] in ("--dll", "--objdump"):
        options[args[-2]] = args[-1]
        args = args[:-2]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..")

    def read(*parts):
        with open(os.path.join(root, *parts), encoding="utf-8") as f:
            return f.read()

    faults = []
    header = header_exports(strip_directives(strip_comments(read("include", "zark", "zark.h"))), faults)
    if len(header) < 10:
        faults.append(f"zark.h: only {len(header)} ZK_API declarations found; the parser has gone wrong")
    for n in duplicates(header):
        faults.append(f"zark.h declares {n} more than once")
    listed_in_def = def_exports(read("src", "api", "ZarkCipher.def"), faults)
    compare(faults, "ZarkCipher.def", listed_in_def, header, "zark.h")
    if "--dll" in options:
        compare(faults, "the DLL's export table", dll_exports(options["--dll"], options.get("--objdump", "objdump"),
                                                              faults), listed_in_def, "ZarkCipher.def")
    listed, called = host_exports(strip_comments(read("tests", "host", "host_main.c")), faults)
    compare(faults, "host_main.c's ZK_HOST_EXPORTS", listed, header, "zark.h")
    for n in sorted(set(header) - called):
        faults.append(f"host_main.c never calls {n}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    parts = ["zark.h", "ZarkCipher.def"] + (["the built DLL"] if "--dll" in options else [])
    print(f"def_file: {len(set(header))} exports agree between {', '.join(parts)} and host_main.c")
    return 0


if __name__ == "__main__":
    sys.exit(main())
