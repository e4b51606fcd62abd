/* The system-wide view of the CPUs' identification registers and the
 * capabilities derived from it.
 *
 * Each register of arm64_ftr_regs keeps one sanitised value: per field,
 * the value safe for every CPU seen so far by the field's rule.  The boot
 * CPU initialises it (with the command line's overrides), each secondary
 * CPU merges into it during its bring-up, and everything else reads it.
 * Capabilities are detected on the boot CPU (boot and local scope), on
 * each secondary CPU (local scope), and once all boot-time CPUs are up
 * (system scope); then the set is final and each present capability's
 * static key is switched on.  A CPU that comes later is checked against
 * the final set and refused if it conflicts. */
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>
#include <asm/insn.h>
#include <asm/ptrace.h>
#include <asm/sysreg.h>
#include <asm/traps.h>
#include <asm/virt.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/cpu.h>
#include <vemar/init.h>
#include <vemar/panic.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/smp.h>
#include <vemar/stop_machine.h>
#include <vemar/preempt.h>
#include <asm/irqflags.h>
#include <asm/mmu_context.h>

#undef pr_fmt
#define pr_fmt(fmt) "CPU features: " fmt

DECLARE_BITMAP(cpu_hwcaps, ARM64_NCAPS);
DECLARE_BITMAP(boot_capabilities, ARM64_NCAPS);
DEFINE_STATIC_KEY_ARRAY_FALSE(cpu_hwcap_keys, ARM64_NCAPS);
DEFINE_STATIC_KEY_FALSE(arm64_const_caps_ready);
const struct cpu_capability *cpu_hwcaps_ptrs[ARM64_NCAPS];
unsigned long __icache_flags;

extern u64 __cpu_logical_map[];

namespace {

/* Local-scope detection reads this CPU's registers: it must stay on it. */
bool preemptible()
{
	return preempt_count() == 0 && !irqs_disabled();
}

#define pr_warn_once(fmt, ...)                          \
	do {                                            \
		static bool __warned;                   \
		if (!__warned) {                        \
			__warned = true;                \
			pr_warn(fmt, ##__VA_ARGS__);    \
		}                                       \
	} while (0)

u64 read_cpuid_reg(u32 id)
{
	switch (id) {
	case SYS_ID_AA64PFR0_EL1: return read_sysreg(id_aa64pfr0_el1);
	case SYS_ID_AA64PFR1_EL1: return read_sysreg(id_aa64pfr1_el1);
	case SYS_ID_AA64ZFR0_EL1: return read_sysreg(s3_0_c0_c4_4);
	case SYS_ID_AA64DFR0_EL1: return read_sysreg(id_aa64dfr0_el1);
	case SYS_ID_AA64ISAR0_EL1: return read_sysreg(id_aa64isar0_el1);
	case SYS_ID_AA64ISAR1_EL1: return read_sysreg(id_aa64isar1_el1);
	case SYS_ID_AA64ISAR2_EL1: return read_sysreg(s3_0_c0_c6_2);
	case SYS_ID_AA64MMFR0_EL1: return read_sysreg(id_aa64mmfr0_el1);
	case SYS_ID_AA64MMFR1_EL1: return read_sysreg(id_aa64mmfr1_el1);
	case SYS_ID_AA64MMFR2_EL1: return read_sysreg(s3_0_c0_c7_2);
	case SYS_CTR_EL0: return read_sysreg(ctr_el0);
	case SYS_DCZID_EL0: return read_sysreg(dczid_el0);
	case SYS_MVFR0_EL1: return read_sysreg(mvfr0_el1);
	case SYS_MVFR1_EL1: return read_sysreg(mvfr1_el1);
	case SYS_ID_ISAR5_EL1: return read_sysreg(id_isar5_el1);
	default:
		WARN_ON(1);
		return 0;
	}
}

u64 __read_sysreg_by_encoding(u32 id)
{
	return read_cpuid_reg(id);
}

bool has_cpuid_feature(const struct cpu_capability *entry, int scope)
{
	u64 val;
	if (scope == SCOPE_SYSTEM)
		val = read_sanitised_ftr_reg(entry->sys_reg);
	else
		val = __read_sysreg_by_encoding(entry->sys_reg);
	s64 fv = cpuid_feature_extract_field(val, entry->field_pos, entry->sign);
	return fv >= (s64)entry->min_field_value;
}

bool is_midr_in_range(u32 midr, const struct midr_range *range)
{
	if ((midr & 0xff0ffff0) != range->model)
		return false;
	u32 rv = midr & 0xf0000f;
	return rv >= range->rv_min && rv <= range->rv_max;
}

bool is_midr_in_range_list(u32 midr, const struct midr_range *ranges)
{
	for (; ranges->model; ranges++)
		if (is_midr_in_range(midr, ranges))
			return true;
	return false;
}

u32 read_cpuid_id(void)
{
	return (u32)read_sysreg(midr_el1);
}

bool is_affected_midr_range(const struct cpu_capability *entry, int scope)
{
	WARN_ON(scope != SCOPE_LOCAL_CPU || preemptible());
	u32 midr = read_cpuid_id();
	if (!is_midr_in_range(midr, &entry->midr_range))
		return false;
	u32 rv = midr & 0xf0000f;
	u32 revidr = (u32)read_sysreg(revidr_el1);
	for (const arm64_midr_revidr *fix = entry->fixed_revs; fix && fix->revidr_mask; fix++)
		if (rv == fix->midr_rv && (revidr & fix->revidr_mask))
			return false;
	return true;
}

bool is_affected_midr_range_list(const struct cpu_capability *entry, int scope)
{
	WARN_ON(scope != SCOPE_LOCAL_CPU || preemptible());
	return is_midr_in_range_list(read_cpuid_id(), entry->midr_range_list);
}

bool cpucap_multi_entry_cap_matches(const struct cpu_capability *entry, int scope)
{
	for (const cpu_capability *caps = entry->match_list; caps->matches; caps++)
		if (caps->matches(caps, scope))
			return true;
	return false;
}

void cpucap_multi_entry_cap_cpu_enable(const struct cpu_capability *entry)
{
	/* Only the records that match this CPU enable anything. */
	for (const cpu_capability *caps = entry->match_list; caps->matches; caps++)
		if (caps->matches(caps, SCOPE_LOCAL_CPU) && caps->cpu_enable)
			caps->cpu_enable(caps);
}

bool has_always(const struct cpu_capability *, int)
{
	return true;
}

bool runs_at_el2(const struct cpu_capability *, int)
{
	return is_kernel_in_hyp_mode();
}

bool has_useable_gicv3_cpuif(const struct cpu_capability *entry, int scope)
{
	if (!has_cpuid_feature(entry, scope))
		return false;
	u64 sre = read_sysreg(icc_sre_el1);
	if (!(sre & 1)) {
		write_sysreg(sre | 1, icc_sre_el1);
		isb();
		sre = read_sysreg(icc_sre_el1);
	}
	bool has_sre = sre & 1;
	if (!has_sre)
		pr_warn_once("%s present but disabled by higher exception level\n", entry->desc);
	return has_sre;
}

bool has_no_hw_prefetch(const struct cpu_capability *, int)
{
	u32 midr = read_cpuid_id();
	/* Cavium ThunderX before r1p0. */
	return (midr & 0xff0ffff0) == 0x430f0a10 && (midr & 0xf0000f) < 0x100000;
}

bool has_32bit_el0(const struct cpu_capability *entry, int scope)
{
	if (!has_cpuid_feature(entry, scope))
		return allow_mismatched_32bit_el0;
	if (scope == SCOPE_SYSTEM)
		pr_info("detected: 32-bit EL0 Support\n");
	return true;
}

bool has_no_fpsimd(const struct cpu_capability *, int)
{
	u64 pfr0 = read_sanitised_ftr_reg(SYS_ID_AA64PFR0_EL1);
	return cpuid_feature_extract_signed_field(pfr0, 16) < 0;
}

bool has_cache_idc(const struct cpu_capability *, int scope)
{
	u64 ctr = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(SYS_CTR_EL0) : read_cpuid_effective_cachetype();
	return ctr & (1UL << 28);
}

bool has_cache_dic(const struct cpu_capability *, int scope)
{
	u64 ctr = scope == SCOPE_SYSTEM ? read_sanitised_ftr_reg(SYS_CTR_EL0) : read_sysreg(ctr_el0);
	return ctr & (1UL << 29);
}

constexpr midr_range cpu_has_broken_dbm[] = {
	{ 0x410fd050, 0, 0xf0000f },  /* Cortex-A55, all revisions */
	{ 0x510f8050, 0xd0000e, 0xd0000e }, /* Kryo 4xx silver r13p14 */
	{},
};

bool cpu_can_use_dbm(const struct cpu_capability *cap)
{
	return has_cpuid_feature(cap, SCOPE_LOCAL_CPU) && !is_midr_in_range_list(read_cpuid_id(), cpu_has_broken_dbm);
}

bool has_hw_dbm(const struct cpu_capability *cap, int)
{
	static bool detected;
	if (!detected && cpu_can_use_dbm(cap)) {
		detected = true;
		pr_info("detected: Hardware dirty bit management\n");
	}
	return true;
}

void cpu_enable_hw_dbm(const struct cpu_capability *cap)
{
	if (!cpu_can_use_dbm(cap))
		return;
	u64 tcr = read_sysreg(tcr_el1) | (1UL << 40);
	write_sysreg(tcr, tcr_el1);
	isb();
	__asm__ volatile("dsb nshst\n\ttlbi vmalle1\n\tdsb nsh\n\tisb" ::: "memory");
}

bool has_useable_cnp(const struct cpu_capability *entry, int scope)
{
	if (cpus_have_cap(ARM64_WORKAROUND_NVIDIA_CARMEL_CNP))
		return false;
	return has_cpuid_feature(entry, scope);
}

bool has_address_auth_cpucap(const struct cpu_capability *entry, int scope)
{
	/* The boot CPU decides; later CPUs must implement the same. */
	int boot_val = (int)cpuid_feature_extract_field(read_sanitised_ftr_reg(entry->sys_reg), entry->field_pos,
							entry->sign);
	if (scope & SCOPE_BOOT_CPU)
		return boot_val >= entry->min_field_value;
	int sec_val = (int)cpuid_feature_extract_field(__read_sysreg_by_encoding(entry->sys_reg),
						       entry->field_pos, entry->sign);
	return sec_val == boot_val && sec_val >= entry->min_field_value;
}

bool has_address_auth_metacap(const struct cpu_capability *entry, int scope)
{
	bool api = has_address_auth_cpucap(cpu_hwcaps_ptrs[ARM64_CAP_ADDR_AUTH_IMPDEF], scope);
	bool apa = has_address_auth_cpucap(cpu_hwcaps_ptrs[ARM64_CAP_ADDR_AUTH_ARCH], scope);
	(void)entry;
	return apa || api;
}

bool has_generic_auth(const struct cpu_capability *, int scope)
{
	bool apa = has_cpuid_feature(cpu_hwcaps_ptrs[ARM64_CAP_GEN_AUTH_ARCH], scope);
	bool api = has_cpuid_feature(cpu_hwcaps_ptrs[ARM64_CAP_GEN_AUTH_IMPDEF], scope);
	return apa || api;
}

bool has_mismatched_cache_type(const struct cpu_capability *, int scope)
{
	WARN_ON(scope != SCOPE_LOCAL_CPU || preemptible());
	u64 mask = get_arm64_ftr_reg(SYS_CTR_EL0)->strict_mask;
	u64 sys = read_sanitised_ftr_reg(SYS_CTR_EL0) & mask;
	u64 ctr_raw = read_sysreg(ctr_el0) & mask;
	u64 ctr_real = read_cpuid_effective_cachetype() & mask;
	return ctr_real != sys && ctr_raw != sys;
}

/* Enable functions. */

void cpu_enable_pan(const struct cpu_capability *)
{
	/* Exceptions set PAN from now on; and it is set here for this CPU. */
	u64 sctlr = read_sysreg(sctlr_el1);
	if (sctlr & (1UL << 23))
		write_sysreg(sctlr & ~(1UL << 23), sctlr_el1);
	isb();
	__asm__ volatile(".inst 0xd500419f" ::: "memory"); /* msr pan, #1 */
}

void cpu_copy_el2regs(const struct cpu_capability *)
{
	if (!alternative_is_applied(ARM64_CAP_VHE))
		write_sysreg(read_sysreg(tpidr_el1), tpidr_el2);
}

void sve_kernel_enable(const struct cpu_capability *)
{
	write_sysreg(read_sysreg(cpacr_el1) | (1UL << 16), cpacr_el1);
	isb();
}

void cpu_clear_disr(const struct cpu_capability *)
{
	write_sysreg(0, s3_0_c12_c1_1); /* DISR_EL1 */
}

DECLARE_BITMAP(amu_cpus_bits, NR_CPUS);

void cpu_amu_enable(const struct cpu_capability *)
{
	u64 pfr0 = read_sysreg(id_aa64pfr0_el1);
	if (cpuid_feature_extract_unsigned_field(pfr0, 44) >= 1) {
		pr_info("detected CPU%d: Activity Monitors Unit (AMU)\n", smp_processor_id());
		set_bit(smp_processor_id(), amu_cpus_bits);
	}
}

void cpu_emulate_effective_ctr(const struct cpu_capability *)
{
	if (!(read_sysreg(ctr_el0) & (1UL << 28)))
		write_sysreg(read_sysreg(sctlr_el1) & ~(1UL << 15), sctlr_el1);
}

void cpu_has_fwb(const struct cpu_capability *)
{
	u64 clidr = read_sysreg(clidr_el1);
	WARN_ON(((clidr >> 27) & 7) || ((clidr >> 21) & 7));
}

void cpu_enable_e0pd(const struct cpu_capability *cap)
{
	if (this_cpu_has_cap(cap->capability))
		write_sysreg(read_sysreg(tcr_el1) | (1UL << 56), tcr_el1);
	isb();
}

void bti_enable(const struct cpu_capability *)
{
	write_sysreg(read_sysreg(sctlr_el1) | (1UL << 35) | (1UL << 36), sctlr_el1);
	isb();
}

void cpu_enable_cnp(const struct cpu_capability *)
{
	/* Sharing of translations between CPUs: TTBR1 with CnP set. */
	write_sysreg(read_sysreg(ttbr1_el1) | 1, ttbr1_el1);
	isb();
}

void cpu_enable_trap_ctr_access(const struct cpu_capability *cap)
{
	u64 mask = get_arm64_ftr_reg(SYS_CTR_EL0)->strict_mask;
	bool enable_uct_trap = (read_sysreg(ctr_el0) & mask) != (read_sanitised_ftr_reg(SYS_CTR_EL0) & mask);
	if (cap->capability == ARM64_WORKAROUND_1542419)
		enable_uct_trap = true;
	if (enable_uct_trap)
		write_sysreg(read_sysreg(sctlr_el1) & ~(1UL << 15), sctlr_el1);
}

void cpu_enable_cache_maint_trap(const struct cpu_capability *)
{
	write_sysreg(read_sysreg(sctlr_el1) & ~(1UL << 26), sctlr_el1);
}

using matches_fn = bool (*)(const struct cpu_capability *, int);
using enable_fn = void (*)(const struct cpu_capability *);

constexpr cpu_capability feat(u16 num, const char *desc, u16 type, matches_fn m, enable_fn en, u32 reg, u8 pos,
			      bool sign, u8 min)
{
	cpu_capability c{};
	c.desc = desc;
	c.capability = num;
	c.type = type;
	c.matches = m;
	c.cpu_enable = en;
	c.sys_reg = reg;
	c.field_pos = pos;
	c.min_field_value = min;
	c.hwcap_type = 0;
	c.sign = sign;
	c.hwcap = 0;
	return c;
}
#define FEAT(num, d, t, rg, pos, sgn, min, en) feat(num, d, t, has_cpuid_feature, en, rg, pos, sgn, min)
#define FEAT_FN(num, d, t, m, en, rg, pos, sgn, min) feat(num, d, t, m, en, rg, pos, sgn, min)

constexpr u16 SYSF = ARM64_CPUCAP_SYSTEM_FEATURE;

constexpr cpu_capability arm64_features[] = {
	FEAT_FN(ARM64_CAP_GIC_SYSREG, "GIC system register CPU interface", ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE,
		has_useable_gicv3_cpuif, nullptr, SYS_ID_AA64PFR0_EL1, 24, false, 1),
	FEAT(ARM64_CAP_PAN, "Privileged Access Never", SYSF, SYS_ID_AA64MMFR1_EL1, 20, false, 1, cpu_enable_pan),
	FEAT(ARM64_CAP_EPAN, "Enhanced Privileged Access Never", SYSF, SYS_ID_AA64MMFR1_EL1, 20, false, 3, nullptr),
	FEAT(ARM64_CAP_LSE_ATOMICS, "LSE atomic instructions", SYSF, SYS_ID_AA64ISAR0_EL1, 20, false, 2, nullptr),
	FEAT_FN(ARM64_CAP_NO_HW_PREFETCH, "Software prefetching using PRFM", ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE,
		has_no_hw_prefetch, nullptr, 0, 0, false, 0),
	FEAT_FN(ARM64_CAP_VHE, "Virtualization Host Extensions", ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE, runs_at_el2,
		cpu_copy_el2regs, 0, 0, false, 0),
	FEAT_FN(ARM64_CAP_32BIT_EL0, nullptr, SYSF, has_32bit_el0, nullptr, SYS_ID_AA64PFR0_EL1, 0, false, 2),
	FEAT(ARM64_CAP_32BIT_EL1, "32-bit EL1 Support", SYSF, SYS_ID_AA64PFR0_EL1, 4, false, 2, nullptr),
	FEAT_FN(ARM64_CAP_NO_FPSIMD, nullptr, ARM64_CPUCAP_LOCAL_CPU_ERRATUM, has_no_fpsimd, nullptr,
		SYS_ID_AA64PFR0_EL1, 16, true, 0),
	FEAT(ARM64_CAP_SVE, "Scalable Vector Extension", SYSF, SYS_ID_AA64PFR0_EL1, 32, false, 1, sve_kernel_enable),
	FEAT(ARM64_CAP_RAS, "RAS Extension Support", SYSF, SYS_ID_AA64PFR0_EL1, 28, false, 1, cpu_clear_disr),
	FEAT_FN(ARM64_CAP_AMU, nullptr, ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE, has_always, cpu_amu_enable,
		SYS_ID_AA64PFR0_EL1, 44, false, 1),
	FEAT_FN(ARM64_CAP_CACHE_IDC, "Data cache clean to the PoU not required for I/D coherence", SYSF,
		has_cache_idc, cpu_emulate_effective_ctr, 0, 0, false, 0),
	FEAT_FN(ARM64_CAP_CACHE_DIC, "Instruction cache invalidation not required for I/D coherence", SYSF,
		has_cache_dic, nullptr, 0, 0, false, 0),
	FEAT(ARM64_CAP_STAGE2_FWB, "Stage-2 Force Write-Back", SYSF, SYS_ID_AA64MMFR2_EL1, 40, false, 1, cpu_has_fwb),
	FEAT(ARM64_CAP_TTL, "ARMv8.4 Translation Table Level", SYSF, SYS_ID_AA64MMFR2_EL1, 48, false, 1, nullptr),
	FEAT(ARM64_CAP_TLB_RANGE, "TLB range maintenance instructions", SYSF, SYS_ID_AA64ISAR0_EL1, 56, false, 2,
	     nullptr),
	FEAT_FN(ARM64_CAP_HW_DBM, nullptr, ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE, has_hw_dbm, cpu_enable_hw_dbm,
		SYS_ID_AA64MMFR1_EL1, 0, false, 2),
	FEAT(ARM64_CAP_CRC32, "CRC32 instructions", SYSF, SYS_ID_AA64ISAR0_EL1, 16, false, 1, nullptr),
	FEAT(ARM64_CAP_SSBS, "Speculative Store Bypassing Safe (SSBS)", SYSF, SYS_ID_AA64PFR1_EL1, 4, false, 1,
	     nullptr),
	FEAT_FN(ARM64_CAP_CNP, "Common not Private translations", SYSF, has_useable_cnp, cpu_enable_cnp,
		SYS_ID_AA64MMFR2_EL1, 0, false, 1),
	FEAT(ARM64_CAP_SB, "Speculation barrier (SB)", SYSF, SYS_ID_AA64ISAR1_EL1, 36, false, 1, nullptr),
	FEAT_FN(ARM64_CAP_ADDR_AUTH_ARCH, "Address authentication (architected algorithm)",
		ARM64_CPUCAP_BOOT_CPU_FEATURE, has_address_auth_cpucap, nullptr, SYS_ID_AA64ISAR1_EL1, 4, false, 1),
	FEAT_FN(ARM64_CAP_ADDR_AUTH_IMPDEF, "Address authentication (IMP DEF algorithm)",
		ARM64_CPUCAP_BOOT_CPU_FEATURE, has_address_auth_cpucap, nullptr, SYS_ID_AA64ISAR1_EL1, 8, false, 1),
	FEAT_FN(ARM64_CAP_ADDR_AUTH, nullptr, ARM64_CPUCAP_BOOT_CPU_FEATURE, has_address_auth_metacap, nullptr, 0, 0,
		false, 0),
	FEAT(ARM64_CAP_GEN_AUTH_ARCH, "Generic authentication (architected algorithm)", SYSF, SYS_ID_AA64ISAR1_EL1, 24,
	     false, 1, nullptr),
	FEAT(ARM64_CAP_GEN_AUTH_IMPDEF, "Generic authentication (IMP DEF algorithm)", SYSF, SYS_ID_AA64ISAR1_EL1, 28,
	     false, 1, nullptr),
	FEAT_FN(ARM64_CAP_GEN_AUTH, nullptr, SYSF, has_generic_auth, nullptr, 0, 0, false, 0),
	FEAT(ARM64_CAP_E0PD, "E0PD", SYSF, SYS_ID_AA64MMFR2_EL1, 60, false, 1, cpu_enable_e0pd),
	FEAT(ARM64_CAP_RNG, "Random Number Generator", SYSF, SYS_ID_AA64ISAR0_EL1, 60, false, 1, nullptr),
	FEAT(ARM64_CAP_BTI, "Branch Target Identification", SYSF, SYS_ID_AA64PFR1_EL1, 0, false, 1, bti_enable),
	FEAT(ARM64_CAP_LDAPR, "RCpc load-acquire (LDAPR)", SYSF, SYS_ID_AA64ISAR1_EL1, 20, false, 1, nullptr),
	{},
};

/* Errata. */
#define MIDR(impl, part) ((u32)(impl) << 24 | 0xf0000 | (u32)(part) << 4)
#define RV(var, rev) ((u32)(var) << 20 | (u32)(rev))
#define RANGE(impl, part, v0, r0, v1, r1) { MIDR(impl, part), RV(v0, r0), RV(v1, r1) }
#define ALL(impl, part) RANGE(impl, part, 0, 0, 15, 15)

constexpr midr_range clean_cache_list[] = { RANGE(0x41, 0xd03, 0, 0, 0, 2), RANGE(0x41, 0xd03, 0, 0, 0, 1), {} };
constexpr midr_range e845719_list[] = { RANGE(0x41, 0xd03, 0, 0, 0, 4), RANGE(0x42, 0x100, 0, 0, 0, 0),
					RANGE(0x51, 0x801, 10, 4, 10, 4), {} };
constexpr midr_range c27456_list[] = { RANGE(0x43, 0x0a1, 0, 0, 1, 1), RANGE(0x43, 0x0a2, 0, 0, 0, 0), {} };
constexpr midr_range c30115_list[] = { RANGE(0x43, 0x0a1, 0, 0, 1, 2), RANGE(0x43, 0x0a2, 0, 0, 0, 2),
				       RANGE(0x43, 0x0a3, 0, 0, 0, 0), {} };
constexpr midr_range e1418040_list[] = { RANGE(0x41, 0xd0b, 0, 0, 3, 1), RANGE(0x41, 0xd0c, 0, 0, 3, 1),
					 RANGE(0x51, 0x804, 12, 14, 15, 15), {} };
constexpr midr_range spec_at_list[] = { RANGE(0x41, 0xd0b, 0, 0, 2, 0), ALL(0x41, 0xd07), ALL(0x41, 0xd08),
					RANGE(0x41, 0xd05, 0, 0, 2, 0), RANGE(0x51, 0x805, 13, 14, 13, 14), {} };
constexpr midr_range e1463225_list[] = { RANGE(0x41, 0xd0b, 0, 0, 3, 1), RANGE(0x51, 0x804, 12, 14, 15, 15), {} };
constexpr midr_range tx2_list[] = { ALL(0x42, 0x516), ALL(0x43, 0x0af), {} };
constexpr midr_range e1742098_list[] = { RANGE(0x41, 0xd07, 0, 1, 15, 15), ALL(0x41, 0xd08), {} };
constexpr arm64_midr_revidr a53_843419_fixed[] = { { RV(0, 4), 1U << 8 }, { 0, 0 } };

bool is_kryo_midr(const struct cpu_capability *, int scope)
{
	WARN_ON(scope != SCOPE_LOCAL_CPU || preemptible());
	return (read_cpuid_id() & 0xff0ff000) == 0x510f2000;
}

bool has_1463225(const struct cpu_capability *entry, int scope)
{
	return is_affected_midr_range_list(entry, scope) && is_kernel_in_hyp_mode();
}

bool has_tx2_tvm(const struct cpu_capability *entry, int scope)
{
	/* Guest trapping only matters when every CPU booted at EL2 and some
	 * CPU's affinity level 0 is not zero. */
	if (!is_affected_midr_range_list(entry, scope) || !is_hyp_mode_available())
		return false;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (__cpu_logical_map[cpu] & 0xff)
			return true;
	}
	return false;
}

bool has_1542419(const struct cpu_capability *, int scope)
{
	WARN_ON(scope != SCOPE_LOCAL_CPU || preemptible());
	u32 midr = read_cpuid_id();
	return (midr & 0xff0ffff0) == MIDR(0x41, 0xd0c) && (read_sysreg(ctr_el0) & (1UL << 29));
}

constexpr cpu_capability err_range(u16 num, const char *desc, u16 type, midr_range r,
				   const arm64_midr_revidr *fixed)
{
	cpu_capability c{};
	c.desc = desc;
	c.capability = num;
	c.type = type;
	c.matches = is_affected_midr_range;
	c.midr_range = r;
	c.fixed_revs = fixed;
	return c;
}
constexpr cpu_capability err_list(u16 num, const char *desc, u16 type, matches_fn m, const midr_range *list,
				  enable_fn en)
{
	cpu_capability c{};
	c.desc = desc;
	c.capability = num;
	c.type = type;
	c.matches = m;
	c.cpu_enable = en;
	c.midr_range_list = list;
	return c;
}
constexpr cpu_capability err_multi(u16 num, const char *desc, u16 type, const cpu_capability *sub)
{
	cpu_capability c{};
	c.desc = desc;
	c.capability = num;
	c.type = type;
	c.matches = cpucap_multi_entry_cap_matches;
	c.cpu_enable = cpucap_multi_entry_cap_cpu_enable;
	c.match_list = sub;
	return c;
}
#define ERR_RANGE(num, d, t, impl, part, v0, r0, v1, r1) \
	err_range(num, d, t, midr_range RANGE(impl, part, v0, r0, v1, r1), nullptr)
#define ERR_LIST(num, d, t, m, list, en) err_list(num, d, t, m, list, en)
#define ERR_MULTI(num, d, t, sub) err_multi(num, d, t, sub)
constexpr u16 ERRT = ARM64_CPUCAP_LOCAL_CPU_ERRATUM;
constexpr u16 WEAK = ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE;

constexpr cpu_capability e843419_subs[] = {
	err_range(ARM64_WORKAROUND_843419, nullptr, ERRT, midr_range RANGE(0x41, 0xd03, 0, 0, 0, 4), a53_843419_fixed),
	ERR_RANGE(ARM64_WORKAROUND_843419, nullptr, ERRT, 0x42, 0x100, 0, 0, 0, 0),
	{},
};
constexpr midr_range falkor_list[] = { RANGE(0x51, 0x800, 0, 0, 0, 0), {} };
constexpr midr_range repeat_tlbi_list[] = { RANGE(0x51, 0x800, 0, 0, 0, 0), RANGE(0x41, 0xd0b, 0, 0, 3, 0),
					    RANGE(0x51, 0x804, 12, 14, 15, 14), ALL(0x41, 0xd05),
					    RANGE(0x41, 0xd46, 0, 0, 1, 1), {} };
constexpr cpu_capability falkor_subs[] = {
	ERR_LIST(ARM64_WORKAROUND_QCOM_FALKOR_E1003, nullptr, ERRT, is_affected_midr_range_list, falkor_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_QCOM_FALKOR_E1003, nullptr, ERRT, is_kryo_midr, nullptr, nullptr),
	{},
};
constexpr cpu_capability repeat_tlbi_subs[] = {
	ERR_LIST(ARM64_WORKAROUND_REPEAT_TLBI, nullptr, ERRT, is_affected_midr_range_list, falkor_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_REPEAT_TLBI, nullptr, ERRT, is_kryo_midr, nullptr, nullptr),
	ERR_LIST(ARM64_WORKAROUND_REPEAT_TLBI, nullptr, ERRT, is_affected_midr_range_list, repeat_tlbi_list + 1,
		 nullptr),
	{},
};

constexpr cpu_capability arm64_errata[] = {
	ERR_LIST(ARM64_WORKAROUND_CLEAN_CACHE, "ARM errata 826319, 827319, 824069, or 819472", ERRT,
		 is_affected_midr_range_list, clean_cache_list, cpu_enable_cache_maint_trap),
	ERR_RANGE(ARM64_WORKAROUND_832075, "ARM erratum 832075", ERRT, 0x41, 0xd07, 0, 0, 1, 2),
	ERR_RANGE(ARM64_WORKAROUND_834220, "ARM erratum 834220", ERRT, 0x41, 0xd07, 0, 0, 1, 2),
	ERR_MULTI(ARM64_WORKAROUND_843419, "ARM erratum 843419", ERRT, e843419_subs),
	ERR_LIST(ARM64_WORKAROUND_845719, "ARM erratum 845719", ERRT, is_affected_midr_range_list, e845719_list,
		 nullptr),
	ERR_RANGE(ARM64_WORKAROUND_CAVIUM_23154, "Cavium erratum 23154", ERRT, 0x43, 0x0a1, 0, 0, 0, 1),
	ERR_LIST(ARM64_WORKAROUND_CAVIUM_27456, "Cavium erratum 27456", ERRT, is_affected_midr_range_list, c27456_list,
		 nullptr),
	ERR_LIST(ARM64_WORKAROUND_CAVIUM_30115, "Cavium erratum 30115", ERRT, is_affected_midr_range_list, c30115_list,
		 nullptr),
	ERR_LIST(ARM64_CAP_MISMATCHED_CACHE_TYPE, "Mismatched cache type (CTR_EL0)", ERRT, has_mismatched_cache_type,
		 nullptr, cpu_enable_trap_ctr_access),
	ERR_MULTI(ARM64_WORKAROUND_QCOM_FALKOR_E1003, "Qualcomm Technologies Falkor/Kryo erratum 1003", ERRT,
		  falkor_subs),
	ERR_MULTI(ARM64_WORKAROUND_REPEAT_TLBI, "Qualcomm erratum 1009, or ARM erratum 1286807, 2441009", ERRT,
		  repeat_tlbi_subs),
	ERR_RANGE(ARM64_WORKAROUND_858921, "ARM erratum 858921", ERRT, 0x41, 0xd09, 0, 0, 15, 15),
	ERR_LIST(ARM64_WORKAROUND_1418040, "ARM erratum 1418040", WEAK, is_affected_midr_range_list, e1418040_list,
		 nullptr),
	ERR_LIST(ARM64_WORKAROUND_SPECULATIVE_AT, "ARM errata 1165522, 1319367, or 1530923", ERRT,
		 is_affected_midr_range_list, spec_at_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_1463225, "ARM erratum 1463225", ERRT, has_1463225, e1463225_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_CAVIUM_TX2_219_TVM, "Cavium ThunderX2 erratum 219 (KVM guest sysreg trapping)", ERRT,
		 has_tx2_tvm, tx2_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_CAVIUM_TX2_219_PRFM, "Cavium ThunderX2 erratum 219 (PRFM removal)", ERRT,
		 is_affected_midr_range_list, tx2_list, nullptr),
	ERR_LIST(ARM64_WORKAROUND_1542419, "ARM erratum 1542419 (kernel portion)", ERRT, has_1542419, nullptr,
		 cpu_enable_trap_ctr_access),
	ERR_RANGE(ARM64_WORKAROUND_1508412, "ARM erratum 1508412 (kernel portion)", ERRT, 0x41, 0xd0d, 0, 0, 1, 0),
	ERR_RANGE(ARM64_WORKAROUND_NVIDIA_CARMEL_CNP, "NVIDIA Carmel CNP erratum", ERRT, 0x4e, 0x004, 0, 0, 15, 15),
	ERR_RANGE(ARM64_WORKAROUND_2457168, "ARM erratum 2457168", WEAK, 0x41, 0xd46, 0, 0, 1, 1),
	ERR_LIST(ARM64_WORKAROUND_1742098, "ARM erratum 1742098", ERRT, is_affected_midr_range_list, e1742098_list,
		 nullptr),
	{},
};

void init_cpu_hwcaps_indirect_list_from_array(const cpu_capability *caps)
{
	for (; caps->matches; caps++) {
		unsigned int num = caps->capability;
		if (WARN(num >= ARM64_NCAPS, "Invalid capability %d\n", num))
			continue;
		if (WARN(cpu_hwcaps_ptrs[num], "Duplicate entry for capability %d\n", num))
			continue;
		cpu_hwcaps_ptrs[num] = caps;
	}
}

bool cpucap_late_cpu_optional(const cpu_capability *cap)
{
	return cap->type & ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU;
}

bool cpucap_late_cpu_permitted(const cpu_capability *cap)
{
	return cap->type & ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU;
}

bool cpucap_panic_on_conflict(const cpu_capability *cap)
{
	return cap->type & ARM64_CPUCAP_PANIC_ON_CONFLICT;
}

int cpu_enable_non_boot_scope_capabilities(void *)
{
	for (unsigned int i = 0; i < ARM64_NCAPS; i++) {
		const cpu_capability *cap = cpu_hwcaps_ptrs[i];
		if (!cap || !cpus_have_cap(i))
			continue;
		if (!(cap->type & (SCOPE_LOCAL_CPU | SCOPE_SYSTEM)) || (cap->type & SCOPE_BOOT_CPU))
			continue;
		if (cap->cpu_enable)
			cap->cpu_enable(cap);
	}
	return 0;
}

bool verify_local_cpu_caps(u16 scope_mask)
{
	for (int i = 0; i < ARM64_NCAPS; i++) {
		const cpu_capability *caps = cpu_hwcaps_ptrs[i];
		if (!caps || !(caps->type & scope_mask))
			continue;
		bool cpu_has_cap = caps->matches(caps, SCOPE_LOCAL_CPU);
		bool system_has_cap = cpus_have_cap(caps->capability);
		if (system_has_cap) {
			if (!cpu_has_cap && !cpucap_late_cpu_optional(caps))
				goto conflict;
			if (caps->cpu_enable)
				caps->cpu_enable(caps);
		} else if (cpu_has_cap && !cpucap_late_cpu_permitted(caps)) {
			goto conflict;
		}
		continue;
	conflict:
		pr_crit("CPU%d: Detected conflict for capability %d (%s), System: %d, CPU: %d\n", smp_processor_id(),
			caps->capability, caps->desc ? caps->desc : "", system_has_cap, cpu_has_cap);
		if (cpucap_panic_on_conflict(caps))
			cpu_panic_kernel();
		return false;
	}
	return true;
}

} // namespace

/* No hypervisor is built: no guest has been promised an address size. */
__weak u32 get_kvm_ipa_limit(void)
{
	return 0;
}

namespace {

/* The physical address size a PARange field value stands for. */
constexpr unsigned int pa_range_bits(unsigned int parange)
{
	constexpr unsigned int bits[] = { 32, 36, 40, 42, 44, 48, 52 };
	return bits[parange < 6 ? parange : 6];
}

[[noreturn]] void die_early(void)
{
	cpu_die_early();
	for (;;)
		__asm__ volatile("wfe");
}

void verify_local_cpu_capabilities(void)
{
	if (!verify_local_cpu_caps(SCOPE_ALL & ~SCOPE_BOOT_CPU))
		die_early();
	if (!verify_local_elf_hwcaps())
		die_early();
	if (id_aa64pfr0_32bit_el0(read_sysreg(id_aa64pfr0_el1)) && !verify_local_compat_elf_hwcaps())
		die_early();
	if (cpus_have_cap(ARM64_CAP_SVE)) {
		/* This CPU's largest length, not the one currently set. */
		u64 zcr = read_zcr_features() & 0x1ff;
		if (zcr < (read_sanitised_ftr_reg(SYS_ZCR_EL1) & 0x1ff) || sve_verify_vq_map()) {
			pr_crit("CPU%d: SVE: vector length support mismatch\n", smp_processor_id());
			die_early();
		}
	}
	if (is_hyp_mode_available()) {
		/* A guest set up on the others must be able to run here. */
		u64 mmfr1 = read_sysreg(s3_0_c0_c7_1);
		if (((mmfr1 >> 4) & 0xf) < ((read_sanitised_ftr_reg(SYS_ID_AA64MMFR1_EL1) >> 4) & 0xf)) {
			pr_crit("CPU%d: VMID width mismatch\n", smp_processor_id());
			die_early();
		}
		u64 mmfr0 = read_sysreg(s3_0_c0_c7_0);
		if (pa_range_bits((unsigned int)(mmfr0 & 0xf)) < get_kvm_ipa_limit()) {
			pr_crit("CPU%d: IPA range mismatch\n", smp_processor_id());
			die_early();
		}
	}
}

} // namespace

void update_cpu_capabilities(u16 scope_mask)
{
	scope_mask &= ARM64_CPUCAP_SCOPE_MASK;
	for (int i = 0; i < ARM64_NCAPS; i++) {
		const cpu_capability *caps = cpu_hwcaps_ptrs[i];
		if (!caps || !(caps->type & scope_mask) || cpus_have_cap(caps->capability) ||
		    !caps->matches(caps, cpucap_default_scope(caps)))
			continue;
		if (caps->desc)
			pr_info("detected: %s\n", caps->desc);
		if (caps->capability >= ARM64_NCAPS) {
			pr_warn("Attempt to set an illegal CPU capability (%d >= %d)\n", caps->capability, ARM64_NCAPS);
			continue;
		}
		set_bit(caps->capability, cpu_hwcaps);
		if ((scope_mask & SCOPE_BOOT_CPU) && (caps->type & SCOPE_BOOT_CPU))
			set_bit(caps->capability, boot_capabilities);
	}
}

void enable_cpu_capabilities(u16 scope_mask)
{
	bool boot_scope = scope_mask & SCOPE_BOOT_CPU;
	scope_mask &= ARM64_CPUCAP_SCOPE_MASK;
	for (unsigned int num = 0; num < ARM64_NCAPS; num++) {
		const cpu_capability *cap = cpu_hwcaps_ptrs[num];
		if (!cap || !cpus_have_cap(num) || !(cap->type & scope_mask))
			continue;
		static_branch_enable(&cpu_hwcap_keys[num]);
		if (boot_scope && cap->cpu_enable)
			cap->cpu_enable(cap);
	}
	if (!boot_scope) {
		stop_machine(cpu_enable_non_boot_scope_capabilities, nullptr, cpu_online_mask);
	}
}

bool this_cpu_has_cap(unsigned int n)
{
	if (WARN_ON(preemptible()))
		return false;
	if (n < ARM64_NCAPS) {
		const cpu_capability *cap = cpu_hwcaps_ptrs[n];
		if (cap)
			return cap->matches(cap, SCOPE_LOCAL_CPU);
	}
	return false;
}

void init_cpu_features(struct cpu_id_record *info)
{
	init_cpu_ftr_regs(info);
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		sve_init_vq_map();


	/* The boot CPU's capabilities: detected with boot and local scope,
	 * the boot-scope ones enabled at once. */
	init_cpu_hwcaps_indirect_list_from_array(arm64_features);
	init_cpu_hwcaps_indirect_list_from_array(arm64_errata);
	update_cpu_capabilities(SCOPE_BOOT_CPU | SCOPE_LOCAL_CPU);
	enable_cpu_capabilities(SCOPE_BOOT_CPU);
}


void check_local_cpu_capabilities(void)
{
	/* A narrower ASID field than the boot CPU's parks the CPU. */
	verify_cpu_asid_bits();
	/* Boot-scope capabilities must agree with the boot CPU's. */
	if (!verify_local_cpu_caps(SCOPE_BOOT_CPU))
		die_early();
	if (!system_capabilities_finalized())
		update_cpu_capabilities(SCOPE_LOCAL_CPU);
	else
		verify_local_cpu_capabilities();
}

void setup_cpu_features(void)
{
	update_cpu_capabilities(SCOPE_SYSTEM);
	enable_cpu_capabilities(SCOPE_ALL & ~SCOPE_BOOT_CPU);
	setup_elf_hwcaps(arm64_elf_hwcaps);
	if (id_aa64pfr0_32bit_el0(read_sanitised_ftr_reg(SYS_ID_AA64PFR0_EL1))) {
		setup_elf_hwcaps(compat_elf_hwcaps);
		elf_hwcap_fixup();
	}
	sve_setup();
	static_branch_enable(&arm64_const_caps_ready);
	u64 ctr = read_sanitised_ftr_reg(SYS_CTR_EL0);
	if (!((ctr >> 24) & 0xf))
		pr_warn("No Cache Writeback Granule information, assuming %d\n", 128);
}

bool kaslr_requires_kpti(void)
{
	return false;
}

const struct cpumask *system_32bit_el0_cpumask(void)
{
	static struct cpumask none;
	if (!cpus_have_cap(ARM64_CAP_32BIT_EL0))
		return &none;
	return cpu_possible_mask;
}

bool system_supports_bti(void)
{
	return cpus_have_const_cap(ARM64_CAP_BTI);
}

extern "C" int __init parse_32bit_el0_param(char *)
{
	allow_mismatched_32bit_el0 = true;
	return 0;
}
early_param("allow_mismatched_32bit_el0", parse_32bit_el0_param);

/* ------------------------------------------------------------------ */
/* User reads of identification registers. */

namespace {

int emulate_id_reg(u32 id, u64 *valp)
{
	switch (id) {
	case SYS_MIDR_EL1:
		*valp = read_cpuid_id();
		return 0;
	case SYS_MPIDR_EL1:
		*valp = 0x80000000UL;
		return 0;
	case SYS_REVIDR_EL1:
		*valp = 0;
		return 0;
	default:
		return -22;
	}
}

int emulate_sys_reg(u32 id, u64 *valp)
{
	if (sys_reg_Op0(id) != 3 || sys_reg_Op1(id) != 0 || sys_reg_CRn(id) != 0)
		return -22;
	u32 crm = sys_reg_CRm(id);
	if (crm == 0)
		return emulate_id_reg(id, valp);
	if (crm < 4 || crm > 7)
		return -22;
	/* A register the table does not describe reads as 0. */
	if (!arm64_ftr_reg_user_value(id, valp))
		*valp = 0;
	return 0;
}

int emulate_mrs(struct pt_regs *regs, u32 insn)
{
	u32 sys_reg = aarch64_insn_extract_system_reg(insn) << 5;
	u32 rt = aarch64_insn_decode_register(AARCH64_INSN_REGTYPE_RT, insn);
	return do_emulate_mrs(regs, sys_reg, rt);
}

struct undef_hook mrs_hook = {
	.node = {},
	.instr_mask = 0xffff0000,
	.instr_val = 0xd5380000,
	.pstate_mask = 0x1f, /* AArch64 at EL0 */
	.pstate_val = 0,
	.fn = emulate_mrs,
};

} // namespace

int do_emulate_mrs(struct pt_regs *regs, u32 sys_reg, u32 rt)
{
	u64 val;
	int rc = emulate_sys_reg(sys_reg, &val);
	if (!rc) {
		if (rt != 31)
			regs->regs[rt] = val;
		arm64_skip_faulting_instruction(regs, 4);
	}
	return rc;
}

extern "C" int __init enable_mrs_emulation(void)
{
	register_undef_hook(&mrs_hook);
	return 0;
}
core_initcall(enable_mrs_emulation);

