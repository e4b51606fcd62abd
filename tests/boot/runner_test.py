#!/usr/bin/env python3
"""The boot runner's own tests, against a fake QEMU (fake_qemu.py): a run
passes only on a positive sign of success and fails on every other ending."""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = [sys.executable, os.path.join(HERE, "qemu_run.py")]
FAKE = os.path.join(HERE, "fake_qemu.py")
END = ("---[ end Kernel panic - not syncing: No working init found.  Try passing init= option to kernel. "
       "See Vemar Documentation/admin-guide/init.rst for guidance. ]---")
KT2 = ["ktest: start, 2 cases", "ktest: a.one ok", "ktest: a.two ok", "ktest: 2 passed, 0 failed, 0 skipped"]

# name, scenario keys, console lines, QEMU's behaviour, passes?
CASES = [
    ("end marker seen", {}, ["Booting", END], "exit", True),
    ("end marker missing, QEMU exits", {}, ["Booting"], "exit", False),
    ("end marker missing, QEMU hangs", {"timeout": 2}, ["Booting"], "hang", False),
    ("expected line missing", {"expect": ["Machine model"]}, [END], "exit", False),
    ("rejected line present", {"reject": ["bad thing"]}, ["a bad thing", END], "exit", False),
    *[(f"unexpected {w}", {}, [f"[    0.1] {w} something", END], "exit", False)
      for w in ("Kernel panic - not syncing:", "Internal error:", "Unexpected exception",
                "WARNING: CPU: 0 PID: 0 at x.c:1", "BUG: Bad page state", "Oops - BUG")],
    ("allowed report", {"allow": ["Kernel panic - not syncing: ktest"]},
     ["Kernel panic - not syncing: ktest", END], "exit", True),
    ("allowed report does not cover another", {"allow": ["Kernel panic"]},
     ["Kernel panic - not syncing: x", "WARNING: CPU: 0 PID: 1", END], "exit", False),
    ("power-off expected and seen", {"end_exit": True}, ["bye"], "exit", True),
    ("power-off expected, QEMU hangs", {"end_exit": True, "timeout": 2}, ["bye"], "hang", False),
    ("ktest all ok", {"image": "corvane-test", "ktest": True}, KT2, "exit", True),
    ("ktest with a skip", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 2 cases", "ktest: a.one ok", "ktest: a.two skipped (no such unit)",
      "ktest: 1 passed, 0 failed, 1 skipped"], "exit", True),
    ("ktest failure", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 2 cases", "ktest: a.one ok", "ktest: a.two FAIL",
      "ktest: 1 passed, 1 failed, 0 skipped"], "exit", False),
    ("ktest ran fewer than the image holds", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 1 cases", "ktest: a.one ok", "ktest: 1 passed, 0 failed, 0 skipped"], "exit", False),
    ("ktest ran none", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 0 cases", "ktest: 0 passed, 0 failed, 0 skipped"], "exit", False),
    ("ktest summary disagrees", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 2 cases", "ktest: a.one ok", "ktest: a.two FAIL",
      "ktest: 2 passed, 0 failed, 0 skipped"], "exit", False),
    ("ktest lost a case line", {"image": "corvane-test", "ktest": True},
     ["ktest: start, 2 cases", "ktest: a.one ok", "ktest: 2 passed, 0 failed, 0 skipped"], "exit", False),
    ("ktest crashed before the summary", {"image": "corvane-test", "ktest": True, "timeout": 2},
     ["ktest: start, 2 cases", "ktest: a.one ok"], "hang", False),
]


def make_build(root):
    """A kernel build folder: images with a header whose size exceeds the
    file (so a BSS follows), and a fake nm for the test image's case table."""
    build = os.path.join(root, "build")
    os.makedirs(os.path.join(build, "user"))
    head = bytearray(4096)
    struct.pack_into("<QQQ", head, 8, 0, 0x3000, 0xa)  # text offset, image size, flags
    for n in ("corvane", "corvane-test", "shim-offset.elf", "shim-x1.elf"):
        with open(os.path.join(build, n), "wb") as f:
            f.write(head)
    open(os.path.join(build, "corvane-test.elf"), "wb").close()
    nm = os.path.join(root, "nm")
    with open(nm, "w") as f:
        f.write("#!/bin/sh\necho '0000000000001000 D __start_ktest_cases'\n"
                "echo '0000000000001030 D __stop_ktest_cases'\n")
    os.chmod(nm, 0o755)
    return build, nm


def run(root, keys, lines, mode, extra=()):
    build, nm = make_build(root) if not os.path.isdir(os.path.join(root, "build")) else \
        (os.path.join(root, "build"), os.path.join(root, "nm"))
    scen = os.path.join(root, "s.toml")
    with open(scen, "w") as f:
        for k, v in keys.items():
            if not isinstance(v, dict):
                f.write(f"{k} = {json.dumps(v)}\n")
        for k, v in keys.items():
            if isinstance(v, dict):
                f.write(f"[{k}]\n" + "".join(f"{json.dumps(a)} = {json.dumps(b)}\n" for a, b in v.items()))
    tr = os.path.join(root, "console.txt")
    with open(tr, "w") as f:
        f.write("".join(l + "\r\n" for l in lines))
    rec = os.path.join(root, "record.json")
    if os.path.exists(rec):
        os.unlink(rec)
    env = dict(os.environ, FAKE_QEMU_TRANSCRIPT=tr, FAKE_QEMU_MODE=mode, FAKE_QEMU_RECORD=rec,
               TMPDIR=os.path.join(root, "tmp"))
    os.makedirs(env["TMPDIR"], exist_ok=True)
    p = subprocess.run(RUN + ["--scenario", scen, "--build", build, "--qemu", FAKE, "--nm", nm,
                              "--firmware", os.path.join(build, "corvane"), *extra],
                       capture_output=True, text=True, env=env, timeout=60)
    record = json.load(open(rec)) if os.path.exists(rec) else None
    return p.returncode == 0, p.stdout, record, env["TMPDIR"]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for name, keys, lines, mode, want in CASES:
            ok, out, _, _ = run(root, keys, lines, mode)
            if ok != want:
                failures.append(f"{name}: {'passed' if ok else 'failed'}\n{out}")
            elif name == "ktest with a skip" and "ktest: a.two skipped (no such unit)" not in out:
                failures.append(f"{name}: the skipped case is not shown\n{out}")

        # The stand-in loader's boot fills what follows the image file with a
        # pattern, and the runner leaves no temporary file behind.
        ok, out, rec, tmp = run(root, {"boot": "shim-offset"}, [END], "exit")
        pattern = [v for k, v in (rec or {"files": {}})["files"].items() if "bss-pattern" in k]
        if not ok or not pattern or pattern[0]["distinct"] != [0xA5] or pattern[0]["size"] != 0x2000:
            failures.append(f"shim boot: no BSS pattern over the 0x2000 bytes past the file\n{out}\n{rec}")
        if os.listdir(tmp):
            failures.append(f"shim boot left temporary files: {os.listdir(tmp)}")

        # A firmware boot with load options: the image and a start-up script
        # on a FAT folder of its own, gone after the run.
        ok, out, rec, tmp = run(root, {"boot": "uefi", "uefi_cmdline": "quiet initrd=\\\\initrd.img",
                                       "initrd": {"init": "text:x"}, "esp": {"initrd.img": "initrd"}},
                                [END], "exit")
        drive = [a for a in (rec or {"args": []})["args"] if a.startswith("file=fat:rw:")]
        if not ok or not drive:
            failures.append(f"uefi boot: no FAT drive\n{out}")
        elif os.listdir(tmp):
            failures.append(f"uefi boot left temporary files: {os.listdir(tmp)}")

        for keys, why in (({"bogus": 1}, "unknown key"), ({"image": "other"}, "no end marker"),
                          ({"boot": "floppy"}, "unknown boot"), ({"expect": ["("]}, "bad pattern"),
                          ({"initrd_image": "packed.img", "initrd": {"init": "text:x"}},
                           "an initrd table beside a packed RAM disk")):
            ok, out, _, _ = run(root, keys, [END], "exit")
            if ok or "FAIL: scenario" not in out:
                failures.append(f"scenario with {why} accepted\n{out}")

        # A packed RAM disk the build does not hold is a set-up failure.
        ok, out, _, _ = run(root, {"initrd_image": "packed.img"}, [END], "exit")
        if ok or "no RAM disk" not in out:
            failures.append(f"a missing packed RAM disk accepted\n{out}")

    for f in failures:
        print("FAIL: " + f)
    n = len(CASES) + 7
    print(f"{n - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
