#!/usr/bin/env python3
"""Checks the user-space test programs and the RAM disks the runner packs:
every program under BUILD/user is a static AArch64 executable with no
interpreter, and a scenario's [initrd] table becomes a "070701" archive
holding exactly its files (with their contents and modes), compressed as
asked."""
import argparse
import os
import re
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402

DECOMPRESS = {"gzip": ["gzip", "-dc"], "xz": ["xz", "-dc"], "lzma": ["xz", "--format=lzma", "-dc"],
              "bzip2": ["bzip2", "-dc"], "zstd": ["zstd", "-dcq"], "lz4": ["lz4", "-dc"],
              "lzo": ["lzop", "-dc"]}


def check_programs(build, readelf, problems):
    user = os.path.join(build, "user")
    progs = sorted(os.listdir(user)) if os.path.isdir(user) else []
    if not progs:
        problems.append(f"no user programs in {user}")
    for p in progs:
        out = subprocess.run([readelf, "-h", "-l", os.path.join(user, p)], capture_output=True,
                             text=True).stdout
        for want in ("Type:                              EXEC", "Machine:                           AArch64"):
            if want not in out:
                problems.append(f"{p}: not {want.split(':')[0].lower()} {want.split()[-1]}")
        if "INTERP" in out:
            problems.append(f"{p}: asks for an interpreter")
    return progs


def members(archive):
    """name -> (mode, data) of a newc archive, read with our own parser."""
    out, off = {}, 0
    while off + 110 <= len(archive):
        h = archive[off:off + 110]
        if h[:6] != b"070701":
            raise ValueError(f"bad magic at {off}: {h[:6]!r}")
        f = [int(h[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        mode, size, namesize = f[1], f[6], f[11]
        name = archive[off + 110:off + 110 + namesize - 1].decode()
        off = (off + 110 + namesize + 3) & ~3
        data = archive[off:off + size]
        off = (off + size + 3) & ~3
        if name == "TRAILER!!!":
            return out
        out[name] = (mode, data)
    raise ValueError("no trailer")


def check_initrd(build, progs, problems):
    table = {"init": f"user:{progs[0]}", "etc/motd": "text:hello\n", "etc/deep/er/file": "text:x"}
    for comp in ["none"] + sorted(DECOMPRESS):
        s = qemu_run.check_scenario({"initrd": table, "initrd_options": {"compress": comp}}, "test")
        with tempfile.TemporaryDirectory() as tmp:
            path = qemu_run.make_initrd(s, build, tmp)
            raw = open(path, "rb").read()
        if comp != "none":
            raw = subprocess.run(DECOMPRESS[comp], input=raw, capture_output=True, check=True).stdout
        try:
            m = members(raw)
        except ValueError as e:
            problems.append(f"{comp}: {e}")
            continue
        want = {"init", "etc", "etc/motd", "etc/deep", "etc/deep/er", "etc/deep/er/file"}
        if set(m) != want:
            problems.append(f"{comp}: members {sorted(m)}, want {sorted(want)}")
            continue
        prog = open(os.path.join(build, "user", progs[0]), "rb").read()
        if m["init"][1] != prog or not m["init"][0] & stat.S_IXUSR:
            problems.append(f"{comp}: init is not the program, executable")
        if m["etc/motd"][1] != b"hello\n" or not stat.S_ISDIR(m["etc"][0]):
            problems.append(f"{comp}: text file or folder wrong")
    # The old format and a cut image, for the unpacker's error paths.
    s = qemu_run.check_scenario({"initrd": table, "initrd_options": {"format": "odc"}}, "test")
    with tempfile.TemporaryDirectory() as tmp:
        if open(qemu_run.make_initrd(s, build, tmp), "rb").read()[:6] != b"070707":
            problems.append("odc: not a 070707 archive")
    cut_s = qemu_run.check_scenario({"initrd": table, "initrd_options": {"compress": "gzip", "truncate": 0.5}},
                                    "test")
    whole_s = qemu_run.check_scenario({"initrd": table, "initrd_options": {"compress": "gzip"}}, "test")
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        cut = open(qemu_run.make_initrd(cut_s, build, a), "rb").read()
        whole = open(qemu_run.make_initrd(whole_s, build, b), "rb").read()
    if not (whole.startswith(cut) and len(cut) == len(whole) // 2):
        problems.append(f"truncate: {len(cut)} of {len(whole)} bytes kept")
    for opts in ({"format": "tar"}, {"truncate": 1.0}, {"truncate": 2}, {"level": 9}):
        try:
            qemu_run.check_scenario({"initrd": table, "initrd_options": opts}, "test")
            problems.append(f"{opts}: accepted")
        except qemu_run.ScenarioError:
            pass
    for bad in ({"../x": "text:"}, {"x": "user:no-such-program"}, {"x": "what:ever"}):
        s = qemu_run.check_scenario({"initrd": bad}, "test")
        with tempfile.TemporaryDirectory() as tmp:
            try:
                qemu_run.make_initrd(s, build, tmp)
                problems.append(f"{bad}: accepted")
            except qemu_run.ScenarioError:
                pass


def built_slots(elf, nm):
    """The table numbers whose handler is linked into the image: the slot's
    symbol is not an alias of the not-implemented handler."""
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    table = open(os.path.join(top, "arch/arm64/include/asm/unistd64.h")).read()
    addr = {}
    for line in subprocess.run([nm, elf], capture_output=True, text=True).stdout.splitlines():
        f = line.split()
        if len(f) == 3:
            addr[f[2]] = f[0]
    ni = addr["__arm64_sys_ni_syscall"]
    out = set()
    for m in re.finditer(r"__SYSCALL_CALL\((\d+),\s*(\w+)\)", table):
        a = addr.get("__arm64_sys_" + m.group(2))
        if a and a != ni:
            out.add(int(m.group(1)))
    return out, top


def check_handler_table(build, readelf, problems):
    """The user program that calls every unbuilt number lists the built ones
    by hand: it must match the image, or it would call a built handler with
    zero arguments (or skip an unbuilt one)."""
    nm = readelf.replace("readelf", "nm")
    built, top = built_slots(os.path.join(build, "corvane.elf"), nm)
    src = open(os.path.join(top, "tests/user/syscalls.cpp")).read()
    m = re.search(r"HANDLERS\[\] = \{([^}]*)\}", src)
    listed = {int(x) for x in re.findall(r"\d+", m.group(1))} if m else set()
    if listed != built:
        problems.append("tests/user/syscalls.cpp HANDLERS differs from the image: "
                        f"missing {sorted(built - listed)}, not built {sorted(listed - built)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--readelf", default="llvm-readelf-16")
    a = ap.parse_args()
    problems = []
    progs = check_programs(a.build, a.readelf, problems)
    check_handler_table(a.build, a.readelf, problems)
    if progs:
        check_initrd(a.build, progs, problems)
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1
    print(f"PASS: {len(progs)} programs; archives packed in every compression")
    return 0


if __name__ == "__main__":
    sys.exit(main())
