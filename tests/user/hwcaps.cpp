/* The hardware-capability words a program gets in its auxiliary vector
 * (AT_HWCAP, AT_HWCAP2), printed by name as /proc/cpuinfo names them, and
 * the identification registers user mode may read: the kernel emulates the
 * trapped reads, so the atomics field of ID_AA64ISAR0_EL1 must agree with
 * the "atomics" bit, MPIDR_EL1 reads as 0x80000000 and a read into the
 * zero register is harmless.  Ends with "hwcaps: ok" and powers off. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr unsigned long AT_HWCAP = 16, AT_HWCAP2 = 26;

const char *const names[] = {
	"fp",	    "asimd",   "evtstrm",  "aes",	 "pmull",      "sha1",	  "sha2",     "crc32",
	"atomics",  "fphp",    "asimdhp",  "cpuid",	 "asimdrdm",   "jscvt",	  "fcma",     "lrcpc",
	"dcpop",    "sha3",    "sm3",	   "sm4",	 "asimddp",    "sha512",  "sve",      "asimdfhm",
	"dit",	    "uscat",   "ilrcpc",   "flagm",	 "ssbs",       "sb",	  "paca",     "pacg",
	"dcpodp",   "sve2",    "sveaes",   "svepmull",	 "svebitperm", "svesha3", "svesm4",   "flagm2",
	"frint",    "svei8mm", "svef32mm", "svef64mm",	 "svebf16",    "i8mm",	  "bf16",     "dgh",
	"rng",	    "bti",     "mte",	   "ecv",	 "afp",	       "rpres",
};

unsigned long aux(unsigned long *v, unsigned long type)
{
	for (; v[0]; v += 2)
		if (v[0] == type)
			return v[1];
	return 0;
}

void puthex(unsigned long v)
{
	char buf[19] = "0x";
	for (int i = 0; i < 16; i++)
		buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xf];
	buf[18] = 0;
	uputs(1, buf);
}

} // namespace

extern "C" int main(int, char **, char **envp)
{
	char **e = envp;
	while (*e)
		e++;
	auto *auxv = reinterpret_cast<unsigned long *>(e + 1);
	unsigned long hwcap = aux(auxv, AT_HWCAP), hwcap2 = aux(auxv, AT_HWCAP2);
	unsigned long all = hwcap | hwcap2 << 32;
	uputs(1, "hwcaps: AT_HWCAP ");
	puthex(hwcap);
	uputs(1, " AT_HWCAP2 ");
	puthex(hwcap2);
	uputs(1, "\nhwcaps: Features:");
	for (unsigned int i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
		if (all & (1UL << i)) {
			uputs(1, " ");
			uputs(1, names[i]);
		}
	}
	uputs(1, "\n");
	bool ok = (hwcap >> 32) == 0 && (hwcap2 >> 22) == 0;

	/* Emulated reads: these trap at EL0 and the kernel answers. */
	unsigned long isar0, mpidr, midr;
	__asm__ volatile("mrs %0, id_aa64isar0_el1" : "=r"(isar0));
	__asm__ volatile("mrs %0, mpidr_el1" : "=r"(mpidr));
	__asm__ volatile("mrs %0, midr_el1" : "=r"(midr));
	__asm__ volatile("mrs xzr, id_aa64pfr0_el1");
	uputs(1, "hwcaps: ID_AA64ISAR0_EL1 ");
	puthex(isar0);
	uputs(1, " MPIDR_EL1 ");
	puthex(mpidr);
	uputs(1, " MIDR_EL1 ");
	puthex(midr);
	uputs(1, "\n");
	bool atomics = ((isar0 >> 20) & 0xf) >= 2;
	ok = ok && atomics == ((hwcap >> 8) & 1) && mpidr == 0x80000000UL && midr != 0;
	/* cpuid (the emulation above) is always offered. */
	ok = ok && (hwcap & (1UL << 11));

	uputs(1, ok ? "hwcaps: ok\n" : "hwcaps: FAILED\n");
	if (ok)
		power_off();
	return 1;
}
