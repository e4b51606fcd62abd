#!/usr/bin/env python3
"""Packs the busybox user space into a gzip-compressed "070701" RAM disk:
busybox as /bin/busybox with a link for each of its applets, our /init
script and /etc/inittab, the mount points and a minimal /etc.

    scripts/busybox_initrd.py BUSYBOX INIT INITTAB OUTPUT

The applet names come from the program itself: busybox keeps them as one
sorted table of NUL-terminated names that starts with "[" and "[[" and ends
with an empty name."""
import os
import shutil
import subprocess
import sys
import tempfile


def applets(binary):
    data = open(binary, "rb").read()
    start = data.find(b"[\0[[\0")
    if start < 0:
        sys.exit(f"{binary}: no applet table found")
    names = []
    pos = start
    while True:
        end = data.index(b"\0", pos)
        if end == pos:
            break
        names.append(data[pos:end].decode("ascii"))
        pos = end + 1
    if names != sorted(names) or not {"sh", "ls", "mount", "poweroff"} <= set(names):
        sys.exit(f"{binary}: the applet table does not look right: {names[:8]}...")
    return names


def main():
    busybox, init, inittab, output = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        for d in ("bin", "dev", "proc", "sys", "tmp", "root", "etc", "usr", "mnt"):
            os.makedirs(os.path.join(root, d))
        os.symlink("bin", os.path.join(root, "sbin"))
        os.symlink("../bin", os.path.join(root, "usr", "bin"))
        os.symlink("../bin", os.path.join(root, "usr", "sbin"))
        shutil.copyfile(busybox, os.path.join(root, "bin", "busybox"))
        os.chmod(os.path.join(root, "bin", "busybox"), 0o755)
        for name in applets(busybox):
            if name != "busybox":
                os.symlink("busybox", os.path.join(root, "bin", name))
        shutil.copyfile(init, os.path.join(root, "init"))
        os.chmod(os.path.join(root, "init"), 0o755)
        shutil.copyfile(inittab, os.path.join(root, "etc", "inittab"))
        with open(os.path.join(root, "etc", "passwd"), "w") as f:
            f.write("root:x:0:0:root:/root:/bin/sh\n")
        with open(os.path.join(root, "etc", "group"), "w") as f:
            f.write("root:x:0:\n")
        os.chmod(os.path.join(root, "tmp"), 0o1777)
        names = []
        for d, dirs, files in os.walk(root):
            dirs.sort()
            for n in sorted(dirs) + sorted(files):
                names.append(os.path.relpath(os.path.join(d, n), root))
        for n in names:
            os.utime(os.path.join(root, n), (0, 0), follow_symlinks=False)
        raw = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--reproducible", "--quiet"],
                             input="\n".join(names).encode() + b"\n", cwd=root,
                             capture_output=True, check=True).stdout
        packed = subprocess.run(["gzip", "-n", "-9"], input=raw, capture_output=True, check=True).stdout
    with open(output + ".tmp", "wb") as f:
        f.write(packed)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
