/* The identification-register table and the rules that keep one
 * sanitised, system-wide value per register: the boot CPU's registers
 * initialise it (with the command line's overrides, which are dropped when
 * unsafe), each secondary CPU merges into it field by field by the field's
 * safe-value rule, and differences in strict fields are reported and taint
 * the kernel.  Pure functions over register values: the capability code
 * (cpufeature.cpp) reads the hardware, this file only the records. */
#include <asm/cpufeature.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/printk.h>

#undef pr_fmt
#define pr_fmt(fmt) "CPU features: " fmt

bool allow_mismatched_32bit_el0;

/* Overrides from the command line (idreg-override.cpp); ID_AA64MMFR1's is
 * in the hypervisor stub, which reads it before the MMU is on. */
struct idreg_override id_aa64pfr1_override;
struct idreg_override id_aa64isar1_override;

namespace {

struct idreg_override no_override;

#define pr_warn_once(fmt, ...)                          \
	do {                                            \
		static bool __warned;                   \
		if (!__warned) {                        \
			__warned = true;                \
			pr_warn(fmt, ##__VA_ARGS__);    \
		}                                       \
	} while (0)


/* A field descriptor from the table's short form: flags 's' signed,
 * 'v' visible, 'n' not strict. */
constexpr ftr_field_desc F(u8 shift, ftr_type type, const char *flags = "", s64 safe = 0, u8 width = 4)
{
	ftr_field_desc d{ false, false, true, type, shift, width, safe };
	for (const char *p = flags; *p; p++) {
		if (*p == 's')
			d.sign = true;
		else if (*p == 'v')
			d.visible = true;
		else if (*p == 'n')
			d.strict = false;
	}
	return d;
}
constexpr ftr_field_desc END = { false, false, false, FTR_EXACT, 0, 0, 0 };
constexpr auto E = FTR_EXACT;
constexpr auto L = FTR_LOWER_SAFE;
constexpr auto H = FTR_HIGHER_SAFE;
constexpr auto Z = FTR_HIGHER_OR_ZERO_SAFE;

constexpr ftr_field_desc ftr_generic_32bits[] = { F(28, L), F(24, L), F(20, L), F(16, L), F(12, L),
						  F(8, L),  F(4, L),  F(0, L),  END };
constexpr ftr_field_desc ftr_id_pfr0[] = { F(24, L), F(16, L, "n"), F(12, L), F(8, L), F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_id_pfr1[] = { F(28, L), F(24, L), F(20, L), F(16, L), F(12, L),
					   F(8, L),  F(4, L),  F(0, L),	 END };
constexpr ftr_field_desc ftr_id_dfr0[] = { F(24, E, "sn"), F(20, L), F(16, L), F(12, L), F(8, L),
					   F(4, L),	   F(0, L),  END };
constexpr ftr_field_desc ftr_id_mmfr0[] = { F(28, L, "s", 15), F(24, L), F(20, L, "n"), F(16, L), F(12, L),
					    F(8, L, "s", 15),  F(4, L),	 F(0, L),	END };
constexpr ftr_field_desc ftr_id_isar0[] = { F(24, L), F(20, L), F(16, L), F(12, L), F(8, L), F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_id_isar4[] = { F(28, L), F(24, L), F(20, L), F(16, L), F(12, L),
					    F(8, L),  F(4, L),	F(0, L),  END };
constexpr ftr_field_desc ftr_id_isar5[] = { F(24, L), F(16, L), F(12, L), F(8, L), F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_id_mmfr4[] = { F(28, L), F(24, L), F(20, L), F(16, L), F(12, L),
					    F(8, L),  F(4, L),	F(0, H),  END };
constexpr ftr_field_desc ftr_id_isar6[] = { F(24, L), F(20, L), F(16, L), F(12, L), F(8, L), F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_mvfr2[] = { F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_id_pfr2[] = { F(4, L, "n"), F(0, L, "n"), END };
constexpr ftr_field_desc ftr_id_dfr1[] = { F(0, L, "s"), END };
constexpr ftr_field_desc ftr_id_mmfr5[] = { F(0, L), END };
constexpr ftr_field_desc ftr_id_aa64pfr0[] = {
	F(60, L, "n"),	   F(56, L, "n"),     F(48, L, "v"), F(44, L, "n"), F(40, L),
	F(36, L, "n"),	   F(32, L, "v"),     F(28, L),	     F(24, L),	    F(20, L, "sv", 15),
	F(16, L, "sv", 15), F(12, L, "n"),    F(8, L, "n"),  F(4, L, "n", 1), F(0, L, "n", 1),
	END,
};
constexpr ftr_field_desc ftr_id_aa64pfr1[] = { F(16, L), F(12, L), F(8, L, "v"), F(4, L, "vn"), F(0, L, "v"), END };
constexpr ftr_field_desc ftr_id_aa64zfr0[] = { F(56, L, "v"), F(52, L, "v"), F(44, L, "v"), F(40, L, "v"),
					       F(32, L, "v"), F(20, L, "v"), F(16, L, "v"), F(4, L, "v"),
					       F(0, L, "v"),  END };
constexpr ftr_field_desc ftr_id_aa64dfr0[] = { F(36, L, "s"), F(32, L, "n"), F(28, L), F(20, L),
					       F(12, L),      F(8, E, "sn"), F(0, E, "", 6), END };
constexpr ftr_field_desc ftr_raz[] = { END };
constexpr ftr_field_desc ftr_id_aa64isar0[] = { F(60, L, "v"), F(56, L),      F(52, L, "v"), F(48, L, "v"),
						F(44, L, "v"), F(40, L, "v"), F(36, L, "v"), F(32, L, "v"),
						F(28, L, "v"), F(20, L, "v"), F(16, L, "v"), F(12, L, "v"),
						F(8, L, "v"),  F(4, L, "v"),  END };
constexpr ftr_field_desc ftr_id_aa64isar1[] = { F(52, L, "v"), F(48, L, "v"), F(44, L, "v"), F(40, L),
						F(36, L, "v"), F(32, L, "v"), F(28, L, "v"), F(24, L, "v"),
						F(20, L, "v"), F(16, L, "v"), F(12, L, "v"), F(8, E, "v"),
						F(4, E, "v"),  F(0, L, "v"),  END };
constexpr ftr_field_desc ftr_id_aa64isar2[] = { F(28, H), F(4, L, "vn"), END };
constexpr ftr_field_desc ftr_id_aa64mmfr0[] = {
	F(60, L, "v"),	  F(56, L),	    F(44, L),	      F(40, E, "n", 1), F(36, E, "n", 1),
	F(32, E, "n", 1), F(28, L, "sn", 15), F(24, L, "sn", 15), F(20, L, "n"),  F(16, L),
	F(12, L, "n"),	  F(8, L),	    F(4, L),	      F(0, L, "n"),	END,
};
constexpr ftr_field_desc ftr_id_aa64mmfr1[] = { F(44, L, "v"), F(36, L), F(32, L), F(28, L), F(24, H), F(20, L),
						F(16, L),      F(12, L), F(8, L),  F(4, L),  F(0, L),  END };
constexpr ftr_field_desc ftr_id_aa64mmfr2[] = { F(60, L, "n"), F(56, L), F(52, L), F(48, L), F(40, L),
						F(36, L),      F(32, L, "v"), F(28, L), F(24, L), F(20, L),
						F(16, L),      F(12, L, "n"), F(8, L), F(4, L), F(0, L), END };
constexpr ftr_field_desc ftr_zcr[] = { F(0, L, "n", 0, 9), END };
constexpr ftr_field_desc ftr_gmid[] = { F(0, L), END };
constexpr ftr_field_desc ftr_ctr[] = { F(31, E, "v", 1, 1), F(29, L, "v", 1, 1), F(28, L, "v", 1, 1), F(24, Z, "v"),
				       F(20, Z, "v"),	    F(16, L, "v", 1),	 F(14, E, "vn", 2, 2), F(0, L, "v"),
				       END };
constexpr ftr_field_desc ftr_dczid[] = { F(4, E, "v", 1, 1), F(0, L, "v"), END };
constexpr ftr_field_desc ftr_cntfrq[] = { F(0, E, "", 0, 32), END };

#define REG(id, var, bits, ovr) ftr_reg_desc var = { #id, 0, 0, 0, 0, ovr, bits }
REG(SYS_ID_PFR0_EL1, r_id_pfr0, ftr_id_pfr0, &no_override);
REG(SYS_ID_PFR1_EL1, r_id_pfr1, ftr_id_pfr1, &no_override);
REG(SYS_ID_DFR0_EL1, r_id_dfr0, ftr_id_dfr0, &no_override);
REG(SYS_ID_MMFR0_EL1, r_id_mmfr0, ftr_id_mmfr0, &no_override);
REG(SYS_ID_MMFR1_EL1, r_id_mmfr1, ftr_generic_32bits, &no_override);
REG(SYS_ID_MMFR2_EL1, r_id_mmfr2, ftr_generic_32bits, &no_override);
REG(SYS_ID_MMFR3_EL1, r_id_mmfr3, ftr_generic_32bits, &no_override);
REG(SYS_ID_ISAR0_EL1, r_id_isar0, ftr_id_isar0, &no_override);
REG(SYS_ID_ISAR1_EL1, r_id_isar1, ftr_generic_32bits, &no_override);
REG(SYS_ID_ISAR2_EL1, r_id_isar2, ftr_generic_32bits, &no_override);
REG(SYS_ID_ISAR3_EL1, r_id_isar3, ftr_generic_32bits, &no_override);
REG(SYS_ID_ISAR4_EL1, r_id_isar4, ftr_id_isar4, &no_override);
REG(SYS_ID_ISAR5_EL1, r_id_isar5, ftr_id_isar5, &no_override);
REG(SYS_ID_MMFR4_EL1, r_id_mmfr4, ftr_id_mmfr4, &no_override);
REG(SYS_ID_ISAR6_EL1, r_id_isar6, ftr_id_isar6, &no_override);
REG(SYS_MVFR0_EL1, r_mvfr0, ftr_generic_32bits, &no_override);
REG(SYS_MVFR1_EL1, r_mvfr1, ftr_generic_32bits, &no_override);
REG(SYS_MVFR2_EL1, r_mvfr2, ftr_mvfr2, &no_override);
REG(SYS_ID_PFR2_EL1, r_id_pfr2, ftr_id_pfr2, &no_override);
REG(SYS_ID_DFR1_EL1, r_id_dfr1, ftr_id_dfr1, &no_override);
REG(SYS_ID_MMFR5_EL1, r_id_mmfr5, ftr_id_mmfr5, &no_override);
REG(SYS_ID_AA64PFR0_EL1, r_id_aa64pfr0, ftr_id_aa64pfr0, &no_override);
REG(SYS_ID_AA64PFR1_EL1, r_id_aa64pfr1, ftr_id_aa64pfr1, &id_aa64pfr1_override);
REG(SYS_ID_AA64ZFR0_EL1, r_id_aa64zfr0, ftr_id_aa64zfr0, &no_override);
REG(SYS_ID_AA64DFR0_EL1, r_id_aa64dfr0, ftr_id_aa64dfr0, &no_override);
REG(SYS_ID_AA64DFR1_EL1, r_id_aa64dfr1, ftr_raz, &no_override);
REG(SYS_ID_AA64ISAR0_EL1, r_id_aa64isar0, ftr_id_aa64isar0, &no_override);
REG(SYS_ID_AA64ISAR1_EL1, r_id_aa64isar1, ftr_id_aa64isar1, &id_aa64isar1_override);
REG(SYS_ID_AA64ISAR2_EL1, r_id_aa64isar2, ftr_id_aa64isar2, &no_override);
REG(SYS_ID_AA64MMFR0_EL1, r_id_aa64mmfr0, ftr_id_aa64mmfr0, &no_override);
REG(SYS_ID_AA64MMFR1_EL1, r_id_aa64mmfr1, ftr_id_aa64mmfr1, &id_aa64mmfr1_override);
REG(SYS_ID_AA64MMFR2_EL1, r_id_aa64mmfr2, ftr_id_aa64mmfr2, &no_override);
REG(SYS_ZCR_EL1, r_zcr, ftr_zcr, &no_override);
REG(SYS_GMID_EL1, r_gmid, ftr_gmid, &no_override);
REG(SYS_CTR_EL0, r_ctr, ftr_ctr, &no_override);
REG(SYS_DCZID_EL0, r_dczid, ftr_dczid, &no_override);
REG(SYS_CNTFRQ_EL0, r_cntfrq, ftr_cntfrq, &no_override);
#undef REG

struct ftr_reg_entry {
	u32 sys_id;
	ftr_reg_desc *reg;
};

/* Sorted by encoding: looked up by bisection. */
const ftr_reg_entry arm64_ftr_regs[] = {
	{ SYS_ID_PFR0_EL1, &r_id_pfr0 },	   { SYS_ID_PFR1_EL1, &r_id_pfr1 },
	{ SYS_ID_DFR0_EL1, &r_id_dfr0 },	   { SYS_ID_MMFR0_EL1, &r_id_mmfr0 },
	{ SYS_ID_MMFR1_EL1, &r_id_mmfr1 },	   { SYS_ID_MMFR2_EL1, &r_id_mmfr2 },
	{ SYS_ID_MMFR3_EL1, &r_id_mmfr3 },	   { SYS_ID_ISAR0_EL1, &r_id_isar0 },
	{ SYS_ID_ISAR1_EL1, &r_id_isar1 },	   { SYS_ID_ISAR2_EL1, &r_id_isar2 },
	{ SYS_ID_ISAR3_EL1, &r_id_isar3 },	   { SYS_ID_ISAR4_EL1, &r_id_isar4 },
	{ SYS_ID_ISAR5_EL1, &r_id_isar5 },	   { SYS_ID_MMFR4_EL1, &r_id_mmfr4 },
	{ SYS_ID_ISAR6_EL1, &r_id_isar6 },	   { SYS_MVFR0_EL1, &r_mvfr0 },
	{ SYS_MVFR1_EL1, &r_mvfr1 },		   { SYS_MVFR2_EL1, &r_mvfr2 },
	{ SYS_ID_PFR2_EL1, &r_id_pfr2 },	   { SYS_ID_DFR1_EL1, &r_id_dfr1 },
	{ SYS_ID_MMFR5_EL1, &r_id_mmfr5 },	   { SYS_ID_AA64PFR0_EL1, &r_id_aa64pfr0 },
	{ SYS_ID_AA64PFR1_EL1, &r_id_aa64pfr1 },   { SYS_ID_AA64ZFR0_EL1, &r_id_aa64zfr0 },
	{ SYS_ID_AA64DFR0_EL1, &r_id_aa64dfr0 },   { SYS_ID_AA64DFR1_EL1, &r_id_aa64dfr1 },
	{ SYS_ID_AA64ISAR0_EL1, &r_id_aa64isar0 }, { SYS_ID_AA64ISAR1_EL1, &r_id_aa64isar1 },
	{ SYS_ID_AA64ISAR2_EL1, &r_id_aa64isar2 }, { SYS_ID_AA64MMFR0_EL1, &r_id_aa64mmfr0 },
	{ SYS_ID_AA64MMFR1_EL1, &r_id_aa64mmfr1 }, { SYS_ID_AA64MMFR2_EL1, &r_id_aa64mmfr2 },
	{ SYS_ZCR_EL1, &r_zcr },		   { SYS_GMID_EL1, &r_gmid },
	{ SYS_CTR_EL0, &r_ctr },		   { SYS_DCZID_EL0, &r_dczid },
	{ SYS_CNTFRQ_EL0, &r_cntfrq },
};
constexpr size_t NR_FTR_REGS = sizeof(arm64_ftr_regs) / sizeof(arm64_ftr_regs[0]);
static_assert(NR_FTR_REGS == 37);

constexpr u64 ftr_mask(const ftr_field_desc *f)
{
	u64 m = f->width == 64 ? ~0ULL : ((1ULL << f->width) - 1);
	return m << f->shift;
}

s64 arm64_ftr_value(const ftr_field_desc *f, u64 val)
{
	return f->sign ? cpuid_feature_extract_signed_field_width(val, f->shift, f->width)
		       : (s64)cpuid_feature_extract_unsigned_field_width(val, f->shift, f->width);
}

u64 arm64_ftr_set_value(const ftr_field_desc *f, u64 reg, s64 val)
{
	u64 mask = ftr_mask(f);
	return (reg & ~mask) | (((u64)val << f->shift) & mask);
}

s64 arm64_ftr_safe_value(const ftr_field_desc *f, s64 newv, s64 cur)
{
	switch (f->type) {
	case FTR_EXACT:
		return f->safe_val;
	case FTR_LOWER_SAFE:
		return newv < cur ? newv : cur;
	case FTR_HIGHER_OR_ZERO_SAFE:
		if (!cur || !newv)
			return 0;
		[[fallthrough]];
	case FTR_HIGHER_SAFE:
		return newv > cur ? newv : cur;
	}
	BUG();
}

int search_cmp_ftr_reg(const void *id, const void *regp)
{
	u32 a = (u32)(unsigned long)id, b = static_cast<const ftr_reg_entry *>(regp)->sys_id;
	return a < b ? -1 : a > b ? 1 : 0;
}

ftr_reg_desc *get_arm64_ftr_reg_nowarn(u32 sys_id)
{
	size_t lo = 0, hi = NR_FTR_REGS;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		int c = search_cmp_ftr_reg((const void *)(unsigned long)sys_id, &arm64_ftr_regs[mid]);
		if (c == 0)
			return arm64_ftr_regs[mid].reg;
		if (c < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

void init_cpu_ftr_reg(u32 sys_reg, u64 newv)
{
	u64 val = 0, strict_mask = ~0ULL, user_mask = 0, valid_mask = 0;
	ftr_reg_desc *reg = get_arm64_ftr_reg(sys_reg);
	if (!reg)
		return;
	for (const ftr_field_desc *f = reg->ftr_bits; f->width; f++) {
		u64 ftr_mask_v = ftr_mask(f);
		s64 ftr_new = arm64_ftr_value(f, newv);
		s64 ftr_ovr = arm64_ftr_value(f, reg->override->val);
		if ((ftr_mask_v & reg->override->mask) == ftr_mask_v) {
			s64 tmp = arm64_ftr_safe_value(f, ftr_ovr, ftr_new);
			const char *str = nullptr;
			if (ftr_ovr != tmp) {
				/* Unsafe: drop the override and keep the CPU's value. */
				reg->override->mask &= ~ftr_mask_v;
				reg->override->val &= ~ftr_mask_v;
				tmp = ftr_ovr;
				str = "ignoring override";
			} else if (ftr_new != tmp) {
				ftr_new = tmp;
				str = "forced";
			} else {
				str = "already set";
			}
			pr_warn("%s[%d:%d]: %s to %llx\n", reg->name, f->shift + f->width - 1, f->shift, str,
				(unsigned long long)(tmp & (s64)(ftr_mask_v >> f->shift)));
		} else if ((ftr_mask_v & reg->override->val) == ftr_mask_v) {
			reg->override->val &= ~ftr_mask_v;
			pr_warn("%s[%d:%d]: impossible override, ignored\n", reg->name, f->shift + f->width - 1,
				f->shift);
		}
		val = arm64_ftr_set_value(f, val, ftr_new);
		valid_mask |= ftr_mask_v;
		if (!f->strict)
			strict_mask &= ~ftr_mask_v;
		if (f->visible)
			user_mask |= ftr_mask_v;
		else
			reg->user_val = arm64_ftr_set_value(f, reg->user_val, f->safe_val);
	}
	val &= valid_mask;
	reg->sys_val = val;
	reg->strict_mask = strict_mask;
	reg->user_mask = user_mask;
}

void sort_ftr_regs(void)
{
	for (size_t i = 0; i < NR_FTR_REGS; i++) {
		const ftr_reg_desc *reg = arm64_ftr_regs[i].reg;
		unsigned int j = 0;
		for (const ftr_field_desc *f = reg->ftr_bits; f->width; f++, j++) {
			unsigned int width = f->width, shift = f->shift;
			unsigned int prev_shift = 0;
			if (shift + width > 64)
				WARN(1, "%s has invalid feature at shift %d\n", reg->name, shift);
			if (j > 0) {
				prev_shift = (f - 1)->shift;
				if (shift + width > prev_shift)
					WARN(1, "%s has feature overlap at shift %d\n", reg->name, shift);
			}
		}
		if (i > 0)
			BUG_ON(arm64_ftr_regs[i].sys_id < arm64_ftr_regs[i - 1].sys_id);
	}
}

void init_32bit_cpu_features(const decltype(cpu_id_record::aarch32) &info)
{
	init_cpu_ftr_reg(SYS_ID_DFR0_EL1, info.reg_id_dfr0);
	init_cpu_ftr_reg(SYS_ID_DFR1_EL1, info.reg_id_dfr1);
	init_cpu_ftr_reg(SYS_ID_ISAR0_EL1, info.reg_id_isar0);
	init_cpu_ftr_reg(SYS_ID_ISAR1_EL1, info.reg_id_isar1);
	init_cpu_ftr_reg(SYS_ID_ISAR2_EL1, info.reg_id_isar2);
	init_cpu_ftr_reg(SYS_ID_ISAR3_EL1, info.reg_id_isar3);
	init_cpu_ftr_reg(SYS_ID_ISAR4_EL1, info.reg_id_isar4);
	init_cpu_ftr_reg(SYS_ID_ISAR5_EL1, info.reg_id_isar5);
	init_cpu_ftr_reg(SYS_ID_ISAR6_EL1, info.reg_id_isar6);
	init_cpu_ftr_reg(SYS_ID_MMFR0_EL1, info.reg_id_mmfr0);
	init_cpu_ftr_reg(SYS_ID_MMFR1_EL1, info.reg_id_mmfr1);
	init_cpu_ftr_reg(SYS_ID_MMFR2_EL1, info.reg_id_mmfr2);
	init_cpu_ftr_reg(SYS_ID_MMFR3_EL1, info.reg_id_mmfr3);
	init_cpu_ftr_reg(SYS_ID_MMFR4_EL1, info.reg_id_mmfr4);
	init_cpu_ftr_reg(SYS_ID_MMFR5_EL1, info.reg_id_mmfr5);
	init_cpu_ftr_reg(SYS_ID_PFR0_EL1, info.reg_id_pfr0);
	init_cpu_ftr_reg(SYS_ID_PFR1_EL1, info.reg_id_pfr1);
	init_cpu_ftr_reg(SYS_ID_PFR2_EL1, info.reg_id_pfr2);
	init_cpu_ftr_reg(SYS_MVFR0_EL1, info.reg_mvfr0);
	init_cpu_ftr_reg(SYS_MVFR1_EL1, info.reg_mvfr1);
	init_cpu_ftr_reg(SYS_MVFR2_EL1, info.reg_mvfr2);
}

void update_cpu_ftr_reg(ftr_reg_desc *reg, u64 newv)
{
	for (const ftr_field_desc *f = reg->ftr_bits; f->width; f++) {
		s64 ftr_cur = arm64_ftr_value(f, reg->sys_val);
		s64 ftr_new = arm64_ftr_value(f, newv);
		if (ftr_cur == ftr_new)
			continue;
		s64 ftr_safe = arm64_ftr_safe_value(f, ftr_new, ftr_cur);
		reg->sys_val = arm64_ftr_set_value(f, reg->sys_val, ftr_safe);
	}
}

int check_update_ftr_reg(u32 sys_id, int cpu, u64 val, u64 boot)
{
	ftr_reg_desc *regp = get_arm64_ftr_reg(sys_id);
	if (!regp)
		return 0;
	update_cpu_ftr_reg(regp, val);
	if ((boot & regp->strict_mask) == (val & regp->strict_mask))
		return 0;
	pr_warn("SANITY CHECK: Unexpected variation in %s. Boot CPU: %#016llx, CPU%d: %#016llx\n", regp->name,
		(unsigned long long)boot, cpu, (unsigned long long)val);
	return 1;
}

void relax_cpu_ftr_reg(u32 sys_id, int field)
{
	ftr_reg_desc *regp = get_arm64_ftr_reg(sys_id);
	if (!regp)
		return;
	for (const ftr_field_desc *f = regp->ftr_bits; f->width; f++) {
		if (f->shift == field) {
			regp->strict_mask &= ~ftr_mask(f);
			return;
		}
	}
	WARN_ON(1);
}

int update_32bit_cpu_features(int cpu, decltype(cpu_id_record::aarch32) &info,
			      decltype(cpu_id_record::aarch32) &boot)
{
	int taint = 0;
	u64 pfr0 = read_sanitised_ftr_reg(SYS_ID_AA64PFR0_EL1);
	/* Without AArch32 at EL1 the fields about EL1 need not agree. */
	if (cpuid_feature_extract_unsigned_field(pfr0, 4) != 2) {
		relax_cpu_ftr_reg(SYS_ID_ISAR4_EL1, 12);
		relax_cpu_ftr_reg(SYS_ID_PFR1_EL1, 24);
		relax_cpu_ftr_reg(SYS_ID_PFR1_EL1, 20);
		relax_cpu_ftr_reg(SYS_ID_PFR1_EL1, 12);
		relax_cpu_ftr_reg(SYS_ID_PFR1_EL1, 4);
		relax_cpu_ftr_reg(SYS_ID_PFR1_EL1, 0);
	}
#define CHK(id, f) taint |= check_update_ftr_reg(id, cpu, info.f, boot.f)
	CHK(SYS_ID_DFR0_EL1, reg_id_dfr0);
	CHK(SYS_ID_DFR1_EL1, reg_id_dfr1);
	CHK(SYS_ID_ISAR0_EL1, reg_id_isar0);
	CHK(SYS_ID_ISAR1_EL1, reg_id_isar1);
	CHK(SYS_ID_ISAR2_EL1, reg_id_isar2);
	CHK(SYS_ID_ISAR3_EL1, reg_id_isar3);
	CHK(SYS_ID_ISAR4_EL1, reg_id_isar4);
	CHK(SYS_ID_ISAR5_EL1, reg_id_isar5);
	CHK(SYS_ID_ISAR6_EL1, reg_id_isar6);
	CHK(SYS_ID_MMFR0_EL1, reg_id_mmfr0);
	CHK(SYS_ID_MMFR1_EL1, reg_id_mmfr1);
	CHK(SYS_ID_MMFR2_EL1, reg_id_mmfr2);
	CHK(SYS_ID_MMFR3_EL1, reg_id_mmfr3);
	CHK(SYS_ID_MMFR4_EL1, reg_id_mmfr4);
	CHK(SYS_ID_MMFR5_EL1, reg_id_mmfr5);
	CHK(SYS_ID_PFR0_EL1, reg_id_pfr0);
	CHK(SYS_ID_PFR1_EL1, reg_id_pfr1);
	CHK(SYS_ID_PFR2_EL1, reg_id_pfr2);
	CHK(SYS_MVFR0_EL1, reg_mvfr0);
	CHK(SYS_MVFR1_EL1, reg_mvfr1);
	CHK(SYS_MVFR2_EL1, reg_mvfr2);
#undef CHK
	return taint;
}

bool boot_cpu_32bit_regs_overridden;

} // namespace

struct ftr_reg_desc *get_arm64_ftr_reg(u32 sys_id)
{
	ftr_reg_desc *reg = get_arm64_ftr_reg_nowarn(sys_id);
	WARN_ON(!reg);
	return reg;
}

u64 read_sanitised_ftr_reg(u32 id)
{
	ftr_reg_desc *regp = get_arm64_ftr_reg(id);
	return regp ? regp->sys_val : 0;
}

/* The boot CPU's registers, in the order the sanitised view is built. */
void init_cpu_ftr_regs(struct cpu_id_record *info)
{
	sort_ftr_regs();
	init_cpu_ftr_reg(SYS_CTR_EL0, info->reg_ctr);
	init_cpu_ftr_reg(SYS_DCZID_EL0, info->reg_dczid);
	init_cpu_ftr_reg(SYS_CNTFRQ_EL0, info->reg_cntfrq);
	init_cpu_ftr_reg(SYS_ID_AA64DFR0_EL1, info->reg_id_aa64dfr0);
	init_cpu_ftr_reg(SYS_ID_AA64DFR1_EL1, info->reg_id_aa64dfr1);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR0_EL1, info->reg_id_aa64isar0);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR1_EL1, info->reg_id_aa64isar1);
	init_cpu_ftr_reg(SYS_ID_AA64ISAR2_EL1, info->reg_id_aa64isar2);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR0_EL1, info->reg_id_aa64mmfr0);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR1_EL1, info->reg_id_aa64mmfr1);
	init_cpu_ftr_reg(SYS_ID_AA64MMFR2_EL1, info->reg_id_aa64mmfr2);
	init_cpu_ftr_reg(SYS_ID_AA64PFR0_EL1, info->reg_id_aa64pfr0);
	init_cpu_ftr_reg(SYS_ID_AA64PFR1_EL1, info->reg_id_aa64pfr1);
	init_cpu_ftr_reg(SYS_ID_AA64ZFR0_EL1, info->reg_id_aa64zfr0);
	if (id_aa64pfr0_32bit_el0(info->reg_id_aa64pfr0))
		init_32bit_cpu_features(info->aarch32);
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		init_cpu_ftr_reg(SYS_ZCR_EL1, info->reg_zcr);
	if (id_aa64pfr1_mte(info->reg_id_aa64pfr1))
		init_cpu_ftr_reg(SYS_GMID_EL1, info->reg_gmid);
}

void update_cpu_features(int cpu, struct cpu_id_record *info, struct cpu_id_record *boot)
{
	int taint = 0;
#define CHK(id, f) taint |= check_update_ftr_reg(id, cpu, info->f, boot->f)
	CHK(SYS_CTR_EL0, reg_ctr);
	CHK(SYS_DCZID_EL0, reg_dczid);
	CHK(SYS_CNTFRQ_EL0, reg_cntfrq);
	CHK(SYS_ID_AA64DFR0_EL1, reg_id_aa64dfr0);
	CHK(SYS_ID_AA64DFR1_EL1, reg_id_aa64dfr1);
	CHK(SYS_ID_AA64ISAR0_EL1, reg_id_aa64isar0);
	CHK(SYS_ID_AA64ISAR1_EL1, reg_id_aa64isar1);
	CHK(SYS_ID_AA64ISAR2_EL1, reg_id_aa64isar2);
	CHK(SYS_ID_AA64MMFR0_EL1, reg_id_aa64mmfr0);
	CHK(SYS_ID_AA64MMFR1_EL1, reg_id_aa64mmfr1);
	CHK(SYS_ID_AA64MMFR2_EL1, reg_id_aa64mmfr2);
	CHK(SYS_ID_AA64PFR0_EL1, reg_id_aa64pfr0);
	CHK(SYS_ID_AA64PFR1_EL1, reg_id_aa64pfr1);
	CHK(SYS_ID_AA64ZFR0_EL1, reg_id_aa64zfr0);
	if (id_aa64pfr0_sve(info->reg_id_aa64pfr0))
		CHK(SYS_ZCR_EL1, reg_zcr);
	if (id_aa64pfr1_mte(info->reg_id_aa64pfr1))
		CHK(SYS_GMID_EL1, reg_gmid);
#undef CHK
	if (id_aa64pfr0_32bit_el0(info->reg_id_aa64pfr0)) {
		if (allow_mismatched_32bit_el0 && !id_aa64pfr0_32bit_el0(boot->reg_id_aa64pfr0) &&
		    !boot_cpu_32bit_regs_overridden) {
			boot->aarch32 = info->aarch32;
			init_32bit_cpu_features(boot->aarch32);
			boot_cpu_32bit_regs_overridden = true;
		}
		taint |= update_32bit_cpu_features(cpu, info->aarch32, boot->aarch32);
	}
	if (taint) {
		pr_warn_once("Unsupported CPU feature variation detected.\n");
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
	}
}

bool arm64_ftr_reg_user_value(u32 sys_id, u64 *val)
{
	/* Visible fields show the sanitised value, hidden ones their safe
	 * value, undescribed bits 0. */
	ftr_reg_desc *reg = get_arm64_ftr_reg_nowarn(sys_id);
	if (!reg)
		return false;
	*val = (reg->sys_val & reg->user_mask) | reg->user_val;
	return true;
}
