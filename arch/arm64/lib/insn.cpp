/* A64 instruction words: field encoders and decoders, classifiers and the
 * generators used by code patching, module relocation, probes and the BPF
 * compiler.  Pure functions over 32-bit words; nothing here touches memory
 * other than its arguments, so the host build tests it as it stands. */
#include <asm/insn.h>
#include <vemar/printk.h>
#include <vemar/bug.h>

namespace {

constexpr u32 BIT32(unsigned int n) { return 1U << n; }

/* Mask and shift of each immediate kind, by its number (ADR is split and
 * handled apart). */
struct imm_field {
	u32 mask;
	unsigned int shift;
};
constexpr imm_field imm_fields[AARCH64_INSN_IMM_MAX] = {
	{ 0, 0 },
	{ 0x3ffffff, 0 },
	{ 0x7ffff, 5 },
	{ 0xffff, 5 },
	{ 0x3fff, 5 },
	{ 0xfff, 10 },
	{ 0x1ff, 12 },
	{ 0x7f, 15 },
	{ 0x3f, 10 },
	{ 0x3f, 10 },
	{ 0x3f, 16 },
	{ 0x1, 22 },
};

constexpr u32 ADR_IMM_HILOSPLIT = 2;
constexpr u32 ADR_IMM_SIZE = 2 * 1024 * 1024; /* 21 bits */
constexpr u32 ADR_IMM_LOMASK = (1U << ADR_IMM_HILOSPLIT) - 1;
constexpr u32 ADR_IMM_HIMASK = (ADR_IMM_SIZE >> ADR_IMM_HILOSPLIT) - 1;
constexpr unsigned int ADR_IMM_LOSHIFT = 29;
constexpr unsigned int ADR_IMM_HISHIFT = 5;

constexpr s64 SZ_1M_ = 1024 * 1024;
constexpr s64 SZ_128M_ = 128 * SZ_1M_;
constexpr s64 SZ_4G_ = 4LL * 1024 * SZ_1M_;

inline s64 sign_extend64(u64 value, unsigned int index)
{
	unsigned int shift = 63 - index;
	return (s64)(value << shift) >> shift;
}

/* Register fields by kind: shift, or -1 for an unknown kind. */
int register_shift(enum aarch64_insn_register_type type)
{
	switch (type) {
	case AARCH64_INSN_REGTYPE_RT:
	case AARCH64_INSN_REGTYPE_RD:
		return 0;
	case AARCH64_INSN_REGTYPE_RN:
		return 5;
	case AARCH64_INSN_REGTYPE_RT2:
	case AARCH64_INSN_REGTYPE_RA:
		return 10;
	case AARCH64_INSN_REGTYPE_RM:
		return 16;
	}
	return -1;
}

/* The field for register number 20:16 used by the atomics and exclusives
 * (Rs), the same place as Rm. */
constexpr unsigned int RS_SHIFT = 16;

u32 encode_register(const char *fn, enum aarch64_insn_register_type type, u32 insn,
		    enum aarch64_insn_register reg)
{
	if (insn == AARCH64_BREAK_FAULT)
		return AARCH64_BREAK_FAULT;
	if ((unsigned int)reg >= 32) {
		pr_err("%s: unknown register encoding %d\n", fn, (int)reg);
		return AARCH64_BREAK_FAULT;
	}
	int shift = register_shift(type);
	if (shift < 0) {
		pr_err("%s: unknown register type encoding %d\n", fn, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn &= ~(0x1fU << shift);
	return insn | ((u32)reg << shift);
}

u32 encode_rs(const char *fn, u32 insn, enum aarch64_insn_register reg)
{
	if (insn == AARCH64_BREAK_FAULT)
		return AARCH64_BREAK_FAULT;
	if ((unsigned int)reg >= 32) {
		pr_err("%s: unknown register encoding %d\n", fn, (int)reg);
		return AARCH64_BREAK_FAULT;
	}
	return (insn & ~(0x1fU << RS_SHIFT)) | ((u32)reg << RS_SHIFT);
}

/* Bit 31 (sf) for the 64-bit form; false for an unknown variant. */
bool apply_variant(const char *fn, u32 *insn, enum aarch64_insn_variant variant)
{
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		return true;
	case AARCH64_INSN_VARIANT_64BIT:
		*insn |= BIT32(31);
		return true;
	}
	pr_err("%s: unknown variant encoding %d\n", fn, (int)variant);
	return false;
}

u32 encode_ldst_size(const char *fn, enum aarch64_insn_size_type type, u32 insn)
{
	if (insn == AARCH64_BREAK_FAULT)
		return AARCH64_BREAK_FAULT;
	if ((unsigned int)type > AARCH64_INSN_SIZE_64) {
		pr_err("%s: unknown size encoding %d\n", fn, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn &= ~(3U << 30);
	return insn | ((u32)type << 30);
}

/* Byte offset from pc to addr for a branch with the given reach; both
 * must be word aligned and the offset in [-range, range). */
bool branch_offset(const char *fn, unsigned long pc, unsigned long addr, s64 range, s64 *out)
{
	if ((pc & 3) || (addr & 3)) {
		pr_err("%s: A64 instructions must be word aligned\n", fn);
		return false;
	}
	s64 offset = (s64)addr - (s64)pc;
	if (offset < -range || offset >= range) {
		pr_err("%s: offset out of range\n", fn);
		return false;
	}
	*out = offset;
	return true;
}

/* One contiguous run of ones (val not 0). */
inline bool range_of_ones(u64 val)
{
	u64 sval = val + (val & -val);
	return (sval & (sval - 1)) == 0;
}

u32 encode_bitmask_immediate(const char *fn, enum aarch64_insn_variant variant, u32 insn, u64 imm)
{
	unsigned int esz;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		esz = 32;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= BIT32(31);
		esz = 64;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", fn, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	u64 mask = esz == 64 ? ~0ULL : (1ULL << esz) - 1;
	/* Zero, all ones and bits beyond the width cannot be encoded. */
	if (!imm || imm == mask || (imm & ~mask))
		return AARCH64_BREAK_FAULT;

	/* Halve the element while both halves are equal. */
	for (unsigned int tmp = esz / 2; tmp >= 2; tmp /= 2) {
		u64 emask = (1ULL << tmp) - 1;
		if ((imm & emask) != ((imm >> tmp) & emask))
			break;
		esz = tmp;
		mask = emask;
	}
	imm &= mask;
	unsigned int ones = (unsigned int)__builtin_popcountll(imm);
	/* imms carries the element size in its high bits: 0 for 64 (with N),
	 * 0xxxxx for 32, 10xxxx for 16, ..., 11110x for 2. */
	u32 imms = ones - 1;
	imms |= 0xfU << (__builtin_ctz(esz) + 1);
	imms &= 0x3f;
	u32 n = esz == 64 ? 1 : 0;

	unsigned int ror;
	if (range_of_ones(imm)) {
		/* 0..01..10..0 */
		ror = (unsigned int)__builtin_ctzll(imm);
	} else {
		/* 0..01..10..01..1: the zeros must form one run. */
		imm |= ~mask;
		if (!range_of_ones(~imm))
			return AARCH64_BREAK_FAULT;
		ror = 64 - (unsigned int)__builtin_clzll(~imm);
	}
	u32 immr = (esz - ror) % esz;

	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_N, insn, n);
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_R, insn, immr);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, imms);
}

/* The AArch32 condition tests (N 31, Z 30, C 29, V 28). */
constexpr unsigned long PSR_N = 1UL << 31, PSR_Z = 1UL << 30, PSR_C = 1UL << 29, PSR_V = 1UL << 28;
bool cond_eq(unsigned long p) { return p & PSR_Z; }
bool cond_ne(unsigned long p) { return !(p & PSR_Z); }
bool cond_cs(unsigned long p) { return p & PSR_C; }
bool cond_cc(unsigned long p) { return !(p & PSR_C); }
bool cond_mi(unsigned long p) { return p & PSR_N; }
bool cond_pl(unsigned long p) { return !(p & PSR_N); }
bool cond_vs(unsigned long p) { return p & PSR_V; }
bool cond_vc(unsigned long p) { return !(p & PSR_V); }
bool cond_hi(unsigned long p) { return (p & PSR_C) && !(p & PSR_Z); }
bool cond_ls(unsigned long p) { return !cond_hi(p); }
bool cond_ge(unsigned long p) { return !(p & PSR_N) == !(p & PSR_V); }
bool cond_lt(unsigned long p) { return !cond_ge(p); }
bool cond_gt(unsigned long p) { return !(p & PSR_Z) && cond_ge(p); }
bool cond_le(unsigned long p) { return !cond_gt(p); }
bool cond_al(unsigned long) { return true; }

} // namespace

pstate_check_t *const aarch32_opcode_cond_checks[16] = {
	cond_eq, cond_ne, cond_cs, cond_cc, cond_mi, cond_pl, cond_vs, cond_vc,
	cond_hi, cond_ls, cond_ge, cond_lt, cond_gt, cond_le, cond_al, cond_al,
};

enum aarch64_insn_encoding_class aarch64_get_insn_class(u32 insn)
{
	static constexpr enum aarch64_insn_encoding_class classes[16] = {
		AARCH64_INSN_CLS_UNKNOWN, AARCH64_INSN_CLS_UNKNOWN, AARCH64_INSN_CLS_SVE,
		AARCH64_INSN_CLS_UNKNOWN, AARCH64_INSN_CLS_LDST, AARCH64_INSN_CLS_DP_REG,
		AARCH64_INSN_CLS_LDST, AARCH64_INSN_CLS_DP_FPSIMD, AARCH64_INSN_CLS_DP_IMM,
		AARCH64_INSN_CLS_DP_IMM, AARCH64_INSN_CLS_BR_SYS, AARCH64_INSN_CLS_BR_SYS,
		AARCH64_INSN_CLS_LDST, AARCH64_INSN_CLS_DP_REG, AARCH64_INSN_CLS_LDST,
		AARCH64_INSN_CLS_DP_FPSIMD,
	};
	return classes[(insn >> 25) & 0xf];
}

bool aarch64_insn_is_branch_imm(u32 insn)
{
	return aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn) || (insn & 0x7c000000) == 0x34000000 ||
	       aarch64_insn_is_bcond(insn);
}

bool aarch64_insn_is_branch(u32 insn)
{
	/* The pointer-authenticated register branches: BRAA(Z), BRAB(Z),
	 * BLRAA(Z), BLRAB(Z). */
	bool auth_reg = (insn & 0xfedff800) == 0xd61f0800;
	return aarch64_insn_is_branch_imm(insn) || aarch64_insn_is_ret(insn) || insn == 0xd65f0bff ||
	       insn == 0xd65f0fff || aarch64_insn_is_br(insn) || aarch64_insn_is_blr(insn) || auth_reg;
}

bool aarch64_insn_uses_literal(u32 insn)
{
	/* LDR, LDRSW and PRFM literal; ADR and ADRP. */
	return (insn & 0x3f000000) == 0x18000000 || (insn & 0x1f000000) == 0x10000000;
}

bool aarch64_insn_is_steppable_hint(u32 insn)
{
	if (!aarch64_insn_is_hint(insn))
		return false;
	switch (insn & 0xfe0) {
	case AARCH64_INSN_HINT_NOP:
	case AARCH64_INSN_HINT_XPACLRI:
	case AARCH64_INSN_HINT_PACIA_1716:
	case AARCH64_INSN_HINT_PACIB_1716:
	case AARCH64_INSN_HINT_PACIAZ:
	case AARCH64_INSN_HINT_PACIASP:
	case AARCH64_INSN_HINT_PACIBZ:
	case AARCH64_INSN_HINT_PACIBSP:
	case AARCH64_INSN_HINT_BTI:
	case AARCH64_INSN_HINT_BTIC:
	case AARCH64_INSN_HINT_BTIJ:
	case AARCH64_INSN_HINT_BTIJC:
		return true;
	default:
		return false;
	}
}

u64 aarch64_insn_decode_immediate(enum aarch64_insn_imm_type type, u32 insn)
{
	if (type == AARCH64_INSN_IMM_ADR) {
		u32 immlo = (insn >> ADR_IMM_LOSHIFT) & ADR_IMM_LOMASK;
		u32 immhi = (insn >> ADR_IMM_HISHIFT) & ADR_IMM_HIMASK;
		return ((u64)immhi << ADR_IMM_HILOSPLIT) | immlo;
	}
	if ((unsigned int)type >= AARCH64_INSN_IMM_MAX) {
		pr_err("%s: unknown immediate encoding %d\n", __func__, (int)type);
		return 0;
	}
	return (insn >> imm_fields[type].shift) & imm_fields[type].mask;
}

u32 aarch64_insn_encode_immediate(enum aarch64_insn_imm_type type, u32 insn, u64 imm)
{
	if (insn == AARCH64_BREAK_FAULT)
		return AARCH64_BREAK_FAULT;
	if (type == AARCH64_INSN_IMM_ADR) {
		u32 immlo = (u32)(imm & ADR_IMM_LOMASK);
		u32 immhi = (u32)((imm >> ADR_IMM_HILOSPLIT) & ADR_IMM_HIMASK);
		insn &= ~((ADR_IMM_LOMASK << ADR_IMM_LOSHIFT) | (ADR_IMM_HIMASK << ADR_IMM_HISHIFT));
		return insn | (immlo << ADR_IMM_LOSHIFT) | (immhi << ADR_IMM_HISHIFT);
	}
	if ((unsigned int)type >= AARCH64_INSN_IMM_MAX) {
		pr_err("%s: unknown immediate encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	const imm_field &f = imm_fields[type];
	insn &= ~(f.mask << f.shift);
	return insn | (((u32)imm & f.mask) << f.shift);
}

u32 aarch64_insn_decode_register(enum aarch64_insn_register_type type, u32 insn)
{
	int shift = register_shift(type);
	if (shift < 0) {
		pr_err("%s: unknown register type encoding %d\n", __func__, (int)type);
		return 0;
	}
	return (insn >> shift) & 0x1f;
}

s32 aarch64_get_branch_offset(u32 insn)
{
	if (aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn))
		return (s32)sign_extend64(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_26, insn) << 2, 27);
	if (aarch64_insn_is_cbz(insn) || aarch64_insn_is_cbnz(insn) || aarch64_insn_is_bcond(insn))
		return (s32)sign_extend64(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_19, insn) << 2, 20);
	if (aarch64_insn_is_tbz(insn) || aarch64_insn_is_tbnz(insn))
		return (s32)sign_extend64(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_14, insn) << 2, 15);
	/* Only the immediate branches have an offset. */
	BUG();
}

u32 aarch64_set_branch_offset(u32 insn, s32 offset)
{
	u64 imm = (u64)(s64)offset >> 2;
	if (aarch64_insn_is_b(insn) || aarch64_insn_is_bl(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_26, insn, imm);
	if (aarch64_insn_is_cbz(insn) || aarch64_insn_is_cbnz(insn) || aarch64_insn_is_bcond(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, imm);
	if (aarch64_insn_is_tbz(insn) || aarch64_insn_is_tbnz(insn))
		return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_14, insn, imm);
	BUG();
}

s32 aarch64_insn_adrp_get_offset(u32 insn)
{
	BUG_ON(!aarch64_insn_is_adrp(insn));
	return (s32)sign_extend64(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_ADR, insn) << 12, 32);
}

u32 aarch64_insn_adrp_set_offset(u32 insn, s32 offset)
{
	BUG_ON(!aarch64_insn_is_adrp(insn));
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_ADR, insn, (u64)(s64)offset >> 12);
}

u32 aarch64_insn_extract_system_reg(u32 insn)
{
	return (insn & 0x1fffe0) >> 5;
}

bool aarch32_insn_is_wide(u32 insn)
{
	return insn >= 0xe800;
}

u32 aarch32_insn_extract_reg_num(u32 insn, int offset)
{
	return (insn >> offset) & 0xf;
}

u32 aarch32_insn_mcr_extract_opc2(u32 insn)
{
	return (insn >> 5) & 0x7;
}

u32 aarch32_insn_mcr_extract_crm(u32 insn)
{
	return insn & 0xf;
}

u32 aarch64_insn_gen_nop(void)
{
	return AARCH64_INSN_NOP;
}

u32 aarch64_insn_gen_hint(enum aarch64_insn_hint_cr_op op)
{
	return AARCH64_INSN_HINT_BASE | (u32)op;
}

u32 aarch64_insn_gen_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_branch_type type)
{
	s64 offset;
	if (!branch_offset(__func__, pc, addr, SZ_128M_, &offset))
		return AARCH64_BREAK_FAULT;
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_NOLINK:
		insn = 0x14000000;
		break;
	case AARCH64_INSN_BRANCH_LINK:
		insn = 0x94000000;
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_26, insn, (u64)offset >> 2);
}

u32 aarch64_insn_gen_comp_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_register reg,
				     enum aarch64_insn_variant variant, enum aarch64_insn_branch_type type)
{
	s64 offset;
	if (!branch_offset(__func__, pc, addr, SZ_1M_, &offset))
		return AARCH64_BREAK_FAULT;
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_COMP_ZERO:
		insn = 0x34000000;
		break;
	case AARCH64_INSN_BRANCH_COMP_NONZERO:
		insn = 0x35000000;
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if (!apply_variant(__func__, &insn, variant))
		return AARCH64_BREAK_FAULT;
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, (u64)offset >> 2);
}

u32 aarch64_insn_gen_cond_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_condition cond)
{
	if ((unsigned int)cond > AARCH64_INSN_COND_AL) {
		pr_err("%s: unknown condition encoding %d\n", __func__, (int)cond);
		return AARCH64_BREAK_FAULT;
	}
	s64 offset;
	if (!branch_offset(__func__, pc, addr, SZ_1M_, &offset))
		return AARCH64_BREAK_FAULT;
	u32 insn = 0x54000000 | (u32)cond;
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_19, insn, (u64)offset >> 2);
}

u32 aarch64_insn_gen_branch_reg(enum aarch64_insn_register reg, enum aarch64_insn_branch_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BRANCH_NOLINK:
		insn = 0xd61f0000;
		break;
	case AARCH64_INSN_BRANCH_LINK:
		insn = 0xd63f0000;
		break;
	case AARCH64_INSN_BRANCH_RETURN:
		insn = 0xd65f0000;
		break;
	default:
		pr_err("%s: unknown branch encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, reg);
}

u32 aarch64_insn_gen_load_store_reg(enum aarch64_insn_register reg, enum aarch64_insn_register base,
				    enum aarch64_insn_register offset, enum aarch64_insn_size_type size,
				    enum aarch64_insn_ldst_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_REG_OFFSET:
		insn = 0x38606800;
		break;
	case AARCH64_INSN_LDST_STORE_REG_OFFSET:
		insn = 0x38206800;
		break;
	default:
		pr_err("%s: unknown load/store encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_ldst_size(__func__, size, insn);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT, insn, reg);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, base);
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, offset);
}

u32 aarch64_insn_gen_load_store_pair(enum aarch64_insn_register reg1, enum aarch64_insn_register reg2,
				     enum aarch64_insn_register base, int offset,
				     enum aarch64_insn_variant variant, enum aarch64_insn_ldst_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX:
		insn = 0x29c00000;
		break;
	case AARCH64_INSN_LDST_STORE_PAIR_PRE_INDEX:
		insn = 0x29800000;
		break;
	case AARCH64_INSN_LDST_LOAD_PAIR_POST_INDEX:
		insn = 0x28c00000;
		break;
	case AARCH64_INSN_LDST_STORE_PAIR_POST_INDEX:
		insn = 0x28800000;
		break;
	default:
		pr_err("%s: unknown load/store encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	unsigned int shift;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if ((offset & 0x3) || offset < -256 || offset > 252) {
			pr_err("%s: offset must be multiples of 4 in the range of [-256, 252] %d\n", __func__,
			       offset);
			return AARCH64_BREAK_FAULT;
		}
		shift = 2;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		if ((offset & 0x7) || offset < -512 || offset > 504) {
			pr_err("%s: offset must be multiples of 8 in the range of [-512, 504] %d\n", __func__,
			       offset);
			return AARCH64_BREAK_FAULT;
		}
		shift = 3;
		insn |= BIT32(31);
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT, insn, reg1);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT2, insn, reg2);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, base);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_7, insn, (u64)(s64)(offset >> shift));
}

u32 aarch64_insn_gen_load_store_ex(enum aarch64_insn_register reg, enum aarch64_insn_register base,
				   enum aarch64_insn_register state, enum aarch64_insn_size_type size,
				   enum aarch64_insn_ldst_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LDST_LOAD_EX:
		insn = 0x08400000;
		break;
	case AARCH64_INSN_LDST_STORE_EX:
		insn = 0x08000000;
		break;
	default:
		pr_err("%s: unknown load/store exclusive encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_ldst_size(__func__, size, insn);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT, insn, reg);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, base);
	/* Rt2 is not used by the single-register forms and must read as ones. */
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT2, insn, AARCH64_INSN_REG_ZR);
	return encode_rs(__func__, insn, state);
}

u32 aarch64_insn_gen_ldadd(enum aarch64_insn_register result, enum aarch64_insn_register address,
			   enum aarch64_insn_register value, enum aarch64_insn_size_type size)
{
	u32 insn = 0x38200000;
	switch (size) {
	case AARCH64_INSN_SIZE_32:
	case AARCH64_INSN_SIZE_64:
		break;
	default:
		pr_err("%s: unimplemented size encoding %d\n", __func__, (int)size);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_ldst_size(__func__, size, insn);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RT, insn, result);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, address);
	return encode_rs(__func__, insn, value);
}

u32 aarch64_insn_gen_stadd(enum aarch64_insn_register address, enum aarch64_insn_register value,
			   enum aarch64_insn_size_type size)
{
	/* STADD is LDADD with the zero register as the result. */
	return aarch64_insn_gen_ldadd(AARCH64_INSN_REG_ZR, address, value, size);
}

u32 aarch64_insn_gen_prefetch(enum aarch64_insn_register base, enum aarch64_insn_prfm_type type,
			      enum aarch64_insn_prfm_target target, enum aarch64_insn_prfm_policy policy)
{
	if ((unsigned int)type > AARCH64_INSN_PRFM_TYPE_PST) {
		pr_err("%s: unknown prefetch type encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if ((unsigned int)target > AARCH64_INSN_PRFM_TARGET_L3) {
		pr_err("%s: unknown prefetch target encoding %d\n", __func__, (int)target);
		return AARCH64_BREAK_FAULT;
	}
	if ((unsigned int)policy > AARCH64_INSN_PRFM_POLICY_STRM) {
		pr_err("%s: unknown prefetch policy encoding %d\n", __func__, (int)policy);
		return AARCH64_BREAK_FAULT;
	}
	u32 insn = 0xf9800000 | ((u32)type << 3) | ((u32)target << 1) | (u32)policy;
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, base);
}

u32 aarch64_insn_gen_add_sub_imm(enum aarch64_insn_register dst, enum aarch64_insn_register src, int imm,
				 enum aarch64_insn_variant variant, enum aarch64_insn_adsb_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_ADSB_ADD:
		insn = 0x11000000;
		break;
	case AARCH64_INSN_ADSB_SUB:
		insn = 0x51000000;
		break;
	case AARCH64_INSN_ADSB_ADD_SETFLAGS:
		insn = 0x31000000;
		break;
	case AARCH64_INSN_ADSB_SUB_SETFLAGS:
		insn = 0x71000000;
		break;
	default:
		pr_err("%s: unknown add/sub encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if (!apply_variant(__func__, &insn, variant))
		return AARCH64_BREAK_FAULT;
	/* 12 bits, optionally shifted left by 12. */
	if (imm < 0 || (imm & ~0xffffff)) {
		pr_err("%s: invalid immediate encoding %d\n", __func__, imm);
		return AARCH64_BREAK_FAULT;
	}
	if (imm & 0xfff000) {
		if (imm & 0xfff) {
			pr_err("%s: invalid immediate encoding %d\n", __func__, imm);
			return AARCH64_BREAK_FAULT;
		}
		imm >>= 12;
		insn |= BIT32(22);
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_12, insn, (u64)imm);
}

u32 aarch64_insn_gen_bitfield(enum aarch64_insn_register dst, enum aarch64_insn_register src, int immr,
			      int imms, enum aarch64_insn_variant variant, enum aarch64_insn_bitfield_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_BITFIELD_MOVE:
		insn = 0x33000000;
		break;
	case AARCH64_INSN_BITFIELD_MOVE_UNSIGNED:
		insn = 0x53000000;
		break;
	case AARCH64_INSN_BITFIELD_MOVE_SIGNED:
		insn = 0x13000000;
		break;
	default:
		pr_err("%s: unknown bitfield encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	int limit;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		limit = 32;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= 0x80400000; /* sf and N */
		limit = 64;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	if (immr < 0 || immr >= limit) {
		pr_err("%s: invalid immr encoding %d\n", __func__, immr);
		return AARCH64_BREAK_FAULT;
	}
	if (imms < 0 || imms >= limit) {
		pr_err("%s: invalid imms encoding %d\n", __func__, imms);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_R, insn, (u64)immr);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, (u64)imms);
}

u32 aarch64_insn_gen_movewide(enum aarch64_insn_register dst, int imm, int shift,
			      enum aarch64_insn_variant variant, enum aarch64_insn_movewide_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_MOVEWIDE_ZERO:
		insn = 0x52800000;
		break;
	case AARCH64_INSN_MOVEWIDE_KEEP:
		insn = 0x72800000;
		break;
	case AARCH64_INSN_MOVEWIDE_INVERSE:
		insn = 0x12800000;
		break;
	default:
		pr_err("%s: unknown movewide encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if (imm & ~0xffff) {
		pr_err("%s: invalid immediate encoding %d\n", __func__, imm);
		return AARCH64_BREAK_FAULT;
	}
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if (shift != 0 && shift != 16) {
			pr_err("%s: invalid shift encoding %d\n", __func__, shift);
			return AARCH64_BREAK_FAULT;
		}
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= BIT32(31);
		if (shift != 0 && shift != 16 && shift != 32 && shift != 48) {
			pr_err("%s: invalid shift encoding %d\n", __func__, shift);
			return AARCH64_BREAK_FAULT;
		}
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	insn |= (u32)(shift / 16) << 21;
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_16, insn, (u64)imm);
}

u32 aarch64_insn_gen_add_sub_shifted_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
					 enum aarch64_insn_register reg, int shift,
					 enum aarch64_insn_variant variant, enum aarch64_insn_adsb_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_ADSB_ADD:
		insn = 0x0b000000;
		break;
	case AARCH64_INSN_ADSB_SUB:
		insn = 0x4b000000;
		break;
	case AARCH64_INSN_ADSB_ADD_SETFLAGS:
		insn = 0x2b000000;
		break;
	case AARCH64_INSN_ADSB_SUB_SETFLAGS:
		insn = 0x6b000000;
		break;
	default:
		pr_err("%s: unknown add/sub encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	int limit;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		limit = 32;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= BIT32(31);
		limit = 64;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	if (shift < 0 || shift >= limit) {
		pr_err("%s: invalid shift encoding %d\n", __func__, shift);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_6, insn, (u64)shift);
}

u32 aarch64_insn_gen_data1(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_variant variant, enum aarch64_insn_data1_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_DATA1_REVERSE_16:
		insn = 0x5ac00400;
		break;
	case AARCH64_INSN_DATA1_REVERSE_32:
		insn = 0x5ac00800;
		break;
	case AARCH64_INSN_DATA1_REVERSE_64:
		if (variant != AARCH64_INSN_VARIANT_64BIT) {
			pr_err("%s: invalid variant for reverse64 %d\n", __func__, (int)variant);
			return AARCH64_BREAK_FAULT;
		}
		insn = 0xdac00c00;
		break;
	default:
		pr_err("%s: unknown data1 encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if (!apply_variant(__func__, &insn, variant))
		return AARCH64_BREAK_FAULT;
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
}

u32 aarch64_insn_gen_data2(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_register reg, enum aarch64_insn_variant variant,
			   enum aarch64_insn_data2_type type)
{
	static constexpr u32 base[] = { 0x1ac00800, 0x1ac00c00, 0x1ac02000, 0x1ac02400, 0x1ac02800, 0x1ac02c00 };
	if ((unsigned int)type >= sizeof(base) / sizeof(base[0])) {
		pr_err("%s: unknown data2 encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	u32 insn = base[type];
	if (!apply_variant(__func__, &insn, variant))
		return AARCH64_BREAK_FAULT;
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, reg);
}

u32 aarch64_insn_gen_data3(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_register reg1, enum aarch64_insn_register reg2,
			   enum aarch64_insn_variant variant, enum aarch64_insn_data3_type type)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_DATA3_MADD:
		insn = 0x1b000000;
		break;
	case AARCH64_INSN_DATA3_MSUB:
		insn = 0x1b008000;
		break;
	default:
		pr_err("%s: unknown data3 encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	if (!apply_variant(__func__, &insn, variant))
		return AARCH64_BREAK_FAULT;
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RA, insn, src);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, reg1);
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, reg2);
}

u32 aarch64_insn_gen_logical_shifted_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
					 enum aarch64_insn_register reg, int shift,
					 enum aarch64_insn_variant variant, enum aarch64_insn_logic_type type)
{
	static constexpr u32 base[] = { 0x0a000000, 0x0a200000, 0x2a000000, 0x2a200000,
					0x4a000000, 0x4a200000, 0x6a000000, 0x6a200000 };
	if ((unsigned int)type >= sizeof(base) / sizeof(base[0])) {
		pr_err("%s: unknown logical encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	u32 insn = base[type];
	int limit;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		limit = 32;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		insn |= BIT32(31);
		limit = 64;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	if (shift < 0 || shift >= limit) {
		pr_err("%s: invalid shift encoding %d\n", __func__, shift);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, dst);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, src);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_6, insn, (u64)shift);
}

u32 aarch64_insn_gen_move_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			      enum aarch64_insn_variant variant)
{
	return aarch64_insn_gen_logical_shifted_reg(dst, AARCH64_INSN_REG_ZR, src, 0, variant,
						    AARCH64_INSN_LOGIC_ORR);
}

u32 aarch64_insn_gen_logical_immediate(enum aarch64_insn_logic_type type, enum aarch64_insn_variant variant,
				       enum aarch64_insn_register Rn, enum aarch64_insn_register Rd, u64 imm)
{
	u32 insn;
	switch (type) {
	case AARCH64_INSN_LOGIC_AND:
		insn = 0x12000000;
		break;
	case AARCH64_INSN_LOGIC_ORR:
		insn = 0x32000000;
		break;
	case AARCH64_INSN_LOGIC_EOR:
		insn = 0x52000000;
		break;
	case AARCH64_INSN_LOGIC_AND_SETFLAGS:
		insn = 0x72000000;
		break;
	default:
		pr_err("%s: unknown logical encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, Rd);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, Rn);
	if (insn == AARCH64_BREAK_FAULT)
		return AARCH64_BREAK_FAULT;
	return encode_bitmask_immediate(__func__, variant, insn, imm);
}

u32 aarch64_insn_gen_extr(enum aarch64_insn_variant variant, enum aarch64_insn_register Rm,
			  enum aarch64_insn_register Rn, enum aarch64_insn_register Rd, u8 lsb)
{
	u32 insn;
	switch (variant) {
	case AARCH64_INSN_VARIANT_32BIT:
		if (lsb > 31) {
			pr_err("%s: invalid lsb encoding %d\n", __func__, lsb);
			return AARCH64_BREAK_FAULT;
		}
		insn = 0x13800000;
		break;
	case AARCH64_INSN_VARIANT_64BIT:
		if (lsb > 63) {
			pr_err("%s: invalid lsb encoding %d\n", __func__, lsb);
			return AARCH64_BREAK_FAULT;
		}
		insn = 0x93c00000;
		break;
	default:
		pr_err("%s: unknown variant encoding %d\n", __func__, (int)variant);
		return AARCH64_BREAK_FAULT;
	}
	insn = aarch64_insn_encode_immediate(AARCH64_INSN_IMM_S, insn, lsb);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, Rd);
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RN, insn, Rn);
	return encode_register(__func__, AARCH64_INSN_REGTYPE_RM, insn, Rm);
}

u32 aarch64_insn_gen_adr(unsigned long pc, unsigned long addr, enum aarch64_insn_register reg,
			 enum aarch64_insn_adr_type type)
{
	u32 insn;
	s64 offset;
	switch (type) {
	case AARCH64_INSN_ADR_TYPE_ADR:
		insn = 0x10000000;
		offset = (s64)addr - (s64)pc;
		if (offset < -SZ_1M_ || offset >= SZ_1M_) {
			pr_err("%s: offset out of range\n", __func__);
			return AARCH64_BREAK_FAULT;
		}
		break;
	case AARCH64_INSN_ADR_TYPE_ADRP:
		insn = 0x90000000;
		offset = (s64)(addr & ~0xfffUL) - (s64)(pc & ~0xfffUL);
		if (offset < -SZ_4G_ || offset >= SZ_4G_) {
			pr_err("%s: offset out of range\n", __func__);
			return AARCH64_BREAK_FAULT;
		}
		offset >>= 12;
		break;
	default:
		pr_err("%s: unknown adr encoding %d\n", __func__, (int)type);
		return AARCH64_BREAK_FAULT;
	}
	insn = encode_register(__func__, AARCH64_INSN_REGTYPE_RD, insn, reg);
	return aarch64_insn_encode_immediate(AARCH64_INSN_IMM_ADR, insn, (u64)offset);
}
