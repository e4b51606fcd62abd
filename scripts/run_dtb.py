#!/usr/bin/env python3
"""The device tree `make run` boots with: QEMU's own tree for the machine,
kernel and RAM disk, with the RAM disk named in /chosen the way this
system's boot loaders hand it over ("vemar,initrd-start"/"-end"), exactly
as the boot tests do.  Prints the -dtb arguments for QEMU.
Usage: run_dtb.py QEMU MACHINE CPU SMP MEM IMAGE INITRD OUTDIR"""
import os
import sys
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "boot"))
import qemu_run  # noqa: E402


def main():
    qemu, machine, cpu, smp, mem, image, initrd, out = sys.argv[1:9]
    s = {"machine": machine, "cpu": cpu, "smp": int(smp), "mem": mem, "qemu_args": []}
    os.makedirs(out, exist_ok=True)
    print(" ".join(qemu_run.chosen_initrd_dtb(s, SimpleNamespace(qemu=qemu), out, image, initrd)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
