#!/usr/bin/env python3
"""Fails when a member of the host kernel library defines a function or object
under a name the C library also defines: the sanitizer runtime intercepts many
such names, so the linker would never fetch the member for them and tests
would run the C library's code instead of the kernel's.  Such sources belong
on the namesakes list of tests/host/sources.cmake."""
import glob
import subprocess
import sys


def defined(nm, path, dynamic=False):
    args = [nm, "--defined-only", "-A"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        p = line.split()
        if len(p) >= 3 and p[-2] in "TWDBRVi":
            yield p[0].rstrip(":").split(":")[-1], p[-1].split("@")[0]


def main():
    nm, archive = sys.argv[1], sys.argv[2]
    libc = sorted(glob.glob("/lib/x86_64-linux-gnu/libc.so.6") + glob.glob("/usr/lib/*/libc.so.6"))
    if not libc:
        print("FAIL: no C library found to compare against")
        return 1
    names = {sym for _, sym in defined(nm, libc[0], dynamic=True)}
    if len(names) < 1000:
        print(f"FAIL: read only {len(names)} names from {libc[0]}")
        return 1
    clashes = sorted({(member, sym) for member, sym in defined(nm, archive) if sym in names})
    for member, sym in clashes:
        print(f"FAIL: {member} defines {sym}, a C-library name")
    if clashes:
        return 1
    print(f"PASS: no C-library names among the archive's definitions ({len(names)} compared)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
