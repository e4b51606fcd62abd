#!/usr/bin/env python3
"""Checks the boot image header and PE/COFF headers of the flat image against
the symbols of the ELF it was made from, that the image carries only
R_AARCH64_RELATIVE dynamic relocations, and that the EFI stub, which runs
before those are applied, neither reads GOT slots nor keeps absolute pointers
in its data."""
import glob
import os
import struct
import subprocess
import sys

def symbols(elf, nm):
    out = subprocess.run([nm, "--defined-only", elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms

def main():
    image, elf = sys.argv[1], sys.argv[2]
    nm = sys.argv[3] if len(sys.argv) > 3 else "llvm-nm-16"
    readelf = sys.argv[4] if len(sys.argv) > 4 else "llvm-readelf-16"
    data = open(image, "rb").read()
    s = symbols(elf, nm)
    text = s["_text"]
    off = lambda name: s[name] - text
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got:#x}, want {want:#x}" if isinstance(got, int) else f"{what}: got {got!r}, want {want!r}")

    u16 = lambda o: struct.unpack_from("<H", data, o)[0]
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    u64 = lambda o: struct.unpack_from("<Q", data, o)[0]

    image_size = s["_end"] - text
    # arm64 image header
    check("MZ", data[0:2], b"MZ")
    check("first word", u32(0), 0xfa405a4d)
    b = u32(4)
    check("branch opcode", b >> 26, 0x5)
    disp = (b & 0x3ffffff)
    if disp & 0x2000000:
        disp -= 0x4000000
    check("branch target", 4 + disp * 4, off("primary_entry"))
    check("text offset", u64(0x08), 0)
    check("image size", u64(0x10), image_size)
    check("flags", u64(0x18), 0xa)
    for r in (0x20, 0x28, 0x30):
        check(f"reserved {r:#x}", u64(r), 0)
    check("magic", data[0x38:0x3c], b"ARMd")
    check("PE offset", u32(0x3c), 0x40)
    # PE signature and COFF header
    pe = 0x40
    check("PE signature", data[pe:pe + 4], b"PE\0\0")
    coff = pe + 4
    check("Machine", u16(coff), 0xaa64)
    check("NumberOfSections", u16(coff + 2), 2)
    check("TimeDateStamp", u32(coff + 4), 0)
    check("PointerToSymbolTable", u32(coff + 8), 0)
    check("NumberOfSymbols", u32(coff + 12), 0)
    check("SizeOfOptionalHeader", u16(coff + 16), 0xa0)
    check("Characteristics", u16(coff + 18), 0x206)
    opt = coff + 20
    code_size = s["__initdata_begin"] - s["_stext"]
    data_size = s["_end"] - s["__initdata_begin"]
    check("Magic", u16(opt), 0x20b)
    check("LinkerVersion", (data[opt + 2], data[opt + 3]), (2, 0x14))
    check("SizeOfCode", u32(opt + 4), code_size)
    check("SizeOfInitializedData", u32(opt + 8), data_size)
    check("SizeOfUninitializedData", u32(opt + 12), 0)
    check("AddressOfEntryPoint", u32(opt + 16), off("stub_pe_entry"))
    check("BaseOfCode", u32(opt + 20), 0x10000)
    check("ImageBase", u64(opt + 24), 0)
    check("SectionAlignment", u32(opt + 32), 0x10000)
    check("FileAlignment", u32(opt + 36), 0x200)
    check("OS version", (u16(opt + 40), u16(opt + 42)), (0, 0))
    check("Image version", (u16(opt + 44), u16(opt + 46)), (1, 0))
    check("Subsystem version", (u16(opt + 48), u16(opt + 50)), (0, 0))
    check("Win32VersionValue", u32(opt + 52), 0)
    check("SizeOfImage", u32(opt + 56), image_size)
    check("SizeOfHeaders", u32(opt + 60), 0x10000)
    check("CheckSum", u32(opt + 64), 0)
    check("Subsystem", u16(opt + 68), 10)
    check("DllCharacteristics", u16(opt + 70), 0)
    for i in range(4):
        check(f"stack/heap {i}", u64(opt + 72 + 8 * i), 0)
    check("LoaderFlags", u32(opt + 104), 0)
    check("NumberOfRvaAndSizes", u32(opt + 108), 6)
    for i in range(6):
        check(f"data directory {i}", u64(opt + 112 + 8 * i), 0)
    sect = opt + 0xa0
    check("section table offset", sect, 0xf8)
    edata = s["_edata"] - text
    want = [(b".text\0\0\0", code_size, 0x10000, code_size, 0x10000, 0x60000020),
            (b".data\0\0\0", data_size, off("__initdata_begin"), edata - off("__initdata_begin"),
             off("__initdata_begin"), 0xc0000040)]
    for i, (name, vsize, va, rawsize, rawptr, flags) in enumerate(want):
        e = sect + 40 * i
        check(f"section {i} name", data[e:e + 8], name)
        check(f"section {i} VirtualSize", u32(e + 8), vsize)
        check(f"section {i} VirtualAddress", u32(e + 12), va)
        check(f"section {i} SizeOfRawData", u32(e + 16), rawsize)
        check(f"section {i} PointerToRawData", u32(e + 20), rawptr)
        check(f"section {i} relocations/line numbers", data[e + 24:e + 36], b"\0" * 12)
        check(f"section {i} Characteristics", u32(e + 36), flags)
        check(f"section {i} raw size aligned", u32(e + 16) % 0x200, 0)
    check(".data end = SizeOfImage", u32(sect + 40 + 12) + u32(sect + 40 + 8), u32(opt + 56))
    check("file size", len(data), edata)
    check("text start", off("_stext"), 0x10000)
    nop = struct.pack("<I", 0xd503201f)
    fill = data[sect + 80:0x10000]
    check("header fill start", sect + 80, 0x148)
    if fill != nop * (len(fill) // 4) or len(fill) % 4:
        failures.append("header page is not filled with no-ops from 0x148 to 0x10000")
    for name in ("_stext", "_etext", "__inittext_begin", "__initdata_begin", "_sdata"):
        if off(name) % 0x10000:
            failures.append(f"{name} not 64 KiB aligned")
    for name in ("idmap_pg_dir", "swapper_pg_dir", "init_pg_dir", "__bss_start"):
        if off(name) % 0x1000:
            failures.append(f"{name} not page aligned")
    order = ["_text", "_stext", "_etext", "__inittext_begin", "__initdata_begin", "_sdata", "_edata",
             "__bss_start", "init_pg_dir", "_end"]
    for a_, b_ in zip(order, order[1:]):
        if not s[a_] < s[b_]:
            failures.append(f"{a_} must lie below {b_}")
    if not (s["__rela_start"] >= s["__initdata_begin"] and s["__rela_end"] <= s["_sdata"]):
        failures.append("RELA table not in init data")
    relocs = subprocess.run([readelf, "-r", elf], capture_output=True, text=True, check=True).stdout
    kinds = {l.split()[2] for l in relocs.splitlines() if l.strip().startswith("ffff")}
    if kinds - {"R_AARCH64_RELATIVE"}:
        failures.append(f"dynamic relocations other than RELATIVE: {sorted(kinds)}")
    if (s["__rela_end"] - s["__rela_start"]) % 24:
        failures.append("RELA size not a multiple of 24")

    # The EFI stub: init text, and position-independent code only.
    for name in ("stub_pe_entry", "stub_enter_kernel"):
        if not s["__inittext_begin"] <= s[name] < s["__inittext_end"]:
            failures.append(f"{name} not in init text")
    stub_objs = glob.glob(os.path.join(os.path.dirname(os.path.abspath(elf)),
                                       "CMakeFiles/kobjs.dir/drivers/firmware/efi/stub/*.obj"))
    if not stub_objs:
        failures.append("EFI stub objects not found")
    for obj in stub_objs:
        out = subprocess.run([readelf, "-r", obj], capture_output=True, text=True, check=True).stdout
        section = ""
        for l in out.splitlines():
            if l.startswith("Relocation section"):
                section = l.split("'")[1]
                continue
            if section.startswith(".rela.debug") or section == ".rela__patchable_function_entries":
                continue
            kind = l.split()[2] if len(l.split()) > 2 else ""
            if "GOT" in kind or kind == "R_AARCH64_ABS64":
                failures.append(f"{os.path.basename(obj)}: {kind} in {section}")
                break

    for f in failures:
        print("FAIL: " + f)
    print(f"image: {len(data)} bytes, image size {image_size:#x}; {'FAIL' if failures else 'PASS'}")
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
