#!/usr/bin/env python3
"""Boots a kernel image under qemu-system-aarch64 and judges its console.

A run is described by a scenario: a TOML file under tests/boot/scenarios/
(see tests/boot/README.md for the keys), or the same keys given as flags for
a run by hand.  Every run is bounded by its timeout.

A scenario passes only on a positive sign of success:
  - its end marker appears (the "end" line), or, with end_exit, QEMU stops by
    itself (power-off, or a reset under -no-reboot) before the timeout;
  - every "expect" pattern matched a line and no "reject" pattern did;
  - no fatal report ("Kernel panic", "Internal error", "Unexpected exception",
    "WARNING: CPU", "BUG:", "Oops") appeared that an "allow" pattern does not
    cover;
  - with ktest, every case of the image reported ok or skipped, as many as
    the image holds, and the summary agrees.
Exit status 0 on success; the console and the reasons are printed on
failure.  Temporary files (RAM disk, FAT drive, patterns) are removed."""
import argparse
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tomllib

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
AAVMF = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"
FATAL = [r"Kernel panic", r"Internal error", r"Unexpected exception", r"WARNING: CPU",
         r"BUG:", r"Oops"]
KTEST_SUMMARY = re.compile(r"^ktest: (\d+) passed, (\d+) failed, (\d+) skipped$")
KTEST_START = re.compile(r"^ktest: start, (\d+) cases$")
KTEST_CASE = re.compile(r"^ktest: (\S+) (ok|FAIL|skipped)(?: \((.*)\))?$")
# The shipped image's own end, for a scenario that names none: without a
# first program in the RAM disk, start-up ends in this panic, which such a
# scenario therefore allows.
NO_INIT_PANIC = r"Kernel panic - not syncing: No working init found\."
DEFAULT_END = {"corvane": (r"---\[ end " + NO_INIT_PANIC, NO_INIT_PANIC)}
# Where the stand-in loaders place the image and the device tree.
SHIM_IMAGE, SHIM_DTB = 0x40410000, 0x44000000
BSS_PATTERN = 0xA5

KEYS = {
    "description": str, "image": str, "boot": str, "machine": str, "cpu": str,
    "smp": int, "mem": str, "append": str, "uefi_cmdline": str, "qemu_args": list,
    "icount": bool, "timeout": (int, float), "expect": list, "reject": list,
    "allow": list, "end": str, "end_exit": bool, "ktest": bool, "bench": bool,
    "initrd": dict, "initrd_options": dict, "esp": dict, "input": str, "input_after": str,
    "initrd_image": str,
}
BOOTS = ("direct", "uefi", "uefi-fwcfg", "shim-offset", "shim-x1")
COMPRESS = {
    "none": None, "gzip": ["gzip", "-n", "-9", "-c"], "bzip2": ["bzip2", "-9", "-c"],
    "lzma": ["xz", "--format=lzma", "-c"], "xz": ["xz", "--check=crc32", "-c"],
    "lzo": ["lzop", "-c"], "lz4": ["lz4", "-l", "-c"], "zstd": ["zstd", "-q", "-c"],
}

# "070701" (newc) as boot loaders hand it over, or the old "070707" (odc)
# format the kernel refuses.
CPIO_FORMATS = {"newc": "newc", "odc": "odc"}
INITRD_OPTIONS = ("compress", "format", "truncate")


class ScenarioError(Exception):
    pass


def defaults():
    return {"description": "", "image": "corvane", "boot": "direct", "machine": "virt",
            "cpu": "max", "smp": 1, "mem": "512M", "append": None, "uefi_cmdline": None,
            "qemu_args": [], "icount": False, "timeout": 60, "expect": [], "reject": [],
            "allow": [], "end": None, "end_exit": False, "ktest": False, "bench": False,
            "initrd": {}, "initrd_options": {}, "esp": {}, "input": None, "input_after": None,
            "initrd_image": None}


def load_scenario(path):
    with open(path, "rb") as f:
        data = tomllib.load(f)
    base = data.pop("base", None)
    if base is not None:
        # A variant: the named scenario of the same directory with this
        # file's keys over it (one level only).
        if not isinstance(base, str):
            raise ScenarioError(f"{path}: base names a scenario file")
        with open(os.path.join(os.path.dirname(path), base), "rb") as f:
            under = tomllib.load(f)
        if "base" in under:
            raise ScenarioError(f"{path}: {base} is itself a variant")
        data = {**under, **data}
    return check_scenario(data, path)


def check_scenario(data, where):
    s = defaults()
    for k, v in data.items():
        if k not in KEYS:
            raise ScenarioError(f"{where}: unknown key {k!r}")
        if not isinstance(v, KEYS[k]) or (KEYS[k] is int and isinstance(v, bool)):
            raise ScenarioError(f"{where}: {k} has the wrong type")
        s[k] = v
    if s["boot"] not in BOOTS:
        raise ScenarioError(f"{where}: boot must be one of {', '.join(BOOTS)}")
    opts = s["initrd_options"]
    for k in opts:
        if k not in INITRD_OPTIONS:
            raise ScenarioError(f"{where}: unknown initrd option {k!r}")
    comp = opts.get("compress", "none")
    if comp not in COMPRESS:
        raise ScenarioError(f"{where}: unknown compression {comp!r}")
    if opts.get("format", "newc") not in CPIO_FORMATS:
        raise ScenarioError(f"{where}: unknown archive format {opts['format']!r}")
    cut = opts.get("truncate")
    if cut is not None and (not isinstance(cut, float) or not 0 < cut < 1):
        raise ScenarioError(f"{where}: truncate is the fraction of the image kept, between 0 and 1")
    if s["initrd_image"] is not None and (s["initrd"] or s["initrd_options"]):
        raise ScenarioError(f"{where}: initrd_image names a packed RAM disk: no initrd table with it")
    if s["esp"] and s["boot"] != "uefi":
        raise ScenarioError(f"{where}: esp files need boot = \"uefi\"")
    if s["ktest"] and s["end"] is None:
        s["end"] = KTEST_SUMMARY.pattern
    if s["end"] is None and not s["end_exit"] and s["image"] in DEFAULT_END:
        s["end"], allowed = DEFAULT_END[s["image"]]
        s["allow"] = s["allow"] + [allowed]
    if s["end"] is None and not s["end_exit"]:
        raise ScenarioError(f"{where}: no end marker (end or end_exit)")
    if s["input_after"] is not None:
        if s["input"] is None:
            raise ScenarioError(f"{where}: input_after needs input")
        re.compile(s["input_after"])
    for k in ("expect", "reject", "allow"):
        for p in s[k]:
            re.compile(p)
    return s


def content_of(src, build, tmp, initrd_path=None):
    """The bytes (or a file path) a RAM-disk or ESP entry names."""
    kind, _, arg = src.partition(":")
    if kind == "user":
        p = os.path.join(build, "user", arg)
        if not os.path.isfile(p):
            raise ScenarioError(f"user program {arg!r} not built ({p})")
        return ("file", p, 0o755)
    if kind == "text":
        return ("bytes", arg.encode(), 0o644)
    if kind == "script":
        # An executable text: a "#!" script, or bytes that only look like
        # a program.
        return ("bytes", arg.encode("latin-1"), 0o755)
    if kind == "file":
        p = os.path.join(TOP, arg)
        if not os.path.isfile(p):
            raise ScenarioError(f"no file {p}")
        return ("file", p, 0o644)
    if src == "initrd" and initrd_path:
        return ("file", initrd_path, 0o644)
    raise ScenarioError(f"unknown source {src!r}")


def put(root, rel, what):
    rel = rel.lstrip("/")
    if not rel or ".." in rel.split("/"):
        raise ScenarioError(f"bad archive path {rel!r}")
    dest = os.path.join(root, rel)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    kind, val, mode = what
    if kind == "file":
        shutil.copyfile(val, dest)
    else:
        with open(dest, "wb") as f:
            f.write(val)
    os.chmod(dest, mode)


def make_initrd(s, build, tmp):
    """Packs the scenario's files into a "070701" archive (or the format
    asked), compressed as asked, and cut short when asked."""
    root = os.path.join(tmp, "initrd-root")
    os.makedirs(root)
    for rel, src in s["initrd"].items():
        put(root, rel, content_of(src, build, tmp))
    names = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for n in sorted(dirs) + sorted(files):
            names.append(os.path.relpath(os.path.join(d, n), root))
    # One fixed time on every entry, so that the same table packs the same
    # bytes (and a cut image is a prefix of the whole one).
    for n in names:
        os.utime(os.path.join(root, n), (0, 0), follow_symlinks=False)
    fmt = CPIO_FORMATS[s["initrd_options"].get("format", "newc")]
    raw = subprocess.run(["cpio", "-o", "-H", fmt, "-R", "0:0", "--reproducible", "--quiet"],
                         input="\n".join(names).encode() + b"\n", cwd=root,
                         capture_output=True, check=True).stdout
    cmd = COMPRESS[s["initrd_options"].get("compress", "none")]
    if cmd:
        raw = subprocess.run(cmd, input=raw, capture_output=True, check=True).stdout
    cut = s["initrd_options"].get("truncate")
    if cut is not None:
        # A damaged disk: only the first part of the packed image.
        raw = raw[:max(1, int(len(raw) * cut))]
    path = os.path.join(tmp, "initrd.img")
    with open(path, "wb") as f:
        f.write(raw)
    return path


def bss_pattern(image, tmp):
    """A loader device that fills what follows the image file up to the size
    its header claims (the BSS and beyond) with a non-zero pattern, so that
    the kernel's own clearing is what a test sees, not QEMU's zeroed RAM."""
    with open(image, "rb") as f:
        head = f.read(64)
    file_size = os.path.getsize(image)
    image_size = struct.unpack_from("<Q", head, 16)[0]
    if image_size <= file_size:
        return []
    path = os.path.join(tmp, "bss-pattern.bin")
    with open(path, "wb") as f:
        f.write(bytes([BSS_PATTERN]) * (image_size - file_size))
    return ["-device", f"loader,file={path},addr={SHIM_IMAGE + file_size:#x},force-raw=on"]


def qemu_cpu(cpu):
    """QEMU's -cpu for a scenario's cpu.  Under plain "max" QEMU signs
    pointers with the architected algorithm, computed in software at the
    cost of many instructions, and the kernel signs every return address it
    saves: the in-kernel cases ran three times as long.  So "max" runs the
    IMP DEF algorithm; a scenario that wants the architected one names
    "max,pauth-impdef=off"."""
    return "max,pauth-impdef=on" if cpu == "max" else cpu


def chosen_initrd_dtb(s, a, tmp, image, initrd):
    """A direct boot hands the RAM disk over the way a boot loader of this
    system does: as "vemar,initrd-start"/"vemar,initrd-end" in /chosen.  QEMU
    names it its own way, so the machine's tree (dumped with the same kernel
    and RAM disk, hence the same placement) gets the two properties and is
    passed back with -dtb."""
    dtb = os.path.join(tmp, "initrd-machine.dtb")
    dump = [a.qemu, "-cpu", qemu_cpu(s["cpu"]), "-smp", str(s["smp"]), "-m", s["mem"], "-nographic", "-nic", "none",
            "-M", f"{s['machine']},dumpdtb={dtb}", "-kernel", image, "-initrd", initrd]
    subprocess.run(dump + list(s["qemu_args"]), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if not os.path.isfile(dtb):
        raise ScenarioError("QEMU wrote no device tree")
    # QEMU's own property: the one in /chosen that ends in ",initrd-start".
    props = subprocess.run(["fdtget", "-p", dtb, "/chosen"], capture_output=True, text=True).stdout.split()
    theirs = [p for p in props if p.endswith(",initrd-start") and not p.startswith("vemar,")]
    if not theirs:
        raise ScenarioError("QEMU placed no RAM disk in the device tree")
    chosen = subprocess.run(["fdtget", "-t", "x", dtb, "/chosen", theirs[0]],
                            capture_output=True, text=True, check=True)
    start = 0
    for cell in chosen.stdout.split():
        start = start << 32 | int(cell, 16)
    end = start + os.path.getsize(initrd)
    for name, val in (("vemar,initrd-start", start), ("vemar,initrd-end", end)):
        subprocess.run(["fdtput", "-t", "x", dtb, "/chosen", name, f"{val >> 32:x}", f"{val & 0xffffffff:x}"],
                       check=True)
    return ["-dtb", dtb]


def qemu_command(s, a, tmp):
    image = a.kernel or os.path.join(a.build, s["image"])
    if not os.path.isfile(image):
        raise ScenarioError(f"no image {image}")
    base = [a.qemu, "-cpu", qemu_cpu(s["cpu"]), "-smp", str(s["smp"]), "-m", s["mem"],
            "-nographic", "-nic", "none", "-no-reboot", "-monitor", "none", "-serial", "stdio"]
    initrd = make_initrd(s, a.build, tmp) if s["initrd"] else None
    if s["initrd_image"] is not None:
        initrd = os.path.join(a.build, s["initrd_image"])
        if not os.path.isfile(initrd):
            raise ScenarioError(f"no RAM disk {initrd}")
    boot = s["boot"]
    cmd = base + ["-M", s["machine"]]
    if boot.startswith("shim-"):
        shim = os.path.join(a.build, f"{boot}.elf")
        dtb = os.path.join(tmp, "machine.dtb")
        # The machine's own device tree, as QEMU would have passed it.
        dump = [a.qemu, "-cpu", qemu_cpu(s["cpu"]), "-smp", str(s["smp"]), "-m", s["mem"],
                "-nographic", "-nic", "none", "-M", f"{s['machine']},dumpdtb={dtb}"]
        if s["append"] is not None:
            dump += ["-append", s["append"]]
        if initrd:
            dump += ["-initrd", initrd]
        subprocess.run(dump + s["qemu_args"], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
        if not os.path.isfile(dtb):
            raise ScenarioError("QEMU wrote no device tree")
        cmd += ["-kernel", shim,
                "-device", f"loader,file={image},addr={SHIM_IMAGE:#x},force-raw=on",
                "-device", f"loader,file={dtb},addr={SHIM_DTB:#x},force-raw=on"]
        cmd += bss_pattern(image, tmp)
    elif boot == "uefi":
        esp = os.path.join(tmp, "esp")
        os.makedirs(esp)
        if s["uefi_cmdline"] is not None:
            shutil.copyfile(image, os.path.join(esp, "corvane.efi"))
            with open(os.path.join(esp, "startup.nsh"), "w") as f:
                f.write(f"FS0:\r\n\\corvane.efi {s['uefi_cmdline']}\r\n")
        else:
            os.makedirs(os.path.join(esp, "EFI", "BOOT"))
            shutil.copyfile(image, os.path.join(esp, "EFI", "BOOT", "BOOTAA64.EFI"))
        for rel, src in s["esp"].items():
            put(esp, rel, content_of(src, a.build, tmp, initrd))
        cmd += ["-bios", a.firmware, "-drive", f"file=fat:rw:{esp},format=raw,media=disk"]
    elif boot == "uefi-fwcfg":
        cmd += ["-bios", a.firmware, "-kernel", image]
        if initrd:
            cmd += ["-initrd", initrd]
    else:
        cmd += ["-kernel", image]
        if initrd:
            cmd += ["-initrd", initrd] + chosen_initrd_dtb(s, a, tmp, image, initrd)
    if s["append"] is not None and boot in ("direct", "uefi-fwcfg"):
        cmd += ["-append", s["append"]]
    if s["icount"]:
        cmd += ["-icount", "shift=0"]
    return cmd + list(s["qemu_args"])


def ktest_cases_in(elf, nm):
    """How many in-kernel cases the test image holds: its case table's size."""
    try:
        out = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    syms = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 3:
            syms[p[2]] = int(p[0], 16)
    if "__start_ktest_cases" not in syms or "__stop_ktest_cases" not in syms:
        return None
    return (syms["__stop_ktest_cases"] - syms["__start_ktest_cases"]) // 24


def run_qemu(cmd, s):
    """Runs QEMU until the end marker, its own exit or the timeout; returns
    the console lines and how the run ended."""
    end = re.compile(s["end"]) if s["end"] else None
    fatal = [re.compile(p) for p in FATAL]
    allow = [re.compile(p) for p in s["allow"]]
    typed = s["input"].encode() if s["input"] is not None else None
    after = re.compile(s["input_after"]) if s["input_after"] is not None else None
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if typed is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)

    def type_input():
        # Written once, whole; QEMU reads it into the serial port as the
        # guest takes it.  The pipe stays open until the run ends.
        nonlocal typed
        try:
            proc.stdin.write(typed)
            proc.stdin.flush()
        except OSError:
            pass
        typed = None

    if typed is not None and after is None:
        type_input()
    lines, buf = [], b""
    deadline = time.monotonic() + s["timeout"]
    how = None
    stop_at = None
    while how is None:
        now = time.monotonic()
        if stop_at is not None and now >= stop_at:
            how = "fatal"
            break
        left = min(deadline, stop_at or deadline) - now
        if left <= 0:
            how = "timeout"
            break
        r, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
        if not r:
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            how = "exit"
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = ANSI.sub("", line.decode("utf-8", "replace")).rstrip("\r")
            lines.append(text)
            if typed is not None and after.search(text):
                type_input()
            if end and end.search(text):
                how = "end"
                break
            if stop_at is None and any(f.search(text) for f in fatal) and \
                    not any(p.search(text) for p in allow):
                # Let the report that follows arrive, then stop.
                stop_at = time.monotonic() + 1.0
    if buf:
        lines.append(ANSI.sub("", buf.decode("utf-8", "replace")).rstrip("\r"))
    if how == "exit":
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    if proc.stdin:
        try:
            proc.stdin.close()
        except OSError:
            pass
    return lines, how, proc.returncode


def judge(s, lines, how, want_cases):
    problems = []
    if s["end_exit"]:
        if how not in ("exit", "end"):
            problems.append(f"QEMU did not stop by itself ({how}, bound {s['timeout']}s)")
    if s["end"] and how != "end":
        problems.append(f"end marker never appeared ({how}): {s['end']}")
    allow = [re.compile(p) for p in s["allow"]]
    for l in lines:
        if any(re.search(f, l) for f in FATAL) and not any(p.search(l) for p in allow):
            problems.append(f"fatal report: {l}")
    for pat in s["expect"]:
        if not any(re.search(pat, l) for l in lines):
            problems.append(f"missing: {pat}")
    for pat in s["reject"]:
        for l in lines:
            if re.search(pat, l):
                problems.append(f"unexpected: {l}")
                break
    if s["ktest"]:
        problems += judge_ktest(lines, want_cases)
    return problems


def judge_ktest(lines, want_cases):
    problems = []
    starts = [m for m in map(KTEST_START.match, lines) if m]
    cases = [m for m in map(KTEST_CASE.match, lines) if m]
    summaries = [m for m in map(KTEST_SUMMARY.match, lines) if m]
    if not starts:
        problems.append("no ktest start line")
    if not summaries:
        problems.append("no ktest summary line")
    for m in cases:
        if m.group(2) == "FAIL":
            problems.append(f"failed case: {m.group(1)}")
    if starts and summaries:
        n = int(starts[-1].group(1))
        p, f, k = (int(x) for x in summaries[-1].groups())
        counts = (sum(m.group(2) == "ok" for m in cases), sum(m.group(2) == "FAIL" for m in cases),
                  sum(m.group(2) == "skipped" for m in cases))
        if (p, f, k) != counts:
            problems.append(f"summary {p}/{f}/{k} disagrees with the case lines {counts}")
        if p + f + k != n or len(cases) != n:
            problems.append(f"{len(cases)} cases reported, the run announced {n}")
        if want_cases is not None and n != want_cases:
            problems.append(f"the run announced {n} cases, the image holds {want_cases}")
        if n == 0:
            problems.append("no in-kernel case ran")
    return problems


def scenario_from_flags(a):
    data = {}
    for k in ("image", "boot", "machine", "cpu", "mem", "append", "uefi_cmdline", "end", "input",
              "input_after"):
        v = getattr(a, k)
        if v is not None:
            data[k] = v
    if a.smp is not None:
        data["smp"] = a.smp
    if a.timeout is not None:
        data["timeout"] = a.timeout
    for k in ("expect", "reject", "allow"):
        if getattr(a, k):
            data[k] = getattr(a, k)
    if a.qemu_arg:
        data["qemu_args"] = [w for q in a.qemu_arg for w in q.split()]
    for k in ("icount", "ktest", "end_exit"):
        if getattr(a, k):
            data[k] = True
    if a.initrd_file:
        data["initrd"] = dict(x.split("=", 1) for x in a.initrd_file)
    if a.compress:
        data["initrd_options"] = {"compress": a.compress}
    if a.kernel and "image" not in data:
        data["image"] = os.path.basename(a.kernel)
    return check_scenario(data, "command line")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--scenario", help="a scenario file (TOML)")
    ap.add_argument("--build", default=os.path.join(TOP, "build", "kernel"),
                    help="the kernel build folder (images, loaders, user programs)")
    ap.add_argument("--kernel", help="boot this image file instead of the build's")
    ap.add_argument("--qemu", default="qemu-system-aarch64")
    ap.add_argument("--firmware", default=AAVMF)
    ap.add_argument("--nm", default=shutil.which("llvm-nm-16") or "llvm-nm")
    ap.add_argument("--log", help="also write the console here")
    # The scenario keys as flags, for runs by hand.
    for k in ("image", "boot", "machine", "cpu", "mem", "append", "uefi_cmdline", "end", "input",
              "input_after"):
        ap.add_argument("--" + k.replace("_", "-"), dest=k)
    ap.add_argument("--smp", type=int)
    ap.add_argument("--timeout", type=float)
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--reject", action="append", default=[])
    ap.add_argument("--allow", action="append", default=[])
    ap.add_argument("--qemu-arg", action="append", default=[])
    ap.add_argument("--initrd-file", action="append", default=[], metavar="PATH=SOURCE")
    ap.add_argument("--compress")
    ap.add_argument("--icount", action="store_true")
    ap.add_argument("--ktest", action="store_true")
    ap.add_argument("--end-exit", action="store_true")
    a = ap.parse_args(argv)

    try:
        s = load_scenario(a.scenario) if a.scenario else scenario_from_flags(a)
    except (ScenarioError, tomllib.TOMLDecodeError, re.error, OSError) as e:
        print(f"FAIL: scenario: {e}")
        return 1
    tmp = tempfile.mkdtemp(prefix="corvane-boot-")
    try:
        try:
            cmd = qemu_command(s, a, tmp)
        except (ScenarioError, subprocess.SubprocessError, OSError) as e:
            print(f"FAIL: set-up: {e}")
            return 1
        want = None
        if s["ktest"]:
            image = a.kernel or os.path.join(a.build, s["image"])
            want = ktest_cases_in(image + ".elf", a.nm)
        lines, how, rc = run_qemu(cmd, s)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    console = "\n".join(lines)
    if a.log:
        with open(a.log, "w") as f:
            f.write(console + "\n")
    problems = judge(s, lines, how, want)
    print(" ".join(cmd))
    if problems:
        print(console)
        for p in problems:
            print("FAIL: " + p)
        return 1
    for l in lines:
        if l.startswith("bench: ") or KTEST_SUMMARY.match(l) or \
                (KTEST_CASE.match(l) and KTEST_CASE.match(l).group(2) == "skipped"):
            print(l)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
