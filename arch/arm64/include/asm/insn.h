/* The A64 instruction library: small pure functions that build, take apart
 * and re-target instruction words, for code patching at boot, static keys,
 * module relocation, the function tracer, probes and the BPF compiler; and
 * the routines that write one instruction into read-only kernel or module
 * text (arch/arm64/kernel/patching.cpp).
 *
 * Every generator checks its arguments; an argument it cannot encode gives
 * an error-level message naming the function and the value, and the fault
 * instruction AARCH64_BREAK_FAULT, which every encoder passes through
 * unchanged so that one bad step poisons the whole result.  The argument
 * enumerations have a fixed underlying type: a value outside them is a
 * defined value that the generators reject. */
#pragma once

#include <vemar/types.h>

#define AARCH64_INSN_SIZE 4
/* BRK #0x100: what a generator returns for an argument it cannot encode. */
#define FAULT_BRK_IMM 0x100
#define AARCH64_BREAK_MON 0xd4200000
#define AARCH64_BREAK_FAULT (AARCH64_BREAK_MON | (FAULT_BRK_IMM << 5))
static_assert(AARCH64_BREAK_FAULT == 0xd4202000);

#define AARCH64_INSN_NOP 0xd503201fU
#define AARCH64_INSN_HINT_BASE 0xd503201fU

/* Hint numbers as placed in the word (CRm:op2 << 5). */
enum aarch64_insn_hint_cr_op : int {
	AARCH64_INSN_HINT_NOP = 0x0 << 5,
	AARCH64_INSN_HINT_YIELD = 0x1 << 5,
	AARCH64_INSN_HINT_WFE = 0x2 << 5,
	AARCH64_INSN_HINT_WFI = 0x3 << 5,
	AARCH64_INSN_HINT_SEV = 0x4 << 5,
	AARCH64_INSN_HINT_SEVL = 0x5 << 5,
	AARCH64_INSN_HINT_XPACLRI = 0x07 << 5,
	AARCH64_INSN_HINT_PACIA_1716 = 0x08 << 5,
	AARCH64_INSN_HINT_PACIB_1716 = 0x0a << 5,
	AARCH64_INSN_HINT_AUTIA_1716 = 0x0c << 5,
	AARCH64_INSN_HINT_AUTIB_1716 = 0x0e << 5,
	AARCH64_INSN_HINT_ESB = 0x10 << 5,
	AARCH64_INSN_HINT_PSB = 0x11 << 5,
	AARCH64_INSN_HINT_PACIAZ = 0x18 << 5,
	AARCH64_INSN_HINT_PACIASP = 0x19 << 5,
	AARCH64_INSN_HINT_PACIBZ = 0x1a << 5,
	AARCH64_INSN_HINT_PACIBSP = 0x1b << 5,
	AARCH64_INSN_HINT_AUTIAZ = 0x1c << 5,
	AARCH64_INSN_HINT_AUTIASP = 0x1d << 5,
	AARCH64_INSN_HINT_AUTIBZ = 0x1e << 5,
	AARCH64_INSN_HINT_AUTIBSP = 0x1f << 5,
	AARCH64_INSN_HINT_BTI = 0x20 << 5,
	AARCH64_INSN_HINT_BTIC = 0x22 << 5,
	AARCH64_INSN_HINT_BTIJ = 0x24 << 5,
	AARCH64_INSN_HINT_BTIJC = 0x26 << 5,
};

/* Immediate fields, by the numbers callers use. */
enum aarch64_insn_imm_type : int {
	AARCH64_INSN_IMM_ADR = 0,
	AARCH64_INSN_IMM_26 = 1,
	AARCH64_INSN_IMM_19 = 2,
	AARCH64_INSN_IMM_16 = 3,
	AARCH64_INSN_IMM_14 = 4,
	AARCH64_INSN_IMM_12 = 5,
	AARCH64_INSN_IMM_9 = 6,
	AARCH64_INSN_IMM_7 = 7,
	AARCH64_INSN_IMM_6 = 8,
	AARCH64_INSN_IMM_S = 9,
	AARCH64_INSN_IMM_R = 10,
	AARCH64_INSN_IMM_N = 11,
	AARCH64_INSN_IMM_MAX
};

/* Register fields. */
enum aarch64_insn_register_type : int {
	AARCH64_INSN_REGTYPE_RT = 0,
	AARCH64_INSN_REGTYPE_RN = 1,
	AARCH64_INSN_REGTYPE_RT2 = 2,
	AARCH64_INSN_REGTYPE_RM = 3,
	AARCH64_INSN_REGTYPE_RD = 4,
	AARCH64_INSN_REGTYPE_RA = 5,
};

/* Register numbers; 31 is the zero register or SP by context. */
enum aarch64_insn_register : int {
	AARCH64_INSN_REG_0 = 0,
	AARCH64_INSN_REG_1 = 1,
	AARCH64_INSN_REG_2 = 2,
	AARCH64_INSN_REG_3 = 3,
	AARCH64_INSN_REG_9 = 9,
	AARCH64_INSN_REG_16 = 16,
	AARCH64_INSN_REG_17 = 17,
	AARCH64_INSN_REG_19 = 19,
	AARCH64_INSN_REG_FP = 29,
	AARCH64_INSN_REG_LR = 30,
	AARCH64_INSN_REG_ZR = 31,
	AARCH64_INSN_REG_SP = 31,
};

enum aarch64_insn_variant : int {
	AARCH64_INSN_VARIANT_32BIT = 0,
	AARCH64_INSN_VARIANT_64BIT = 1,
};

enum aarch64_insn_condition : int {
	AARCH64_INSN_COND_EQ = 0x0,
	AARCH64_INSN_COND_NE = 0x1,
	AARCH64_INSN_COND_CS = 0x2,
	AARCH64_INSN_COND_CC = 0x3,
	AARCH64_INSN_COND_MI = 0x4,
	AARCH64_INSN_COND_PL = 0x5,
	AARCH64_INSN_COND_VS = 0x6,
	AARCH64_INSN_COND_VC = 0x7,
	AARCH64_INSN_COND_HI = 0x8,
	AARCH64_INSN_COND_LS = 0x9,
	AARCH64_INSN_COND_GE = 0xa,
	AARCH64_INSN_COND_LT = 0xb,
	AARCH64_INSN_COND_GT = 0xc,
	AARCH64_INSN_COND_LE = 0xd,
	AARCH64_INSN_COND_AL = 0xe,
};

enum aarch64_insn_branch_type : int {
	AARCH64_INSN_BRANCH_NOLINK = 0,
	AARCH64_INSN_BRANCH_LINK = 1,
	AARCH64_INSN_BRANCH_RETURN = 2,
	AARCH64_INSN_BRANCH_COMP_ZERO = 3,
	AARCH64_INSN_BRANCH_COMP_NONZERO = 4,
};

enum aarch64_insn_size_type : int {
	AARCH64_INSN_SIZE_8 = 0,
	AARCH64_INSN_SIZE_16 = 1,
	AARCH64_INSN_SIZE_32 = 2,
	AARCH64_INSN_SIZE_64 = 3,
};

enum aarch64_insn_ldst_type : int {
	AARCH64_INSN_LDST_LOAD_REG_OFFSET,
	AARCH64_INSN_LDST_STORE_REG_OFFSET,
	AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX,
	AARCH64_INSN_LDST_STORE_PAIR_PRE_INDEX,
	AARCH64_INSN_LDST_LOAD_PAIR_POST_INDEX,
	AARCH64_INSN_LDST_STORE_PAIR_POST_INDEX,
	AARCH64_INSN_LDST_LOAD_EX,
	AARCH64_INSN_LDST_STORE_EX,
};

enum aarch64_insn_adsb_type : int {
	AARCH64_INSN_ADSB_ADD,
	AARCH64_INSN_ADSB_SUB,
	AARCH64_INSN_ADSB_ADD_SETFLAGS,
	AARCH64_INSN_ADSB_SUB_SETFLAGS,
};

enum aarch64_insn_movewide_type : int {
	AARCH64_INSN_MOVEWIDE_ZERO,
	AARCH64_INSN_MOVEWIDE_KEEP,
	AARCH64_INSN_MOVEWIDE_INVERSE,
};

enum aarch64_insn_bitfield_type : int {
	AARCH64_INSN_BITFIELD_MOVE,
	AARCH64_INSN_BITFIELD_MOVE_UNSIGNED,
	AARCH64_INSN_BITFIELD_MOVE_SIGNED,
};

enum aarch64_insn_data1_type : int {
	AARCH64_INSN_DATA1_REVERSE_16,
	AARCH64_INSN_DATA1_REVERSE_32,
	AARCH64_INSN_DATA1_REVERSE_64,
};

enum aarch64_insn_data2_type : int {
	AARCH64_INSN_DATA2_UDIV,
	AARCH64_INSN_DATA2_SDIV,
	AARCH64_INSN_DATA2_LSLV,
	AARCH64_INSN_DATA2_LSRV,
	AARCH64_INSN_DATA2_ASRV,
	AARCH64_INSN_DATA2_RORV,
};

enum aarch64_insn_data3_type : int {
	AARCH64_INSN_DATA3_MADD,
	AARCH64_INSN_DATA3_MSUB,
};

enum aarch64_insn_logic_type : int {
	AARCH64_INSN_LOGIC_AND,
	AARCH64_INSN_LOGIC_BIC,
	AARCH64_INSN_LOGIC_ORR,
	AARCH64_INSN_LOGIC_ORN,
	AARCH64_INSN_LOGIC_EOR,
	AARCH64_INSN_LOGIC_EON,
	AARCH64_INSN_LOGIC_AND_SETFLAGS,
	AARCH64_INSN_LOGIC_BIC_SETFLAGS,
};

enum aarch64_insn_prfm_type : int {
	AARCH64_INSN_PRFM_TYPE_PLD,
	AARCH64_INSN_PRFM_TYPE_PLI,
	AARCH64_INSN_PRFM_TYPE_PST,
};

enum aarch64_insn_prfm_target : int {
	AARCH64_INSN_PRFM_TARGET_L1,
	AARCH64_INSN_PRFM_TARGET_L2,
	AARCH64_INSN_PRFM_TARGET_L3,
};

enum aarch64_insn_prfm_policy : int {
	AARCH64_INSN_PRFM_POLICY_KEEP,
	AARCH64_INSN_PRFM_POLICY_STRM,
};

enum aarch64_insn_adr_type : int {
	AARCH64_INSN_ADR_TYPE_ADRP,
	AARCH64_INSN_ADR_TYPE_ADR,
};

/* Encoding classes, by instruction bits 28:25. */
enum aarch64_insn_encoding_class : int {
	AARCH64_INSN_CLS_UNKNOWN,
	AARCH64_INSN_CLS_SVE,
	AARCH64_INSN_CLS_DP_IMM,
	AARCH64_INSN_CLS_DP_REG,
	AARCH64_INSN_CLS_DP_FPSIMD,
	AARCH64_INSN_CLS_LDST,
	AARCH64_INSN_CLS_BR_SYS,
};

/* Classifiers for the few forms the patchers must recognise. */
static inline bool aarch64_insn_is_b(u32 insn) { return (insn & 0xfc000000) == 0x14000000; }
static inline bool aarch64_insn_is_bl(u32 insn) { return (insn & 0xfc000000) == 0x94000000; }
static inline bool aarch64_insn_is_cbz(u32 insn) { return (insn & 0x7f000000) == 0x34000000; }
static inline bool aarch64_insn_is_cbnz(u32 insn) { return (insn & 0x7f000000) == 0x35000000; }
static inline bool aarch64_insn_is_tbz(u32 insn) { return (insn & 0x7f000000) == 0x36000000; }
static inline bool aarch64_insn_is_tbnz(u32 insn) { return (insn & 0x7f000000) == 0x37000000; }
static inline bool aarch64_insn_is_bcond(u32 insn) { return (insn & 0xff000010) == 0x54000000; }
static inline bool aarch64_insn_is_adr(u32 insn) { return (insn & 0x9f000000) == 0x10000000; }
static inline bool aarch64_insn_is_adrp(u32 insn) { return (insn & 0x9f000000) == 0x90000000; }
static inline bool aarch64_insn_is_br(u32 insn) { return (insn & 0xfffffc1f) == 0xd61f0000; }
static inline bool aarch64_insn_is_blr(u32 insn) { return (insn & 0xfffffc1f) == 0xd63f0000; }
static inline bool aarch64_insn_is_ret(u32 insn) { return (insn & 0xfffffc1f) == 0xd65f0000; }
static inline bool aarch64_insn_is_hint(u32 insn) { return (insn & 0xfffff01f) == 0xd503201f; }
static inline bool aarch64_insn_is_nop(u32 insn) { return insn == AARCH64_INSN_NOP; }

__BEGIN_DECLS
enum aarch64_insn_encoding_class aarch64_get_insn_class(u32 insn);
bool aarch64_insn_is_branch_imm(u32 insn);
bool aarch64_insn_is_branch(u32 insn);
bool aarch64_insn_uses_literal(u32 insn);
bool aarch64_insn_is_steppable_hint(u32 insn);

u64 aarch64_insn_decode_immediate(enum aarch64_insn_imm_type type, u32 insn);
u32 aarch64_insn_encode_immediate(enum aarch64_insn_imm_type type, u32 insn, u64 imm);
u32 aarch64_insn_decode_register(enum aarch64_insn_register_type type, u32 insn);
s32 aarch64_get_branch_offset(u32 insn);
u32 aarch64_set_branch_offset(u32 insn, s32 offset);
s32 aarch64_insn_adrp_get_offset(u32 insn);
u32 aarch64_insn_adrp_set_offset(u32 insn, s32 offset);
u32 aarch64_insn_extract_system_reg(u32 insn);
bool aarch32_insn_is_wide(u32 insn);
u32 aarch32_insn_extract_reg_num(u32 insn, int offset);
u32 aarch32_insn_mcr_extract_opc2(u32 insn);
u32 aarch32_insn_mcr_extract_crm(u32 insn);

u32 aarch64_insn_gen_nop(void);
u32 aarch64_insn_gen_hint(enum aarch64_insn_hint_cr_op op);
u32 aarch64_insn_gen_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_branch_type type);
u32 aarch64_insn_gen_comp_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_register reg,
				     enum aarch64_insn_variant variant, enum aarch64_insn_branch_type type);
u32 aarch64_insn_gen_cond_branch_imm(unsigned long pc, unsigned long addr, enum aarch64_insn_condition cond);
u32 aarch64_insn_gen_branch_reg(enum aarch64_insn_register reg, enum aarch64_insn_branch_type type);
u32 aarch64_insn_gen_load_store_reg(enum aarch64_insn_register reg, enum aarch64_insn_register base,
				    enum aarch64_insn_register offset, enum aarch64_insn_size_type size,
				    enum aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_load_store_pair(enum aarch64_insn_register reg1, enum aarch64_insn_register reg2,
				     enum aarch64_insn_register base, int offset,
				     enum aarch64_insn_variant variant, enum aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_load_store_ex(enum aarch64_insn_register reg, enum aarch64_insn_register base,
				   enum aarch64_insn_register state, enum aarch64_insn_size_type size,
				   enum aarch64_insn_ldst_type type);
u32 aarch64_insn_gen_ldadd(enum aarch64_insn_register result, enum aarch64_insn_register address,
			   enum aarch64_insn_register value, enum aarch64_insn_size_type size);
u32 aarch64_insn_gen_stadd(enum aarch64_insn_register address, enum aarch64_insn_register value,
			   enum aarch64_insn_size_type size);
u32 aarch64_insn_gen_prefetch(enum aarch64_insn_register base, enum aarch64_insn_prfm_type type,
			      enum aarch64_insn_prfm_target target, enum aarch64_insn_prfm_policy policy);
u32 aarch64_insn_gen_add_sub_imm(enum aarch64_insn_register dst, enum aarch64_insn_register src, int imm,
				 enum aarch64_insn_variant variant, enum aarch64_insn_adsb_type type);
u32 aarch64_insn_gen_bitfield(enum aarch64_insn_register dst, enum aarch64_insn_register src, int immr,
			      int imms, enum aarch64_insn_variant variant, enum aarch64_insn_bitfield_type type);
u32 aarch64_insn_gen_movewide(enum aarch64_insn_register dst, int imm, int shift,
			      enum aarch64_insn_variant variant, enum aarch64_insn_movewide_type type);
u32 aarch64_insn_gen_add_sub_shifted_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
					 enum aarch64_insn_register reg, int shift,
					 enum aarch64_insn_variant variant, enum aarch64_insn_adsb_type type);
u32 aarch64_insn_gen_data1(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_variant variant, enum aarch64_insn_data1_type type);
u32 aarch64_insn_gen_data2(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_register reg, enum aarch64_insn_variant variant,
			   enum aarch64_insn_data2_type type);
u32 aarch64_insn_gen_data3(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			   enum aarch64_insn_register reg1, enum aarch64_insn_register reg2,
			   enum aarch64_insn_variant variant, enum aarch64_insn_data3_type type);
u32 aarch64_insn_gen_logical_shifted_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
					 enum aarch64_insn_register reg, int shift,
					 enum aarch64_insn_variant variant, enum aarch64_insn_logic_type type);
u32 aarch64_insn_gen_move_reg(enum aarch64_insn_register dst, enum aarch64_insn_register src,
			      enum aarch64_insn_variant variant);
u32 aarch64_insn_gen_logical_immediate(enum aarch64_insn_logic_type type, enum aarch64_insn_variant variant,
				       enum aarch64_insn_register Rn, enum aarch64_insn_register Rd, u64 imm);
u32 aarch64_insn_gen_extr(enum aarch64_insn_variant variant, enum aarch64_insn_register Rm,
			  enum aarch64_insn_register Rn, enum aarch64_insn_register Rd, u8 lsb);
u32 aarch64_insn_gen_adr(unsigned long pc, unsigned long addr, enum aarch64_insn_register reg,
			 enum aarch64_insn_adr_type type);

/* The 16 AArch32 condition tests on a saved PSTATE, by condition code. */
typedef bool(pstate_check_t)(unsigned long);
extern pstate_check_t *const aarch32_opcode_cond_checks[16];

/* Text patching (arch/arm64/kernel/patching.cpp). */
int aarch64_insn_read(void *addr, u32 *insnp);
int aarch64_insn_write(void *addr, u32 insn);
int aarch64_insn_patch_text_nosync(void *addr, u32 insn);
int aarch64_insn_patch_text(void *addrs[], u32 insns[], int cnt);
__END_DECLS
