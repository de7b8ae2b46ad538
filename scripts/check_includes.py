#!/usr/bin/env python3
"""Checks every #include of the engine against the dependency table in src/CMakeLists.txt.

Each file of src/<dir>/ belongs to the subsystem whose zk_subsystem(... DIR <dir>) is the
longest match of its folder. A file may include the public header, headers of its own
subsystem and headers of the subsystems its subsystem depends on (directly or through them).
Only src/platform/ may include operating-system headers; third-party headers need the library
that brings them among the dependencies. The zark command sees only the public header and its
own files. Every zk_ dependency named in the table must be used by an include, so that the
table says what the code needs.

Usage: scripts/check_includes.py [source root]   (exit 1 and one line per fault on failure)
"""
import os
import re
import sys

# Headers of the C and C++ standard libraries that are not OS interfaces, and compiler
# intrinsics; everything else in <...> with a ".h" is treated as an OS or third-party header.
STANDARD_C = {
    "assert.h", "ctype.h", "errno.h", "float.h", "inttypes.h", "limits.h", "locale.h",
    "math.h", "setjmp.h", "stdarg.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h",
    "stdlib.h", "string.h", "time.h", "uchar.h", "wchar.h", "wctype.h",
}
COMPILER = re.compile(r"^(cpuid\.h|[a-z0-9]*intrin\.h)$")
# Third-party headers and the CMake target that must be among the dependencies.
THIRD_PARTY = {"zlib.h": "ZLIB::ZLIB"}

# The layers of the engine: the lower ones reach only what is listed here, and encrypt and
# decrypt share the container format and never reach each other.
MAY_REACH_ONLY = {
    "platform": {"platform"},
    "cipher": {"cipher", "platform"},
    "progress": {"progress", "platform"},
    "service": {"service", "platform"},
    "format": {"format", "cipher", "progress", "service", "platform"},
}
NEVER_REACH = {"encrypt": {"decrypt"}, "decrypt": {"encrypt"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_EXT = (".cpp", ".h", ".inc")


def parse_table(cmake_text):
    """Returns {name: (dir, [deps])} of the zk_subsystem calls and the engine library list."""
    text = re.sub(r"#[^\n]*", "", cmake_text)
    subsystems = {}
    for m in re.finditer(r"zk_subsystem\(([^)]*)\)", text):
        words = m.group(1).split()
        args, key = {"NAME": [], "DIR": [], "DEPS": []}, None
        for w in words:
            if w in args:
                key = w
            elif key:
                args[key].append(w)
        name = args["NAME"][0]
        subsystems[name] = (args["DIR"][0] if args["DIR"] else name, args["DEPS"])
    engine = re.search(r"set\(ZK_ENGINE_LIBS([^)]*)\)", text)
    engine_libs = engine.group(1).split() if engine else []
    return subsystems, engine_libs


def closure(name, subsystems):
    """The subsystem itself and everything it reaches, plus the outside targets it links."""
    seen, outside, todo = set(), set(), [name]
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        for d in subsystems.get(n, ("", []))[1]:
            if d.startswith("zk_"):
                todo.append(d[3:])
            else:
                outside.add(d)
    return seen, outside


def owner(rel_dir, dirs):
    """The subsystem whose folder is the longest prefix of rel_dir (relative to src/)."""
    best = None
    for name, d in dirs.items():
        if rel_dir == d or rel_dir.startswith(d + "/"):
            if best is None or len(d) > len(dirs[best]):
                best = name
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as f:
        subsystems, engine_libs = parse_table(f.read())
    # The exports may reach every engine.
    subsystems["api"] = ("api", engine_libs)
    dirs = {n: v[0] for n, v in subsystems.items()}
    faults = []
    used = {n: set() for n in subsystems}

    for top, folders, files in os.walk(src):
        folders.sort()
        for file in sorted(files):
            if not file.endswith(SOURCE_EXT):
                continue
            path = os.path.join(top, file)
            rel = os.path.relpath(path, root)
            sub = owner(os.path.relpath(top, src), dirs)
            if sub is None:
                faults.append(f"{rel}: folder of no subsystem in src/CMakeLists.txt")
                continue
            reach, outside = closure(sub, subsystems)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, header = m.groups()
                where = f"{rel}:{number}: #include {kind}{header}{'>' if kind == '<' else kind}"
                if kind == "<":
                    if not header.endswith(".h") or header in STANDARD_C or COMPILER.match(header):
                        continue
                    if header in THIRD_PARTY:
                        if THIRD_PARTY[header] not in outside:
                            faults.append(f"{where}: {sub} does not link {THIRD_PARTY[header]}")
                    elif sub != "platform":
                        faults.append(f"{where}: only platform may include OS headers")
                    continue
                if header.startswith("zark/") or header.startswith("resources/"):
                    continue
                if "/" not in header:
                    faults.append(f"{where}: name headers from src/ (\"{sub}/...\")")
                    continue
                target = owner(os.path.dirname(header), dirs)
                if target is None:
                    faults.append(f"{where}: header of no subsystem")
                elif target not in reach:
                    faults.append(f"{where}: {sub} does not depend on {target} "
                                  f"(src/CMakeLists.txt: zk_{sub} DEPS "
                                  f"{' '.join(subsystems[sub][1]) or '-'})")
                elif target != sub:
                    used[sub].add(target)

    # The table itself keeps the layers.
    for name in sorted(subsystems):
        reach, _ = closure(name, subsystems)
        bad = reach - MAY_REACH_ONLY[name] if name in MAY_REACH_ONLY else set()
        bad |= reach & NEVER_REACH.get(name, set())
        for b in sorted(bad):
            faults.append(f"src/CMakeLists.txt: zk_{name} reaches zk_{b}, against the layers")

    # Every named engine dependency is used by some include of the subsystem itself.
    for name, (_, deps) in sorted(subsystems.items()):
        if name == "api":
            continue
        for d in deps:
            if d.startswith("zk_") and d[3:] not in used[name]:
                faults.append(f"src/CMakeLists.txt: zk_{name} names {d}, which none of its files includes")

    # The zark command is a host of the C API: the public header and its own files only.
    cli = os.path.join(root, "cli")
    for file in sorted(os.listdir(cli)) if os.path.isdir(cli) else []:
        if not file.endswith(SOURCE_EXT):
            continue
        with open(os.path.join(cli, file), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1) == '"' and "/" in m.group(2) and not m.group(2).startswith("zark/"):
                    faults.append(f"cli/{file}:{number}: #include \"{m.group(2)}\": "
                                  "the zark command sees only the public header")

    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)")
        return 1
    print("check_includes: every include follows src/CMakeLists.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
