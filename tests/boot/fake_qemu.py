#!/usr/bin/env python3
"""Stands in for qemu-system-aarch64 in the runner's own tests: prints the
console transcript named by FAKE_QEMU_TRANSCRIPT, then exits or hangs as
FAKE_QEMU_MODE says ("exit", the default, or "hang"), and records its
arguments and the files they name in FAKE_QEMU_RECORD.  A device-tree dump
request (dumpdtb=) writes a small file and exits, as QEMU does."""
import json
import os
import sys
import time


def main():
    args = sys.argv[1:]
    for a in args:
        if "dumpdtb=" in a:
            with open(a.split("dumpdtb=")[1].split(",")[0], "wb") as f:
                f.write(b"\xd0\x0d\xfe\xed" + bytes(60))
            return 0
    rec = os.environ.get("FAKE_QEMU_RECORD")
    if rec:
        files = {}
        for a in args:
            for part in a.replace(",", " ").replace("=", " ").split():
                if os.path.isfile(part):
                    with open(part, "rb") as f:
                        data = f.read(1 << 16)
                    files[part] = {"size": os.path.getsize(part), "head": data[:64].hex(),
                                   "distinct": sorted(set(data))[:4]}
        with open(rec, "w") as f:
            json.dump({"args": args, "files": files}, f)
    with open(os.environ["FAKE_QEMU_TRANSCRIPT"], "rb") as f:
        sys.stdout.buffer.write(f.read())
    sys.stdout.flush()
    if os.environ.get("FAKE_QEMU_MODE") == "hang":
        time.sleep(3600)
    return int(os.environ.get("FAKE_QEMU_STATUS", "0"))


if __name__ == "__main__":
    sys.exit(main())
