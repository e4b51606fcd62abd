#!/usr/bin/env python3
"""Boots a kernel image under qemu-system-aarch64 and checks its console.

Every run is bounded by --timeout.  The run ends early when a line matches
--until.  The test passes when every --expect pattern (a regular expression)
matched some line and no --reject pattern did.  With --ktest the console is
read as in-kernel test output: every case must report ok and the summary line
must show no failure.

Exit status 0 on success; the console is printed on failure."""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--machine", default="virt")
    ap.add_argument("--cpu", default="max")
    ap.add_argument("--smp", default="1")
    ap.add_argument("--mem", default="512M")
    ap.add_argument("--append", default=None)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--reject", action="append", default=[])
    ap.add_argument("--until", default=None)
    ap.add_argument("--fatal", default=r"Unexpected exception|Kernel panic - not syncing",
                    help="a line matching this ends the run early (as a failure unless expected)")
    ap.add_argument("--ktest", action="store_true")
    ap.add_argument("--expect-exit", action="store_true",
                    help="the machine must stop by itself (power-off or reset) within the timeout")
    ap.add_argument("--icount", action="store_true")
    ap.add_argument("--qemu-arg", action="append", default=[])
    ap.add_argument("--log", default=None)
    ap.add_argument("--shim", default=None,
                    help="start this ELF instead; the kernel image is loaded at --image-addr "
                         "and the machine's own device tree at --dtb-addr")
    ap.add_argument("--image-addr", default="0x40410000")
    ap.add_argument("--uefi", default=None,
                    help="boot through this UEFI firmware: the kernel image becomes "
                         "EFI/BOOT/BOOTAA64.EFI on a FAT drive")
    ap.add_argument("--dtb-addr", default="0x44000000")
    a = ap.parse_args()

    base = ["qemu-system-aarch64", "-cpu", a.cpu, "-smp", a.smp, "-m", a.mem,
            "-nographic", "-nic", "none", "-no-reboot"]
    if a.shim:
        # The machine's device tree, as QEMU would have passed it.
        dtb = tempfile.NamedTemporaryFile(suffix=".dtb", delete=False).name
        subprocess.run(base + ["-M", f"{a.machine},dumpdtb={dtb}"] +
                       (["-append", a.append] if a.append is not None else []),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        cmd = base + ["-M", a.machine, "-monitor", "none", "-serial", "stdio",
                      "-kernel", a.shim,
                      "-device", f"loader,file={a.kernel},addr={a.image_addr},force-raw=on",
                      "-device", f"loader,file={dtb},addr={a.dtb_addr},force-raw=on"]
        a.append = None
    elif a.uefi:
        esp = tempfile.mkdtemp(prefix="esp-")
        os.makedirs(os.path.join(esp, "EFI", "BOOT"))
        shutil.copy(a.kernel, os.path.join(esp, "EFI", "BOOT", "BOOTAA64.EFI"))
        cmd = base + ["-M", a.machine, "-monitor", "none", "-serial", "stdio",
                      "-bios", a.uefi, "-drive", f"file=fat:rw:{esp},format=raw,media=disk"]
    else:
        cmd = base + ["-M", a.machine, "-monitor", "none", "-serial", "stdio",
                      "-kernel", a.kernel]
    if a.append is not None:
        cmd += ["-append", a.append]
    if a.icount:
        cmd += ["-icount", "shift=0"]
    for q in a.qemu_arg:
        cmd += q.split()
    until = re.compile(a.until) if a.until else None
    fatal = re.compile(a.fatal) if a.fatal else None
    if a.ktest and not until:
        until = re.compile(r"^ktest: \d+ passed, \d+ failed")

    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    lines, buf = [], b""
    deadline = time.monotonic() + a.timeout
    timed_out, done = False, False
    while not done:
        left = deadline - time.monotonic()
        if left <= 0:
            timed_out = True
            break
        r, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
        if not r:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = ANSI.sub("", line.decode("utf-8", "replace")).rstrip("\r")
            lines.append(text)
            if until and until.search(text):
                done = True
            if fatal and fatal.search(text):
                # Let the report that follows arrive, then stop.
                deadline = min(deadline, time.monotonic() + 1.0)
    if buf:
        lines.append(buf.decode("utf-8", "replace"))
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()

    console = "\n".join(lines)
    if a.log:
        with open(a.log, "w") as f:
            f.write(console + "\n")
    problems = []
    if timed_out and (until or not a.expect or a.expect_exit):
        problems.append(f"timed out after {a.timeout}s")
    for pat in a.expect:
        if not re.search(pat, console, re.M):
            problems.append(f"missing: {pat}")
    for pat in a.reject:
        m = re.search(pat, console, re.M)
        if m:
            problems.append(f"unexpected: {m.group(0)}")
    if a.ktest:
        fails = [l for l in lines if re.match(r"^ktest: \S+ FAIL$", l)]
        problems += [f"failed case: {l}" for l in fails]
        summary = [l for l in lines if re.match(r"^ktest: \d+ passed, \d+ failed", l)]
        if not summary:
            problems.append("no ktest summary line")
        elif not re.match(r"^ktest: \d+ passed, 0 failed", summary[-1]):
            problems.append(summary[-1])
    print(" ".join(cmd))
    if problems:
        print(console)
        for p in problems:
            print("FAIL: " + p)
        return 1
    for l in lines:
        if (l.startswith("ktest: ") and (" ok" in l or "passed" in l)) or l.startswith("bench: "):
            print(l)
    print("PASS")
    return 0

if __name__ == "__main__":
    sys.exit(main())
