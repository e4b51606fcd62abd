/* Each CPU's identification record, read at its bring-up and merged into
 * the sanitised view; the hardware-capability words user programs get in
 * their auxiliary vector, with the tables that compute them; and the text
 * of /proc/cpuinfo, one record for every online CPU. */
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>
#include <asm/sysreg.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/delay.h>
#include <vemar/percpu.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/proc_fs.h>
#include <vemar/sched.h>
#include <vemar/seq_file.h>
#include <vemar/smp.h>

DEFINE_PER_CPU(struct cpu_id_record, cpu_data);
struct cpu_id_record boot_cpu_data;

unsigned long elf_hwcap;
/* "half", "thumb", "fastmult", "edsp", "tls", "idiva", "idivt", "lpae". */
u32 compat_elf_hwcap = 0x168096;
u32 compat_elf_hwcap2;

struct cpu_id_record *cpu_id_record_of(unsigned int cpu)
{
	return per_cpu_ptr(&cpu_data, cpu);
}

namespace {

#define KERNEL_HWCAP_EVTSTRM 2
#define KERNEL_HWCAP_CPUID 11

const char *const hwcap_str[] = {
	"fp",	    "asimd",   "evtstrm",  "aes",	 "pmull",    "sha1",	 "sha2",     "crc32",
	"atomics",  "fphp",    "asimdhp",  "cpuid",	 "asimdrdm", "jscvt",	 "fcma",     "lrcpc",
	"dcpop",    "sha3",    "sm3",	   "sm4",	 "asimddp",  "sha512",	 "sve",	     "asimdfhm",
	"dit",	    "uscat",   "ilrcpc",   "flagm",	 "ssbs",     "sb",	 "paca",     "pacg",
	"dcpodp",   "sve2",    "sveaes",   "svepmull",	 "svebitperm", "svesha3", "svesm4",  "flagm2",
	"frint",    "svei8mm", "svef32mm", "svef64mm",	 "svebf16",  "i8mm",	 "bf16",     "dgh",
	"rng",	    "bti",     "mte",	   "ecv",	 "afp",	     "rpres",
};
static_assert(sizeof(hwcap_str) / sizeof(hwcap_str[0]) == 54);

/* AArch32 words: names by bit, nullptr where a bit has none. */
const char *const compat_hwcap_str[] = {
	"swp",	 "half",  "thumb", nullptr, "fastmult", nullptr, "vfp",	 "edsp",   nullptr, nullptr, nullptr,
	nullptr, "neon",  "vfpv3", nullptr, "tls",	"vfpv4", "idiva", "idivt", nullptr, "lpae",  "evtstrm",
};
static_assert(sizeof(compat_hwcap_str) / sizeof(compat_hwcap_str[0]) == 22);
const char *const compat_hwcap2_str[] = { "aes", "pmull", "sha1", "sha2", "crc32" };

bool has_cpuid_field(const struct cpu_capability *entry, int scope);

using matches_fn = bool (*)(const struct cpu_capability *, int);

constexpr cpu_capability hwcap_rec(const char *desc, u32 reg, u8 pos, bool sign, u8 min, u8 kind,
				   unsigned long bit, matches_fn m = nullptr, const cpu_capability *list = nullptr)
{
	cpu_capability c{};
	c.desc = desc;
	c.capability = 0;
	c.type = ARM64_CPUCAP_SYSTEM_FEATURE;
	c.matches = m;
	c.sys_reg = reg;
	c.field_pos = pos;
	c.min_field_value = min;
	c.hwcap_type = kind;
	c.sign = sign;
	c.hwcap = bit;
	c.match_list = list;
	return c;
}

u64 read_local_reg(u32 id);

bool has_cpuid_field(const struct cpu_capability *entry, int scope)
{
	u64 val = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(entry->sys_reg) : read_local_reg(entry->sys_reg);
	return cpuid_feature_extract_field(val, entry->field_pos, entry->sign) >= (s64)entry->min_field_value;
}

bool multi_matches(const struct cpu_capability *entry, int scope)
{
	for (const cpu_capability *c = entry->match_list; c->matches; c++)
		if (c->matches(c, scope))
			return true;
	return false;
}

#define HW(name, reg, pos, sign, min, bit) hwcap_rec(#name, reg, pos, sign, min, CAP_HWCAP, bit, has_cpuid_field)

constexpr cpu_capability paca_list[] = {
	hwcap_rec(nullptr, SYS_ID_AA64ISAR1_EL1, 4, false, 1, CAP_HWCAP, 30, has_cpuid_field),
	hwcap_rec(nullptr, SYS_ID_AA64ISAR1_EL1, 8, false, 1, CAP_HWCAP, 30, has_cpuid_field),
	{},
};
constexpr cpu_capability pacg_list[] = {
	hwcap_rec(nullptr, SYS_ID_AA64ISAR1_EL1, 24, false, 1, CAP_HWCAP, 31, has_cpuid_field),
	hwcap_rec(nullptr, SYS_ID_AA64ISAR1_EL1, 28, false, 1, CAP_HWCAP, 31, has_cpuid_field),
	{},
};

bool compat_has_neon(const struct cpu_capability *, int scope)
{
	u64 mvfr1 = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(SYS_MVFR1_EL1) : read_local_reg(SYS_MVFR1_EL1);
	return cpuid_feature_extract_unsigned_field(mvfr1, 16) && cpuid_feature_extract_unsigned_field(mvfr1, 12) &&
	       cpuid_feature_extract_unsigned_field(mvfr1, 8);
}

/* Exclusive-or of a CPU's register value and what the sanitised view of
 * a capability needs (used by late-CPU checks): plain reads here. */
u64 read_local_reg(u32 id)
{
	switch (id) {
	case SYS_ID_AA64PFR0_EL1: return read_sysreg(id_aa64pfr0_el1);
	case SYS_ID_AA64PFR1_EL1: return read_sysreg(id_aa64pfr1_el1);
	case SYS_ID_AA64ZFR0_EL1: return read_sysreg(s3_0_c0_c4_4);
	case SYS_ID_AA64ISAR0_EL1: return read_sysreg(id_aa64isar0_el1);
	case SYS_ID_AA64ISAR1_EL1: return read_sysreg(id_aa64isar1_el1);
	case SYS_ID_AA64ISAR2_EL1: return read_sysreg(s3_0_c0_c6_2);
	case SYS_ID_AA64MMFR0_EL1: return read_sysreg(id_aa64mmfr0_el1);
	case SYS_ID_AA64MMFR1_EL1: return read_sysreg(id_aa64mmfr1_el1);
	case SYS_ID_AA64MMFR2_EL1: return read_sysreg(s3_0_c0_c7_2);
	case SYS_MVFR0_EL1: return read_sysreg(s3_0_c0_c3_0);
	case SYS_MVFR1_EL1: return read_sysreg(s3_0_c0_c3_1);
	case SYS_ID_ISAR5_EL1: return read_sysreg(s3_0_c0_c2_5);
	default:
		WARN_ON(1);
		return 0;
	}
}

} // namespace

/* Reads the effective CTR_EL0: IDC reported when no cache level needs
 * cleaning for instruction/data coherence, whatever the hardware bit. */
u64 read_cpuid_effective_cachetype(void)
{
	u64 ctr = read_sysreg(ctr_el0);
	if (!(ctr & (1UL << 28))) {
		u64 clidr = read_sysreg(clidr_el1);
		u64 loc = (clidr >> 24) & 7, louu = (clidr >> 27) & 7, louis = (clidr >> 21) & 7;
		if (!loc || (!louu && !louis))
			ctr |= 1UL << 28;
	}
	return ctr;
}

namespace {

void cpuinfo_detect_icache_policy(const struct cpu_id_record *info)
{
	static const char *const icache_policy_str[] = { "VPIPT", "RESERVED/UNKNOWN", "VIPT", "PIPT" };
	unsigned int l1ip = (unsigned int)(info->reg_ctr >> 14) & 3;
	switch (l1ip) {
	case 0:
		set_bit(1, &__icache_flags);
		break;
	case 1:
	case 2:
		set_bit(0, &__icache_flags);
		break;
	default:
		break;
	}
	pr_info("Detected %s I-cache on CPU%d\n", icache_policy_str[l1ip], smp_processor_id());
}

void __cpuinfo_store_cpu(struct cpu_id_record *info)
{
	info->reg_cntfrq = (u32)read_sysreg(cntfrq_el0);
	info->reg_ctr = read_cpuid_effective_cachetype();
	info->reg_dczid = read_sysreg(dczid_el0);
	info->reg_midr = (u32)read_sysreg(midr_el1);
	info->reg_revidr = read_sysreg(revidr_el1);
	info->reg_id_aa64dfr0 = read_sysreg(id_aa64dfr0_el1);
	info->reg_id_aa64dfr1 = read_sysreg(id_aa64dfr1_el1);
	info->reg_id_aa64isar0 = read_sysreg(id_aa64isar0_el1);
	info->reg_id_aa64isar1 = read_sysreg(id_aa64isar1_el1);
	info->reg_id_aa64isar2 = read_sysreg(s3_0_c0_c6_2);
	info->reg_id_aa64mmfr0 = read_sysreg(id_aa64mmfr0_el1);
	info->reg_id_aa64mmfr1 = read_sysreg(id_aa64mmfr1_el1);
	info->reg_id_aa64mmfr2 = read_sysreg(s3_0_c0_c7_2);
	info->reg_id_aa64pfr0 = read_sysreg(id_aa64pfr0_el1);
	info->reg_id_aa64pfr1 = read_sysreg(id_aa64pfr1_el1);
	info->reg_id_aa64zfr0 = read_sysreg(s3_0_c0_c4_4);
	if (cpuid_feature_extract_unsigned_field(info->reg_id_aa64pfr1, 8) >= 2)
		info->reg_gmid = read_sysreg(s3_1_c0_c0_4);

	if (cpuid_feature_extract_unsigned_field(info->reg_id_aa64pfr0, 0) == 2) {
		auto &a = info->aarch32;
		a.reg_id_dfr0 = (u32)read_sysreg(s3_0_c0_c1_2);
		a.reg_id_dfr1 = (u32)read_sysreg(s3_0_c0_c3_5);
		a.reg_id_isar0 = (u32)read_sysreg(s3_0_c0_c2_0);
		a.reg_id_isar1 = (u32)read_sysreg(s3_0_c0_c2_1);
		a.reg_id_isar2 = (u32)read_sysreg(s3_0_c0_c2_2);
		a.reg_id_isar3 = (u32)read_sysreg(s3_0_c0_c2_3);
		a.reg_id_isar4 = (u32)read_sysreg(s3_0_c0_c2_4);
		a.reg_id_isar5 = (u32)read_sysreg(s3_0_c0_c2_5);
		a.reg_id_isar6 = (u32)read_sysreg(s3_0_c0_c2_7);
		a.reg_id_mmfr0 = (u32)read_sysreg(s3_0_c0_c1_4);
		a.reg_id_mmfr1 = (u32)read_sysreg(s3_0_c0_c1_5);
		a.reg_id_mmfr2 = (u32)read_sysreg(s3_0_c0_c1_6);
		a.reg_id_mmfr3 = (u32)read_sysreg(s3_0_c0_c1_7);
		a.reg_id_mmfr4 = (u32)read_sysreg(s3_0_c0_c2_6);
		a.reg_id_mmfr5 = (u32)read_sysreg(s3_0_c0_c3_6);
		a.reg_id_pfr0 = (u32)read_sysreg(s3_0_c0_c1_0);
		a.reg_id_pfr1 = (u32)read_sysreg(s3_0_c0_c1_1);
		a.reg_id_pfr2 = (u32)read_sysreg(s3_0_c0_c3_4);
		a.reg_mvfr0 = (u32)read_sysreg(s3_0_c0_c3_0);
		a.reg_mvfr1 = (u32)read_sysreg(s3_0_c0_c3_1);
		a.reg_mvfr2 = (u32)read_sysreg(s3_0_c0_c3_2);
	}
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		info->reg_zcr = read_zcr_features();
	cpuinfo_detect_icache_policy(info);
}

void cap_set_elf_hwcap(const struct cpu_capability *cap)
{
	switch (cap->hwcap_type) {
	case CAP_HWCAP:
		cpu_set_feature((unsigned int)cap->hwcap);
		break;
	case CAP_COMPAT_HWCAP:
		compat_elf_hwcap |= (u32)cap->hwcap;
		break;
	case CAP_COMPAT_HWCAP2:
		compat_elf_hwcap2 |= (u32)cap->hwcap;
		break;
	default:
		WARN_ON(1);
		break;
	}
}

bool cpus_have_elf_hwcap(const struct cpu_capability *cap)
{
	switch (cap->hwcap_type) {
	case CAP_HWCAP:
		return cpu_have_feature((unsigned int)cap->hwcap);
	case CAP_COMPAT_HWCAP:
		return (compat_elf_hwcap & (u32)cap->hwcap) != 0;
	case CAP_COMPAT_HWCAP2:
		return (compat_elf_hwcap2 & (u32)cap->hwcap) != 0;
	default:
		WARN_ON(1);
		return false;
	}
}

bool verify_hwcaps(const struct cpu_capability *caps)
{
	for (; caps->matches; caps++) {
		if (!cpus_have_elf_hwcap(caps))
			continue;
		if (!caps->matches(caps, SCOPE_LOCAL_CPU)) {
			pr_crit("CPU features: CPU%d: missing HWCAP: %s\n", smp_processor_id(), caps->desc);
			return false;
		}
	}
	return true;
}

} // namespace

__BEGIN_DECLS
constexpr cpu_capability arm64_elf_hwcaps[] = {
	HW(KERNEL_HWCAP_PMULL, SYS_ID_AA64ISAR0_EL1, 4, false, 2, 4),
	HW(KERNEL_HWCAP_AES, SYS_ID_AA64ISAR0_EL1, 4, false, 1, 3),
	HW(KERNEL_HWCAP_SHA1, SYS_ID_AA64ISAR0_EL1, 8, false, 1, 5),
	HW(KERNEL_HWCAP_SHA2, SYS_ID_AA64ISAR0_EL1, 12, false, 1, 6),
	HW(KERNEL_HWCAP_SHA512, SYS_ID_AA64ISAR0_EL1, 12, false, 2, 21),
	HW(KERNEL_HWCAP_CRC32, SYS_ID_AA64ISAR0_EL1, 16, false, 1, 7),
	HW(KERNEL_HWCAP_ATOMICS, SYS_ID_AA64ISAR0_EL1, 20, false, 2, 8),
	HW(KERNEL_HWCAP_ASIMDRDM, SYS_ID_AA64ISAR0_EL1, 28, false, 1, 12),
	HW(KERNEL_HWCAP_SHA3, SYS_ID_AA64ISAR0_EL1, 32, false, 1, 17),
	HW(KERNEL_HWCAP_SM3, SYS_ID_AA64ISAR0_EL1, 36, false, 1, 18),
	HW(KERNEL_HWCAP_SM4, SYS_ID_AA64ISAR0_EL1, 40, false, 1, 19),
	HW(KERNEL_HWCAP_ASIMDDP, SYS_ID_AA64ISAR0_EL1, 44, false, 1, 20),
	HW(KERNEL_HWCAP_ASIMDFHM, SYS_ID_AA64ISAR0_EL1, 48, false, 1, 23),
	HW(KERNEL_HWCAP_FLAGM, SYS_ID_AA64ISAR0_EL1, 52, false, 1, 27),
	HW(KERNEL_HWCAP_FLAGM2, SYS_ID_AA64ISAR0_EL1, 52, false, 2, 39),
	HW(KERNEL_HWCAP_RNG, SYS_ID_AA64ISAR0_EL1, 60, false, 1, 48),
	HW(KERNEL_HWCAP_FP, SYS_ID_AA64PFR0_EL1, 16, true, 0, 0),
	HW(KERNEL_HWCAP_FPHP, SYS_ID_AA64PFR0_EL1, 16, true, 1, 9),
	HW(KERNEL_HWCAP_ASIMD, SYS_ID_AA64PFR0_EL1, 20, true, 0, 1),
	HW(KERNEL_HWCAP_ASIMDHP, SYS_ID_AA64PFR0_EL1, 20, true, 1, 10),
	HW(KERNEL_HWCAP_DIT, SYS_ID_AA64PFR0_EL1, 48, true, 1, 24),
	HW(KERNEL_HWCAP_DCPOP, SYS_ID_AA64ISAR1_EL1, 0, false, 1, 16),
	HW(KERNEL_HWCAP_DCPODP, SYS_ID_AA64ISAR1_EL1, 0, false, 2, 32),
	HW(KERNEL_HWCAP_JSCVT, SYS_ID_AA64ISAR1_EL1, 12, false, 1, 13),
	HW(KERNEL_HWCAP_FCMA, SYS_ID_AA64ISAR1_EL1, 16, false, 1, 14),
	HW(KERNEL_HWCAP_LRCPC, SYS_ID_AA64ISAR1_EL1, 20, false, 1, 15),
	HW(KERNEL_HWCAP_ILRCPC, SYS_ID_AA64ISAR1_EL1, 20, false, 2, 26),
	HW(KERNEL_HWCAP_FRINT, SYS_ID_AA64ISAR1_EL1, 32, false, 1, 40),
	HW(KERNEL_HWCAP_SB, SYS_ID_AA64ISAR1_EL1, 36, false, 1, 29),
	HW(KERNEL_HWCAP_BF16, SYS_ID_AA64ISAR1_EL1, 44, false, 1, 46),
	HW(KERNEL_HWCAP_DGH, SYS_ID_AA64ISAR1_EL1, 48, false, 1, 47),
	HW(KERNEL_HWCAP_I8MM, SYS_ID_AA64ISAR1_EL1, 52, false, 1, 45),
	HW(KERNEL_HWCAP_USCAT, SYS_ID_AA64MMFR2_EL1, 32, false, 1, 25),
	HW(KERNEL_HWCAP_SVE, SYS_ID_AA64PFR0_EL1, 32, false, 1, 22),
	HW(KERNEL_HWCAP_SVE2, SYS_ID_AA64ZFR0_EL1, 0, false, 1, 33),
	HW(KERNEL_HWCAP_SVEAES, SYS_ID_AA64ZFR0_EL1, 4, false, 1, 34),
	HW(KERNEL_HWCAP_SVEPMULL, SYS_ID_AA64ZFR0_EL1, 4, false, 2, 35),
	HW(KERNEL_HWCAP_SVEBITPERM, SYS_ID_AA64ZFR0_EL1, 16, false, 1, 36),
	HW(KERNEL_HWCAP_SVEBF16, SYS_ID_AA64ZFR0_EL1, 20, false, 1, 44),
	HW(KERNEL_HWCAP_SVESHA3, SYS_ID_AA64ZFR0_EL1, 32, false, 1, 37),
	HW(KERNEL_HWCAP_SVESM4, SYS_ID_AA64ZFR0_EL1, 40, false, 1, 38),
	HW(KERNEL_HWCAP_SVEI8MM, SYS_ID_AA64ZFR0_EL1, 44, false, 1, 41),
	HW(KERNEL_HWCAP_SVEF32MM, SYS_ID_AA64ZFR0_EL1, 52, false, 1, 42),
	HW(KERNEL_HWCAP_SVEF64MM, SYS_ID_AA64ZFR0_EL1, 56, false, 1, 43),
	HW(KERNEL_HWCAP_SSBS, SYS_ID_AA64PFR1_EL1, 4, false, 2, 28),
	HW(KERNEL_HWCAP_BTI, SYS_ID_AA64PFR1_EL1, 0, false, 1, 49),
	hwcap_rec("KERNEL_HWCAP_PACA", 0, 0, false, 0, CAP_HWCAP, 30, multi_matches, paca_list),
	hwcap_rec("KERNEL_HWCAP_PACG", 0, 0, false, 0, CAP_HWCAP, 31, multi_matches, pacg_list),
	HW(KERNEL_HWCAP_MTE, SYS_ID_AA64PFR1_EL1, 8, false, 2, 50),
	HW(KERNEL_HWCAP_ECV, SYS_ID_AA64MMFR0_EL1, 60, false, 1, 51),
	HW(KERNEL_HWCAP_AFP, SYS_ID_AA64MMFR1_EL1, 44, false, 1, 52),
	HW(KERNEL_HWCAP_RPRES, SYS_ID_AA64ISAR2_EL1, 4, false, 1, 53),
	{},
};
static_assert(sizeof(arm64_elf_hwcaps) / sizeof(arm64_elf_hwcaps[0]) == 53);

constexpr cpu_capability compat_elf_hwcaps[] = {
	hwcap_rec("neon", SYS_MVFR1_EL1, 0, false, 0, CAP_COMPAT_HWCAP, 1UL << 12, compat_has_neon),
	hwcap_rec("vfpv4", SYS_MVFR1_EL1, 28, false, 1, CAP_COMPAT_HWCAP, 1UL << 16, has_cpuid_field),
	hwcap_rec("vfp", SYS_MVFR0_EL1, 8, false, 2, CAP_COMPAT_HWCAP, 1UL << 6, has_cpuid_field),
	hwcap_rec("vfpv3", SYS_MVFR0_EL1, 8, false, 2, CAP_COMPAT_HWCAP, 1UL << 13, has_cpuid_field),
	hwcap_rec("pmull", SYS_ID_ISAR5_EL1, 4, false, 2, CAP_COMPAT_HWCAP2, 1UL << 1, has_cpuid_field),
	hwcap_rec("aes", SYS_ID_ISAR5_EL1, 4, false, 1, CAP_COMPAT_HWCAP2, 1UL << 0, has_cpuid_field),
	hwcap_rec("sha1", SYS_ID_ISAR5_EL1, 8, false, 1, CAP_COMPAT_HWCAP2, 1UL << 2, has_cpuid_field),
	hwcap_rec("sha2", SYS_ID_ISAR5_EL1, 12, false, 1, CAP_COMPAT_HWCAP2, 1UL << 3, has_cpuid_field),
	hwcap_rec("crc32", SYS_ID_ISAR5_EL1, 16, false, 1, CAP_COMPAT_HWCAP2, 1UL << 4, has_cpuid_field),
	{},
};

void setup_elf_hwcaps(const struct cpu_capability *hwcaps)
{
	/* User reads of the identification registers are always emulated. */
	cpu_set_feature(KERNEL_HWCAP_CPUID);
	for (; hwcaps->matches; hwcaps++)
		if (hwcaps->matches(hwcaps, cpucap_default_scope(hwcaps)))
			cap_set_elf_hwcap(hwcaps);
}

void elf_hwcap_fixup(void)
{
	if (cpus_have_cap(ARM64_WORKAROUND_1742098))
		compat_elf_hwcap2 &= ~1U; /* "aes" */
}

bool verify_local_elf_hwcaps(void)
{
	return verify_hwcaps(arm64_elf_hwcaps);
}

bool verify_local_compat_elf_hwcaps(void)
{
	return verify_hwcaps(compat_elf_hwcaps);
}
__END_DECLS

void cpu_set_feature(unsigned int num)
{
	if (WARN_ON(num >= 64))
		return;
	elf_hwcap |= 1UL << num;
}

bool cpu_have_feature(unsigned int num)
{
	if (WARN_ON(num >= 64))
		return false;
	return elf_hwcap & (1UL << num);
}

unsigned long cpu_get_elf_hwcap(void)
{
	return elf_hwcap & 0xffffffffUL;
}

unsigned long cpu_get_elf_hwcap2(void)
{
	return elf_hwcap >> 32;
}

void cpuinfo_store_cpu(void)
{
	struct cpu_id_record *info = this_cpu_ptr(&cpu_data);
	__cpuinfo_store_cpu(info);
	update_cpu_features(smp_processor_id(), info, &boot_cpu_data);
	/* While the set is open, each CPU's vector lengths join the maps. */
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0) && id_aa64pfr0_sve(read_sanitised_ftr_reg(SYS_ID_AA64PFR0_EL1)) &&
	    !system_capabilities_finalized())
		sve_update_vq_map();
}

void cpuinfo_store_boot_cpu(void)
{
	struct cpu_id_record *info = per_cpu_ptr(&cpu_data, 0);
	__cpuinfo_store_cpu(info);
	boot_cpu_data = *info;
	init_cpu_features(&boot_cpu_data);
}

/* /proc/cpuinfo: one record covering every online CPU. */
int c_show(struct seq_file *m, void *)
{
	bool compat = current->personality == 8; /* a 32-bit reader */
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		u32 midr = (u32)per_cpu_ptr(&cpu_data, cpu)->reg_midr;
		seq_printf(m, "processor\t: %d\n", cpu);
		if (compat)
			seq_printf(m, "model name\t: ARMv8 Processor rev %d (%s)\n", midr & 0xf, "v8l");
		seq_printf(m, "BogoMIPS\t: %lu.%02lu\n", loops_per_jiffy / 1666, (loops_per_jiffy / 16) % 100);
		seq_puts(m, "Features\t:");
		if (compat) {
			for (unsigned int j = 0; j < 22; j++) {
				if (!(compat_elf_hwcap & (1U << j)))
					continue;
				if (!compat_hwcap_str[j]) {
					WARN_ONCE(1, "compat hwcap bit %u has no name\n", j);
					continue;
				}
				seq_printf(m, " %s", compat_hwcap_str[j]);
			}
			for (unsigned int j = 0; j < 5; j++)
				if (compat_elf_hwcap2 & (1U << j))
					seq_printf(m, " %s", compat_hwcap2_str[j]);
		} else {
			for (unsigned int j = 0; j < 54; j++)
				if (cpu_have_feature(j))
					seq_printf(m, " %s", hwcap_str[j]);
		}
		seq_puts(m, "\n");
		seq_printf(m, "CPU implementer\t: 0x%02x\n", midr >> 24);
		seq_printf(m, "CPU architecture: 8\n");
		seq_printf(m, "CPU variant\t: 0x%x\n", (midr >> 20) & 0xf);
		seq_printf(m, "CPU part\t: 0x%03x\n", (midr >> 4) & 0xfff);
		seq_printf(m, "CPU revision\t: %d\n\n", midr & 0xf);
	}
	return 0;
}

namespace {

void *c_start(struct seq_file *, loff_t *pos)
{
	return *pos < 1 ? (void *)1 : nullptr;
}

void *c_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void c_stop(struct seq_file *, void *)
{
}

} // namespace

const struct seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};

namespace {

int cpuinfo_open(struct inode *, struct file *file)
{
	return seq_open(file, &cpuinfo_op);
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
	.proc_release = seq_release,
};

} // namespace

extern "C" int __init proc_cpuinfo_init(void)
{
	proc_create("cpuinfo", 0, nullptr, &cpuinfo_proc_ops);
	return 0;
}
fs_initcall(proc_cpuinfo_init);
