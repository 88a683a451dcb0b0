#!/usr/bin/env python3
"""Writes what a program must keep and export for a shared library it loads (orvek_loadable_program_module).

  module_imports.py --nm NM --module LIB.so --out PREFIX ARCHIVE...

PREFIX.rsp: link options that keep every symbol the library leaves undefined and one of the archives defines
(--undefined, so the archive's member is linked even when the program itself does not use it). PREFIX.list: the
dynamic list that exports those, and the weak and unique objects of the app's own namespaces that the library
defines too (inline functions' statics, inline variables), so the library binds to the program's one copy.
A file is rewritten only when its text changes, so the program is relinked only then.
"""
import argparse
import os
import subprocess
import sys


def symbols(nm, path, dynamic):
    args = [nm, "-P", "--no-sort"]
    if dynamic:
        args.append("-D")
    else:
        args.append("-g")
    out = subprocess.run(args + [path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        yield parts[0], parts[1]


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nm", required=True)
    p.add_argument("--module", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("archives", nargs="*")
    a = p.parse_args()
    defined = set()
    for archive in a.archives:
        for name, kind in symbols(a.nm, archive, False):
            if kind not in ("U", "w", "v"):
                defined.add(name)
    undefined = set()
    shared = set()
    for name, kind in symbols(a.nm, a.module, True):
        if kind == "U":
            undefined.add(name)
        elif kind in ("W", "V", "u") and ("5orvek" in name or "8platform" in name):
            shared.add(name)
    kept = sorted(undefined & defined)
    exported = sorted(set(kept) | (shared & defined))
    write_if_changed(a.out + ".rsp", "".join(f"-Wl,--undefined={s}\n" for s in kept))
    write_if_changed(a.out + ".list", "{\n" + "".join(f"  {s};\n" for s in exported) + "};\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
