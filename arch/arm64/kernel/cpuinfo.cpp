/* The hardware-capability word the processor description names, and
 * /proc/cpuinfo: one record per online CPU with its features and the
 * fields of its main identification register. */
#include <asm/sysreg.h>
#include <vemar/seq_file.h>
#include <vemar/proc_fs.h>
#include <vemar/cpumask.h>
#include <vemar/delay.h>
#include <vemar/sched.h>
#include <vemar/init.h>
#include <vemar/printk.h>

extern "C" bool arch_timer_evtstrm_available(void);

namespace {
const char *const hwcap_str[] = {
	"fp",	   "asimd",	"evtstrm",  "aes",	"pmull",    "sha1",	"sha2",	    "crc32",   "atomics",
	"fphp",	   "asimdhp",	"cpuid",    "asimdrdm", "jscvt",    "fcma",	"lrcpc",    "dcpop",   "sha3",
	"sm3",	   "sm4",	"asimddp",  "sha512",	"sve",	    "asimdfhm", "dit",	    "uscat",   "ilrcpc",
	"flagm",   "ssbs",	"sb",	    "paca",	"pacg",	    "dcpodp",	"sve2",	    "sveaes",  "svepmull",
	"svebitperm", "svesha3", "svesm4",  "flagm2",	"frint",    "svei8mm",	"svef32mm", "svef64mm", "svebf16",
	"i8mm",	   "bf16",	"dgh",	    "rng",	"bti",	    "mte",	"ecv",	    "afp",     "rpres",
};
static_assert(sizeof(hwcap_str) / sizeof(hwcap_str[0]) == 54);

enum idreg { PFR0, PFR1, ISAR0, ISAR1, ISAR2, MMFR0, MMFR1, MMFR2, ZFR0, NR_IDREGS };

/* One rule: the field of an identification register at least min (a
 * signed field reads 0xf as -1). */
struct hwcap_rule {
	unsigned char bit;
	unsigned char reg;
	unsigned char shift;
	bool is_signed;
	signed char min;
};

constexpr hwcap_rule rules[] = {
	{ 3, ISAR0, 4, false, 1 },   { 4, ISAR0, 4, false, 2 },   { 5, ISAR0, 8, false, 1 },
	{ 6, ISAR0, 12, false, 1 },  { 21, ISAR0, 12, false, 2 }, { 7, ISAR0, 16, false, 1 },
	{ 8, ISAR0, 20, false, 2 },  { 12, ISAR0, 28, false, 1 }, { 17, ISAR0, 32, false, 1 },
	{ 18, ISAR0, 36, false, 1 }, { 19, ISAR0, 40, false, 1 }, { 20, ISAR0, 44, false, 1 },
	{ 23, ISAR0, 48, false, 1 }, { 27, ISAR0, 52, false, 1 }, { 39, ISAR0, 52, false, 2 },
	{ 48, ISAR0, 60, false, 1 }, { 0, PFR0, 16, true, 0 },	  { 9, PFR0, 16, true, 1 },
	{ 1, PFR0, 20, true, 0 },    { 10, PFR0, 20, true, 1 },	  { 24, PFR0, 48, true, 1 },
	{ 16, ISAR1, 0, false, 1 },  { 32, ISAR1, 0, false, 2 },  { 13, ISAR1, 12, false, 1 },
	{ 14, ISAR1, 16, false, 1 }, { 15, ISAR1, 20, false, 1 }, { 26, ISAR1, 20, false, 2 },
	{ 40, ISAR1, 32, false, 1 }, { 29, ISAR1, 36, false, 1 }, { 46, ISAR1, 44, false, 1 },
	{ 47, ISAR1, 48, false, 1 }, { 45, ISAR1, 52, false, 1 }, { 25, MMFR2, 32, false, 1 },
	{ 22, PFR0, 32, false, 1 },  { 28, PFR1, 4, false, 2 },	  { 49, PFR1, 0, false, 1 },
	{ 30, ISAR1, 4, false, 1 },  { 30, ISAR1, 8, false, 1 },  { 31, ISAR1, 24, false, 1 },
	{ 31, ISAR1, 28, false, 1 }, { 50, PFR1, 8, false, 2 },	  { 51, MMFR0, 60, false, 1 },
	{ 52, MMFR1, 44, false, 1 }, { 53, ISAR2, 4, false, 1 },
};

/* The SVE sub-features count only with SVE itself. */
constexpr hwcap_rule sve_rules[] = {
	{ 33, ZFR0, 0, false, 1 },  { 34, ZFR0, 4, false, 1 },	{ 35, ZFR0, 4, false, 2 },
	{ 36, ZFR0, 16, false, 1 }, { 37, ZFR0, 32, false, 1 }, { 38, ZFR0, 40, false, 1 },
	{ 41, ZFR0, 44, false, 1 }, { 42, ZFR0, 52, false, 1 }, { 43, ZFR0, 56, false, 1 },
	{ 44, ZFR0, 20, false, 1 },
};

bool rule_matches(const hwcap_rule &r, const u64 *regs)
{
	unsigned field = (unsigned)(regs[r.reg] >> r.shift) & 0xf;
	int value = r.is_signed && field >= 8 ? (int)field - 16 : (int)field;
	return value >= r.min;
}

u64 elf_hwcap;
u32 boot_midr;

void read_idregs(u64 *regs)
{
	regs[PFR0] = read_sysreg(id_aa64pfr0_el1);
	regs[PFR1] = read_sysreg(id_aa64pfr1_el1);
	regs[ISAR0] = read_sysreg(id_aa64isar0_el1);
	regs[ISAR1] = read_sysreg(id_aa64isar1_el1);
	regs[ISAR2] = read_sysreg(s3_0_c0_c6_2);
	regs[MMFR0] = read_sysreg(id_aa64mmfr0_el1);
	regs[MMFR1] = read_sysreg(id_aa64mmfr1_el1);
	regs[MMFR2] = read_sysreg(id_aa64mmfr2_el1);
	regs[ZFR0] = 0;
}

/* The words from the boot CPU's registers: the system-wide sanitised
 * view of every CPU's registers is not kept yet. */
void setup_elf_hwcaps(void)
{
	u64 regs[NR_IDREGS];
	read_idregs(regs);
	bool sve = rule_matches({ 22, PFR0, 32, false, 1 }, regs);
	if (sve)
		regs[ZFR0] = read_sysreg(s3_0_c0_c4_4);
	u64 caps = 1ULL << 11; /* cpuid */
	for (const auto &r : rules)
		if (rule_matches(r, regs))
			caps |= 1ULL << r.bit;
	if (sve)
		for (const auto &r : sve_rules)
			if (rule_matches(r, regs))
				caps |= 1ULL << r.bit;
	if (arch_timer_evtstrm_available())
		caps |= 1ULL << 2;
	elf_hwcap = caps;
	boot_midr = (u32)read_sysreg(midr_el1);
}

int c_show(struct seq_file *m, void *)
{
	int cpu;
	for_each_online_cpu(cpu) {
		/* Every CPU is described by the boot CPU's identification
		 * until each CPU's own registers are recorded at its start. */
		u32 midr = boot_midr;
		seq_printf(m, "processor\t: %d\n", cpu);
		if (current->personality == 8)
			seq_printf(m, "model name\t: ARMv8 Processor rev %d (%s)\n", (int)(midr & 0xf), "v8l");
		seq_printf(m, "BogoMIPS\t: %lu.%02lu\n", loops_per_jiffy / 1666, (loops_per_jiffy / 16) % 100);
		seq_puts(m, "Features\t:");
		for (unsigned j = 0; j < 54; j++)
			if (elf_hwcap & (1ULL << j))
				seq_printf(m, " %s", hwcap_str[j]);
		seq_puts(m, "\n");
		seq_printf(m, "CPU implementer\t: 0x%02x\n", (midr >> 24) & 0xff);
		seq_printf(m, "CPU architecture: 8\n");
		seq_printf(m, "CPU variant\t: 0x%x\n", (midr >> 20) & 0xf);
		seq_printf(m, "CPU part\t: 0x%03x\n", (midr >> 4) & 0xfff);
		seq_printf(m, "CPU revision\t: %d\n\n", (int)(midr & 0xf));
	}
	return 0;
}

int cpuinfo_open(struct inode *inode, struct file *file)
{
	return single_open(file, c_show, nullptr);
}

long cpuinfo_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return seq_read_kernel(file, buf, size, ppos);
}

const struct proc_ops cpuinfo_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = cpuinfo_open,
	.proc_read = cpuinfo_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};
} // namespace

extern "C" int __init proc_cpuinfo_init(void)
{
	setup_elf_hwcaps();
	proc_create("cpuinfo", 0, nullptr, &cpuinfo_proc_ops);
	return 0;
}
fs_initcall(proc_cpuinfo_init);
