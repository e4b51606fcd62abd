/* CPU identification and capabilities.  Each identification register has
 * one system-wide sanitised value: per field, what is safe for every CPU
 * seen so far (arch/arm64/kernel/cpufeature.cpp).  Capabilities are the
 * numbered facts derived from them (features the kernel uses, errata it
 * works around): a bitmap while CPUs are still being collected, then one
 * static key each once the set is final.  Code patching (alternatives),
 * the ELF hardware-capability words and CPU bring-up all read these. */
#pragma once

#ifndef __ASSEMBLER__
#include <vemar/types.h>
#include <vemar/bitops.h>
#endif

/* Capability numbers; alternative records carry them, so they are fixed. */
#define ARM64_CAP_BTI 0
#define ARM64_CAP_32BIT_EL0 1
#define ARM64_CAP_32BIT_EL1 2
#define ARM64_CAP_ADDR_AUTH 3
#define ARM64_CAP_ADDR_AUTH_ARCH 4
#define ARM64_CAP_ADDR_AUTH_IMPDEF 5
#define ARM64_CAP_AMU 6
#define ARM64_CAP_TTL 7
#define ARM64_CAP_CACHE_DIC 8
#define ARM64_CAP_CACHE_IDC 9
#define ARM64_CAP_CNP 10
#define ARM64_CAP_CRC32 11
#define ARM64_CAP_E0PD 14
#define ARM64_CAP_EPAN 15
#define ARM64_CAP_GEN_AUTH 16
#define ARM64_CAP_GEN_AUTH_ARCH 17
#define ARM64_CAP_GEN_AUTH_IMPDEF 18
#define ARM64_CAP_LDAPR 20
#define ARM64_CAP_LSE_ATOMICS 21
#define ARM64_CAP_NO_FPSIMD 22
#define ARM64_CAP_NO_HW_PREFETCH 23
#define ARM64_CAP_PAN 24
#define ARM64_CAP_RAS 25
#define ARM64_CAP_RNG 26
#define ARM64_CAP_SB 27
#define ARM64_CAP_STAGE2_FWB 28
#define ARM64_CAP_GIC_SYSREG 29
#define ARM64_CAP_TLB_RANGE 30
#define ARM64_CAP_VHE 31
#define ARM64_CAP_HW_DBM 32
#define ARM64_CAP_KVM_PROTECTED 33
#define ARM64_CAP_MISMATCHED_CACHE_TYPE 34
#define ARM64_CAP_MTE 35
#define ARM64_CAP_SPECTRE_V2 36
#define ARM64_CAP_SPECTRE_V4 38
#define ARM64_CAP_SPECTRE_BHB 39
#define ARM64_CAP_SSBS 40
#define ARM64_CAP_SVE 41
#define ARM64_CAP_KPTI 42
#define ARM64_WORKAROUND_834220 43
#define ARM64_WORKAROUND_843419 44
#define ARM64_WORKAROUND_845719 45
#define ARM64_WORKAROUND_858921 46
#define ARM64_WORKAROUND_1418040 47
#define ARM64_WORKAROUND_1463225 48
#define ARM64_WORKAROUND_1508412 49
#define ARM64_WORKAROUND_1542419 50
#define ARM64_WORKAROUND_1742098 51
#define ARM64_WORKAROUND_2457168 52
#define ARM64_WORKAROUND_CAVIUM_23154 53
#define ARM64_WORKAROUND_CAVIUM_27456 54
#define ARM64_WORKAROUND_CAVIUM_30115 55
#define ARM64_WORKAROUND_CAVIUM_TX2_219_PRFM 56
#define ARM64_WORKAROUND_CAVIUM_TX2_219_TVM 57
#define ARM64_WORKAROUND_CLEAN_CACHE 58
#define ARM64_WORKAROUND_832075 59
#define ARM64_WORKAROUND_NVIDIA_CARMEL_CNP 60
#define ARM64_WORKAROUND_QCOM_FALKOR_E1003 61
#define ARM64_WORKAROUND_REPEAT_TLBI 62
#define ARM64_WORKAROUND_SPECULATIVE_AT 63
#define ARM64_NCAPS 64
/* The alternative records' "callback" number: patch unconditionally. */
#define ARM64_CB_PATCH ARM64_NCAPS

#ifndef __ASSEMBLER__

#include <vemar/jump_label.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>

struct pt_regs;

/* Identification-register encodings: op0 bits 19-20, op1 16-18, CRn 12-15,
 * CRm 8-11, op2 5-7. */
#define sys_reg(op0, op1, crn, crm, op2) \
	(((op0) << 19) | ((op1) << 16) | ((crn) << 12) | ((crm) << 8) | ((op2) << 5))
#define SYS_MIDR_EL1 sys_reg(3, 0, 0, 0, 0)
#define SYS_MPIDR_EL1 sys_reg(3, 0, 0, 0, 5)
#define SYS_REVIDR_EL1 sys_reg(3, 0, 0, 0, 6)
#define SYS_ID_PFR0_EL1 sys_reg(3, 0, 0, 1, 0)
#define SYS_ID_PFR1_EL1 sys_reg(3, 0, 0, 1, 1)
#define SYS_ID_DFR0_EL1 sys_reg(3, 0, 0, 1, 2)
#define SYS_ID_MMFR0_EL1 sys_reg(3, 0, 0, 1, 4)
#define SYS_ID_MMFR1_EL1 sys_reg(3, 0, 0, 1, 5)
#define SYS_ID_MMFR2_EL1 sys_reg(3, 0, 0, 1, 6)
#define SYS_ID_MMFR3_EL1 sys_reg(3, 0, 0, 1, 7)
#define SYS_ID_ISAR0_EL1 sys_reg(3, 0, 0, 2, 0)
#define SYS_ID_ISAR1_EL1 sys_reg(3, 0, 0, 2, 1)
#define SYS_ID_ISAR2_EL1 sys_reg(3, 0, 0, 2, 2)
#define SYS_ID_ISAR3_EL1 sys_reg(3, 0, 0, 2, 3)
#define SYS_ID_ISAR4_EL1 sys_reg(3, 0, 0, 2, 4)
#define SYS_ID_ISAR5_EL1 sys_reg(3, 0, 0, 2, 5)
#define SYS_ID_MMFR4_EL1 sys_reg(3, 0, 0, 2, 6)
#define SYS_ID_ISAR6_EL1 sys_reg(3, 0, 0, 2, 7)
#define SYS_MVFR0_EL1 sys_reg(3, 0, 0, 3, 0)
#define SYS_MVFR1_EL1 sys_reg(3, 0, 0, 3, 1)
#define SYS_MVFR2_EL1 sys_reg(3, 0, 0, 3, 2)
#define SYS_ID_PFR2_EL1 sys_reg(3, 0, 0, 3, 4)
#define SYS_ID_DFR1_EL1 sys_reg(3, 0, 0, 3, 5)
#define SYS_ID_MMFR5_EL1 sys_reg(3, 0, 0, 3, 6)
#define SYS_ID_AA64PFR0_EL1 sys_reg(3, 0, 0, 4, 0)
#define SYS_ID_AA64PFR1_EL1 sys_reg(3, 0, 0, 4, 1)
#define SYS_ID_AA64ZFR0_EL1 sys_reg(3, 0, 0, 4, 4)
#define SYS_ID_AA64DFR0_EL1 sys_reg(3, 0, 0, 5, 0)
#define SYS_ID_AA64DFR1_EL1 sys_reg(3, 0, 0, 5, 1)
#define SYS_ID_AA64ISAR0_EL1 sys_reg(3, 0, 0, 6, 0)
#define SYS_ID_AA64ISAR1_EL1 sys_reg(3, 0, 0, 6, 1)
#define SYS_ID_AA64ISAR2_EL1 sys_reg(3, 0, 0, 6, 2)
#define SYS_ID_AA64MMFR0_EL1 sys_reg(3, 0, 0, 7, 0)
#define SYS_ID_AA64MMFR1_EL1 sys_reg(3, 0, 0, 7, 1)
#define SYS_ID_AA64MMFR2_EL1 sys_reg(3, 0, 0, 7, 2)
#define SYS_ZCR_EL1 sys_reg(3, 0, 1, 2, 0)
#define SYS_GMID_EL1 sys_reg(3, 1, 0, 0, 4)
#define SYS_CTR_EL0 sys_reg(3, 3, 0, 0, 1)
#define SYS_DCZID_EL0 sys_reg(3, 3, 0, 0, 7)
#define SYS_CNTFRQ_EL0 sys_reg(3, 3, 14, 0, 0)
static_assert(SYS_ID_AA64PFR0_EL1 == 0x180400);

#define sys_reg_Op0(id) (((id) >> 19) & 0x3)
#define sys_reg_Op1(id) (((id) >> 16) & 0x7)
#define sys_reg_CRn(id) (((id) >> 12) & 0xf)
#define sys_reg_CRm(id) (((id) >> 8) & 0xf)
#define sys_reg_Op2(id) (((id) >> 5) & 0x7)

/* Safe-value rules of a field. */
enum ftr_type {
	FTR_EXACT = 0,
	FTR_LOWER_SAFE = 1,
	FTR_HIGHER_SAFE = 2,
	FTR_HIGHER_OR_ZERO_SAFE = 3,
};

struct ftr_field_desc {
	bool sign;
	bool visible;
	bool strict;
	enum ftr_type type;
	u8 shift;
	u8 width;
	s64 safe_val;
};

struct idreg_override {
	u64 val;
	u64 mask;
};

struct ftr_reg_desc {
	const char *name;
	u64 strict_mask;
	u64 user_mask;
	u64 sys_val;
	u64 user_val;
	struct idreg_override *override;
	const struct ftr_field_desc *ftr_bits;
};

/* One CPU's identification registers. */
struct cpu_id_record {
	u64 reg_ctr;
	u64 reg_cntfrq;
	u64 reg_dczid;
	u64 reg_midr;
	u64 reg_revidr;
	u64 reg_gmid;
	u64 reg_id_aa64dfr0;
	u64 reg_id_aa64dfr1;
	u64 reg_id_aa64isar0;
	u64 reg_id_aa64isar1;
	u64 reg_id_aa64isar2;
	u64 reg_id_aa64mmfr0;
	u64 reg_id_aa64mmfr1;
	u64 reg_id_aa64mmfr2;
	u64 reg_id_aa64pfr0;
	u64 reg_id_aa64pfr1;
	u64 reg_id_aa64zfr0;
	struct {
		u32 reg_id_dfr0, reg_id_dfr1;
		u32 reg_id_isar0, reg_id_isar1, reg_id_isar2, reg_id_isar3, reg_id_isar4, reg_id_isar5;
		u32 reg_id_isar6;
		u32 reg_id_mmfr0, reg_id_mmfr1, reg_id_mmfr2, reg_id_mmfr3, reg_id_mmfr4, reg_id_mmfr5;
		u32 reg_id_pfr0, reg_id_pfr1, reg_id_pfr2;
		u32 reg_mvfr0, reg_mvfr1, reg_mvfr2;
	} aarch32;
	u64 reg_zcr;
};

/* Capability types: scope bits, late-CPU permissions, conflict policy. */
#define ARM64_CPUCAP_SCOPE_LOCAL_CPU (1U << 0)
#define ARM64_CPUCAP_SCOPE_SYSTEM (1U << 1)
#define ARM64_CPUCAP_SCOPE_BOOT_CPU (1U << 2)
#define ARM64_CPUCAP_SCOPE_MASK 7U
#define ARM64_CPUCAP_PERMITTED_FOR_LATE_CPU (1U << 4)
#define ARM64_CPUCAP_OPTIONAL_FOR_LATE_CPU (1U << 5)
#define ARM64_CPUCAP_PANIC_ON_CONFLICT (1U << 6)
#define ARM64_CPUCAP_SYSTEM_FEATURE 0x12
#define ARM64_CPUCAP_BOOT_CPU_FEATURE 0x14
#define ARM64_CPUCAP_LOCAL_CPU_ERRATUM 0x21
#define ARM64_CPUCAP_WEAK_LOCAL_CPU_FEATURE 0x31
#define ARM64_CPUCAP_STRICT_BOOT_CPU_FEATURE 0x44
#define SCOPE_SYSTEM ARM64_CPUCAP_SCOPE_SYSTEM
#define SCOPE_LOCAL_CPU ARM64_CPUCAP_SCOPE_LOCAL_CPU
#define SCOPE_BOOT_CPU ARM64_CPUCAP_SCOPE_BOOT_CPU
#define SCOPE_ALL ARM64_CPUCAP_SCOPE_MASK

/* Hardware-capability kinds of the ELF tables. */
#define CAP_HWCAP 1
#define CAP_COMPAT_HWCAP 2
#define CAP_COMPAT_HWCAP2 3

struct midr_range {
	u32 model;
	u32 rv_min;
	u32 rv_max;
};

struct arm64_midr_revidr {
	u32 midr_rv;
	u32 revidr_mask;
};

struct cpu_capability {
	const char *desc;
	u16 capability;
	u16 type;
	bool (*matches)(const struct cpu_capability *cap, int scope);
	void (*cpu_enable)(const struct cpu_capability *cap);
	union {
		struct {
			struct midr_range midr_range;
			const struct arm64_midr_revidr *fixed_revs;
		};
		const struct midr_range *midr_range_list;
		struct {
			u32 sys_reg;
			u8 field_pos;
			u8 min_field_value;
			u8 hwcap_type;
			bool sign;
			unsigned long hwcap;
		};
	};
	const struct cpu_capability *match_list;
};

static inline int cpucap_default_scope(const struct cpu_capability *cap)
{
	return cap->type & ARM64_CPUCAP_SCOPE_MASK;
}

/* Field extraction. */
static inline s64 cpuid_feature_extract_signed_field_width(u64 features, int field, int width)
{
	return (s64)(features << (64 - width - field)) >> (64 - width);
}
static inline u64 cpuid_feature_extract_unsigned_field_width(u64 features, int field, int width)
{
	return (features << (64 - width - field)) >> (64 - width);
}
static inline s64 cpuid_feature_extract_signed_field(u64 features, int field)
{
	return cpuid_feature_extract_signed_field_width(features, field, 4);
}
static inline u64 cpuid_feature_extract_unsigned_field(u64 features, int field)
{
	return cpuid_feature_extract_unsigned_field_width(features, field, 4);
}
static inline s64 cpuid_feature_extract_field(u64 features, int field, bool sign)
{
	return sign ? cpuid_feature_extract_signed_field(features, field)
		    : (s64)cpuid_feature_extract_unsigned_field(features, field);
}

/* Fields the record readers and the merge test. */
static inline bool id_aa64pfr0_32bit_el0(u64 pfr0)
{
	return cpuid_feature_extract_unsigned_field(pfr0, 0) == 2;
}
static inline bool id_aa64pfr0_sve(u64 pfr0)
{
	return cpuid_feature_extract_unsigned_field(pfr0, 32) != 0;
}
static inline bool id_aa64pfr1_mte(u64 pfr1)
{
	return cpuid_feature_extract_unsigned_field(pfr1, 8) >= 2;
}

__BEGIN_DECLS
extern unsigned long cpu_hwcaps[];
extern struct static_key_false cpu_hwcap_keys[ARM64_NCAPS];
extern struct static_key_false arm64_const_caps_ready;
extern unsigned long boot_capabilities[];
extern const struct cpu_capability *cpu_hwcaps_ptrs[ARM64_NCAPS];
extern struct cpu_id_record boot_cpu_data;
extern unsigned long elf_hwcap;
extern u32 compat_elf_hwcap, compat_elf_hwcap2;
extern struct idreg_override id_aa64mmfr1_override, id_aa64pfr1_override, id_aa64isar1_override;
extern bool allow_mismatched_32bit_el0;
extern unsigned long __icache_flags;

void cpuinfo_store_boot_cpu(void);
/* This CPU's CTR_EL0 as it is recorded: IDC shown as set when no cache
 * level needs cleaning for instruction/data coherence. */
u64 read_cpuid_effective_cachetype(void);
void cpuinfo_store_cpu(void);
void init_cpu_features(struct cpu_id_record *info);
/* The register half of init_cpu_features: the table check and every
 * sanitised register from the boot CPU's record (cpufeature_regs.cpp). */
void init_cpu_ftr_regs(struct cpu_id_record *info);
/* The value user mode reads of a register of the table; false for a
 * register the table does not have. */
bool arm64_ftr_reg_user_value(u32 sys_id, u64 *val);
void update_cpu_features(int cpu, struct cpu_id_record *info, struct cpu_id_record *boot);
u64 read_sanitised_ftr_reg(u32 id);
struct ftr_reg_desc *get_arm64_ftr_reg(u32 sys_id);
void update_cpu_capabilities(u16 scope_mask);
void enable_cpu_capabilities(u16 scope_mask);
void setup_cpu_features(void);
void check_local_cpu_capabilities(void);
bool this_cpu_has_cap(unsigned int cap);
void init_feature_override(void);
int do_emulate_mrs(struct pt_regs *regs, u32 sys_reg, u32 rt);
void cpu_set_feature(unsigned int num);
bool cpu_have_feature(unsigned int num);
unsigned long cpu_get_elf_hwcap(void);
unsigned long cpu_get_elf_hwcap2(void);
bool system_supports_bti(void);
const struct cpumask *system_32bit_el0_cpumask(void);
bool alternative_is_applied(u16 cpufeature);
bool kaslr_requires_kpti(void);
/* The ELF hardware-capability tables and words (cpuinfo.cpp). */
extern const struct cpu_capability arm64_elf_hwcaps[];
extern const struct cpu_capability compat_elf_hwcaps[];
void setup_elf_hwcaps(const struct cpu_capability *hwcaps);
void elf_hwcap_fixup(void);
bool verify_local_elf_hwcaps(void);
bool verify_local_compat_elf_hwcaps(void);
/* /proc/cpuinfo's text: one record for all online CPUs. */
struct seq_file;
struct seq_operations;
int c_show(struct seq_file *m, void *v);
extern const struct seq_operations cpuinfo_op;
/* The per-CPU identification records, by CPU number. */
struct cpu_id_record *cpu_id_record_of(unsigned int cpu);
__END_DECLS

DECLARE_PER_CPU(struct cpu_id_record, cpu_data);

static __always_inline bool system_capabilities_finalized(void)
{
	return static_key_enabled_raw(&arm64_const_caps_ready.key);
}

/* Whether the system has the capability: the bitmap until the set is final,
 * the capability's static key afterwards. */
static __always_inline bool cpus_have_cap(unsigned int num)
{
	if (num >= ARM64_NCAPS)
		return false;
	return test_bit(num, cpu_hwcaps);
}

static __always_inline bool __cpus_have_const_cap(unsigned int num)
{
	if (num >= ARM64_NCAPS)
		return false;
	return static_branch_unlikely(&cpu_hwcap_keys[num]);
}

static __always_inline bool cpus_have_const_cap(unsigned int num)
{
	if (system_capabilities_finalized())
		return __cpus_have_const_cap(num);
	return cpus_have_cap(num);
}

static inline bool system_uses_lse_atomics(void)
{
	return cpus_have_const_cap(ARM64_CAP_LSE_ATOMICS);
}

#endif /* __ASSEMBLER__ */
