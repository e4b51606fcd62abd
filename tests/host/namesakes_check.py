#!/usr/bin/env python3
"""Checks the two host libraries against each other and the C library.

- A member of the kernel library may not define a function or object under a
  name the C library also defines: the sanitizer runtime intercepts many such
  names, so the linker would never fetch the member for them and tests would
  run the C library's code instead of the kernel's.  Such sources belong on
  the namesakes list of tests/host/sources.cmake.
- A stand-in of the support library (searched first) may not define what the
  kernel library defines for real (a strong definition): it would silently
  replace the kernel's code in every test.  Stand-ins for built code go to
  tests/host/stand-ins, where only the tests that name them get them."""
import glob
import subprocess
import sys


def defined(nm, path, dynamic=False, kinds="TWDBRVi"):
    args = [nm, "--defined-only", "-A"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        p = line.split()
        if len(p) >= 3 and len(p[-2]) == 1 and p[-2] in kinds:
            yield p[0].rstrip(":").split(":")[-1], p[-1].split("@")[0]


def main():
    nm, archive, support = sys.argv[1], sys.argv[2], sys.argv[3]
    libc = sorted(glob.glob("/lib/x86_64-*/libc.so.6") + glob.glob("/usr/lib/*/libc.so.6"))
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
    # Strong code and data of the kernel library (not the compiler's own
    # helpers, which every C++ object carries).
    real = {sym for _, sym in defined(nm, archive, kinds="TDBR")}
    shadows = sorted({(m, sym) for m, sym in defined(nm, support) if sym in real})
    for member, sym in shadows:
        print(f"FAIL: stand-in {member} shadows the kernel's {sym}: move it to tests/host/stand-ins")
    if clashes or shadows:
        return 1
    print(f"PASS: no C-library names among the kernel library's definitions ({len(names)} compared), "
          f"no stand-in shadows built code")
    return 0


if __name__ == "__main__":
    sys.exit(main())
