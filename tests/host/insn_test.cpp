// The A64 instruction library: generated words against the assembler's own
// encodings (llvm-mc), the reach and alignment limits of the branches, the
// bitmask immediates, the field decoders and the classifiers.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <asm/insn.h>
#include "host_support.h"

namespace {

constexpr u32 FAULT = AARCH64_BREAK_FAULT;
#define R(n) ((enum aarch64_insn_register)(n))
constexpr auto V32 = AARCH64_INSN_VARIANT_32BIT;
constexpr auto V64 = AARCH64_INSN_VARIANT_64BIT;

TEST(Insn, GeneratorsMatchTheAssembler)
{
	struct {
		const char *what;
		u32 got, want;
	} cases[] = {
		{ "nop", aarch64_insn_gen_nop(), 0xd503201f },
		{ "bti c", aarch64_insn_gen_hint(AARCH64_INSN_HINT_BTIC), 0xd503245f },
		{ "br x17", aarch64_insn_gen_branch_reg(R(17), AARCH64_INSN_BRANCH_NOLINK), 0xd61f0220 },
		{ "blr x9", aarch64_insn_gen_branch_reg(R(9), AARCH64_INSN_BRANCH_LINK), 0xd63f0120 },
		{ "ret", aarch64_insn_gen_branch_reg(AARCH64_INSN_REG_LR, AARCH64_INSN_BRANCH_RETURN), 0xd65f03c0 },
		{ "ldr x1, [x2, x3]",
		  aarch64_insn_gen_load_store_reg(R(1), R(2), R(3), AARCH64_INSN_SIZE_64,
						  AARCH64_INSN_LDST_LOAD_REG_OFFSET),
		  0xf8636841 },
		{ "strb w1, [x2, x3]",
		  aarch64_insn_gen_load_store_reg(R(1), R(2), R(3), AARCH64_INSN_SIZE_8,
						  AARCH64_INSN_LDST_STORE_REG_OFFSET),
		  0x38236841 },
		{ "ldp x1, x2, [x3, #-512]!",
		  aarch64_insn_gen_load_store_pair(R(1), R(2), R(3), -512, V64, AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX),
		  0xa9e00861 },
		{ "stp w1, w2, [x3], #252",
		  aarch64_insn_gen_load_store_pair(R(1), R(2), R(3), 252, V32, AARCH64_INSN_LDST_STORE_PAIR_POST_INDEX),
		  0x289f8861 },
		{ "ldxr x1, [x2]",
		  aarch64_insn_gen_load_store_ex(R(1), R(2), AARCH64_INSN_REG_ZR, AARCH64_INSN_SIZE_64,
						 AARCH64_INSN_LDST_LOAD_EX),
		  0xc85f7c41 },
		{ "stxr w3, x1, [x2]",
		  aarch64_insn_gen_load_store_ex(R(1), R(2), R(3), AARCH64_INSN_SIZE_64, AARCH64_INSN_LDST_STORE_EX),
		  0xc8037c41 },
		{ "ldadd x1, x3, [x2]", aarch64_insn_gen_ldadd(R(3), R(2), R(1), AARCH64_INSN_SIZE_64), 0xf8210043 },
		{ "stadd w1, [x2]", aarch64_insn_gen_stadd(R(2), R(1), AARCH64_INSN_SIZE_32), 0xb821005f },
		{ "prfm pstl2strm, [x5]",
		  aarch64_insn_gen_prefetch(R(5), AARCH64_INSN_PRFM_TYPE_PST, AARCH64_INSN_PRFM_TARGET_L2,
					    AARCH64_INSN_PRFM_POLICY_STRM),
		  0xf98000b3 },
		{ "add x1, x2, #1, lsl #12", aarch64_insn_gen_add_sub_imm(R(1), R(2), 0x1000, V64, AARCH64_INSN_ADSB_ADD),
		  0x91400441 },
		{ "lsr x1, x2, #3",
		  aarch64_insn_gen_bitfield(R(1), R(2), 3, 63, V64, AARCH64_INSN_BITFIELD_MOVE_UNSIGNED), 0xd343fc41 },
		{ "sbfm w1, w2, #31, #0",
		  aarch64_insn_gen_bitfield(R(1), R(2), 31, 0, V32, AARCH64_INSN_BITFIELD_MOVE_SIGNED), 0x131f0041 },
		{ "movk x1, #0xffff, lsl #48",
		  aarch64_insn_gen_movewide(R(1), 0xffff, 48, V64, AARCH64_INSN_MOVEWIDE_KEEP), 0xf2ffffe1 },
		{ "movn w1, #0x1234, lsl #16",
		  aarch64_insn_gen_movewide(R(1), 0x1234, 16, V32, AARCH64_INSN_MOVEWIDE_INVERSE), 0x12a24681 },
		{ "subs x1, x2, x3, lsl #63",
		  aarch64_insn_gen_add_sub_shifted_reg(R(1), R(2), R(3), 63, V64, AARCH64_INSN_ADSB_SUB_SETFLAGS),
		  0xeb03fc41 },
		{ "rev16 w1, w2", aarch64_insn_gen_data1(R(1), R(2), V32, AARCH64_INSN_DATA1_REVERSE_16), 0x5ac00441 },
		{ "rev32 x1, x2", aarch64_insn_gen_data1(R(1), R(2), V64, AARCH64_INSN_DATA1_REVERSE_32), 0xdac00841 },
		{ "rev x1, x2", aarch64_insn_gen_data1(R(1), R(2), V64, AARCH64_INSN_DATA1_REVERSE_64), 0xdac00c41 },
		{ "udiv x1, x2, x3", aarch64_insn_gen_data2(R(1), R(2), R(3), V64, AARCH64_INSN_DATA2_UDIV), 0x9ac30841 },
		{ "rorv w1, w2, w3", aarch64_insn_gen_data2(R(1), R(2), R(3), V32, AARCH64_INSN_DATA2_RORV), 0x1ac32c41 },
		{ "madd w1, w2, w3, w4 (Ra = w4)",
		  aarch64_insn_gen_data3(R(1), R(4), R(2), R(3), V32, AARCH64_INSN_DATA3_MADD), 0x1b031041 },
		{ "msub x1, x2, x3, x4",
		  aarch64_insn_gen_data3(R(1), R(4), R(2), R(3), V64, AARCH64_INSN_DATA3_MSUB), 0x9b039041 },
		{ "bics x1, x2, x3, lsl #5",
		  aarch64_insn_gen_logical_shifted_reg(R(1), R(2), R(3), 5, V64, AARCH64_INSN_LOGIC_BIC_SETFLAGS),
		  0xea231441 },
		{ "eon w1, w2, w3, lsl #31",
		  aarch64_insn_gen_logical_shifted_reg(R(1), R(2), R(3), 31, V32, AARCH64_INSN_LOGIC_EON), 0x4a237c41 },
		{ "mov x5, x6", aarch64_insn_gen_move_reg(R(5), R(6), V64), 0xaa0603e5 },
		{ "orr x0, xzr, #0x5555555555555555",
		  aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_ORR, V64, AARCH64_INSN_REG_ZR, R(0),
						     0x5555555555555555ULL),
		  0xb200f3e0 },
		{ "and w1, w2, #0xff00ff00",
		  aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_AND, V32, R(2), R(1), 0xff00ff00), 0x12089c41 },
		{ "eor x1, x2, #0x8000000000000001 (wrapping run)",
		  aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_EOR, V64, R(2), R(1), 0x8000000000000001ULL),
		  0xd2410441 },
		{ "extr x1, x2, x3, #63", aarch64_insn_gen_extr(V64, R(3), R(2), R(1), 63), 0x93c3fc41 },
		{ "extr w1, w2, w3, #31", aarch64_insn_gen_extr(V32, R(3), R(2), R(1), 31), 0x13837c41 },
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what << std::hex << " got 0x" << c.got << " want 0x" << c.want;
}

TEST(Insn, BranchReachAndAlignment)
{
	constexpr unsigned long pc = 0xffff800010000000UL;
	constexpr unsigned long m128 = 128UL << 20;
	struct {
		unsigned long pc, addr;
		u32 want;
	} b[] = {
		{ pc, pc + m128, FAULT },	    /* exactly 128 MiB ahead: out of reach */
		{ pc, pc + m128 - 4, 0x15ffffff }, /* the last word in reach */
		{ pc, pc - m128, 0x16000000 },	    /* 128 MiB behind is in reach */
		{ pc, pc + 8, 0x14000002 },
		{ pc, pc + 2, FAULT },		    /* unaligned target */
		{ pc + 1, pc + 8, FAULT },	    /* unaligned pc */
	};
	for (auto &c : b)
		EXPECT_EQ(aarch64_insn_gen_branch_imm(c.pc, c.addr, AARCH64_INSN_BRANCH_NOLINK), c.want)
			<< std::hex << c.addr - c.pc;
	EXPECT_EQ(aarch64_insn_gen_branch_imm(pc, pc - 4, AARCH64_INSN_BRANCH_LINK), 0x97ffffffU);

	host_log.clear();
	EXPECT_EQ(aarch64_insn_gen_branch_imm(pc, pc + m128, AARCH64_INSN_BRANCH_NOLINK), FAULT);
	EXPECT_NE(host_log.find("aarch64_insn_gen_branch_imm: offset out of range"), std::string::npos) << host_log;
	host_log.clear();
	EXPECT_EQ(aarch64_insn_gen_branch_imm(pc, pc + 4, AARCH64_INSN_BRANCH_RETURN), FAULT);
	EXPECT_NE(host_log.find("unknown branch encoding 2"), std::string::npos) << host_log;

	/* 1 MiB reach of CBZ/CBNZ and B.cond. */
	EXPECT_EQ(aarch64_insn_gen_comp_branch_imm(pc, pc + 8, R(3), V64, AARCH64_INSN_BRANCH_COMP_NONZERO),
		  0xb5000043U);
	EXPECT_EQ(aarch64_insn_gen_comp_branch_imm(pc, pc + (1UL << 20), R(3), V32, AARCH64_INSN_BRANCH_COMP_ZERO),
		  FAULT);
	EXPECT_EQ(aarch64_insn_gen_comp_branch_imm(pc, pc - (1UL << 20), R(3), V32, AARCH64_INSN_BRANCH_COMP_ZERO),
		  0x34800003U);
	EXPECT_EQ(aarch64_insn_gen_cond_branch_imm(pc, pc - 4, AARCH64_INSN_COND_NE), 0x54ffffe1U);
	EXPECT_EQ(aarch64_insn_gen_cond_branch_imm(pc, pc + 4, (enum aarch64_insn_condition)15), FAULT);
	EXPECT_EQ(aarch64_insn_gen_cond_branch_imm(pc, pc + 6, AARCH64_INSN_COND_EQ), FAULT);
}

TEST(Insn, ArgumentErrors)
{
	struct {
		const char *msg;
		u32 got;
	} cases[] = {
		{ "aarch64_insn_gen_add_sub_imm: invalid immediate encoding 4097",
		  aarch64_insn_gen_add_sub_imm(R(1), R(2), 0x1001, V64, AARCH64_INSN_ADSB_ADD) },
		{ "invalid immediate encoding 16777216",
		  aarch64_insn_gen_add_sub_imm(R(1), R(2), 1 << 24, V64, AARCH64_INSN_ADSB_ADD) },
		{ "unknown register encoding 32", aarch64_insn_gen_branch_reg(R(32), AARCH64_INSN_BRANCH_LINK) },
		{ "unknown variant encoding 2",
		  aarch64_insn_gen_data2(R(1), R(2), R(3), (enum aarch64_insn_variant)2, AARCH64_INSN_DATA2_SDIV) },
		{ "unknown size encoding 4",
		  aarch64_insn_gen_load_store_reg(R(1), R(2), R(3), (enum aarch64_insn_size_type)4,
						  AARCH64_INSN_LDST_LOAD_REG_OFFSET) },
		{ "offset must be multiples of 4 in the range of [-256, 252] 256",
		  aarch64_insn_gen_load_store_pair(R(1), R(2), R(3), 256, V32, AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX) },
		{ "offset must be multiples of 8 in the range of [-512, 504] 4",
		  aarch64_insn_gen_load_store_pair(R(1), R(2), R(3), 4, V64, AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX) },
		{ "unknown load/store exclusive encoding 0",
		  aarch64_insn_gen_load_store_ex(R(1), R(2), R(3), AARCH64_INSN_SIZE_64,
						 AARCH64_INSN_LDST_LOAD_REG_OFFSET) },
		{ "unimplemented size encoding 1", aarch64_insn_gen_ldadd(R(1), R(2), R(3), AARCH64_INSN_SIZE_16) },
		{ "aarch64_insn_encode_immediate: unknown immediate encoding 12",
		  aarch64_insn_encode_immediate((enum aarch64_insn_imm_type)12, 0, 1) },
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, FAULT) << c.msg;
	/* The messages, each against a clean log. */
	auto expect_msg = [](const char *msg, auto fn) {
		host_log.clear();
		EXPECT_EQ(fn(), FAULT) << msg;
		EXPECT_NE(host_log.find(msg), std::string::npos) << "want \"" << msg << "\" in: " << host_log;
	};
	expect_msg("aarch64_insn_gen_add_sub_imm: invalid immediate encoding 4097",
		   [] { return aarch64_insn_gen_add_sub_imm(R(1), R(2), 0x1001, V64, AARCH64_INSN_ADSB_ADD); });
	expect_msg("aarch64_insn_gen_branch_reg: unknown register encoding 32",
		   [] { return aarch64_insn_gen_branch_reg(R(32), AARCH64_INSN_BRANCH_LINK); });
	expect_msg("unknown variant encoding 2", [] {
		return aarch64_insn_gen_data2(R(1), R(2), R(3), (enum aarch64_insn_variant)2, AARCH64_INSN_DATA2_SDIV);
	});
	expect_msg("offset must be multiples of 8 in the range of [-512, 504] 4", [] {
		return aarch64_insn_gen_load_store_pair(R(1), R(2), R(3), 4, V64, AARCH64_INSN_LDST_LOAD_PAIR_PRE_INDEX);
	});
	expect_msg("unimplemented size encoding 1",
		   [] { return aarch64_insn_gen_ldadd(R(1), R(2), R(3), AARCH64_INSN_SIZE_16); });
	expect_msg("unknown immediate encoding 12",
		   [] { return aarch64_insn_encode_immediate((enum aarch64_insn_imm_type)12, 0, 1); });

	/* Neither 0 nor all ones is a bitmask immediate; nor bits beyond the
	 * 32-bit width, nor two separate runs. */
	for (u64 imm : { 0ULL, ~0ULL, 0xffffffffULL, 0x100000000ULL, 0x5ULL })
		EXPECT_EQ(aarch64_insn_gen_logical_immediate(AARCH64_INSN_LOGIC_AND, imm == ~0ULL ? V64 : V32, R(1),
							     R(2), imm),
			  FAULT)
			<< std::hex << imm;
	/* The fault instruction passes every encoder unchanged. */
	EXPECT_EQ(aarch64_insn_encode_immediate(AARCH64_INSN_IMM_12, FAULT, 0), FAULT);
	EXPECT_EQ(aarch64_insn_encode_immediate(AARCH64_INSN_IMM_ADR, FAULT, 0), FAULT);
}

TEST(Insn, AddSubImmediateShiftedForm)
{
	/* 0x1000 is 1 shifted by 12: "add x1, x2, #1, lsl #12". */
	u32 insn = aarch64_insn_gen_add_sub_imm(R(1), R(2), 0x1000, V64, AARCH64_INSN_ADSB_ADD);
	EXPECT_TRUE(insn & (1U << 22));
	EXPECT_EQ(aarch64_insn_decode_immediate(AARCH64_INSN_IMM_12, insn), 1U);
	EXPECT_EQ(aarch64_insn_gen_add_sub_imm(R(1), R(2), 0xfff, V32, AARCH64_INSN_ADSB_SUB), 0x513ffc41U);
}

TEST(Insn, OffsetsDecodeAndReencode)
{
	struct {
		u32 insn;
		s32 offset;
	} cases[] = {
		{ 0x14000002, 8 },	    /* b .+8 */
		{ 0x97ffffff, -4 },	    /* bl .-4 */
		{ 0x16000000, -(128 << 20) },
		{ 0xb5000043, 8 },	    /* cbnz x3, .+8 */
		{ 0x54ffffe1, -4 },	    /* b.ne .-4 */
		{ 0x37f80041, 8 },	    /* tbnz w1, #31, .+8 */
		{ 0x3607ffe1, -4 },	    /* tbz w1, #0, .-4 */
	};
	for (auto &c : cases) {
		EXPECT_EQ(aarch64_get_branch_offset(c.insn), c.offset) << std::hex << c.insn;
		/* Cleared to offset 0 and set again gives the word back. */
		EXPECT_EQ(aarch64_set_branch_offset(aarch64_set_branch_offset(c.insn, 0), c.offset), c.insn)
			<< std::hex << c.insn;
	}
	/* ADRP: page offsets sign-extended from 33 bits. */
	u32 adrp = aarch64_insn_gen_adr(0x1000, 0x3000, R(0), AARCH64_INSN_ADR_TYPE_ADRP);
	EXPECT_EQ(adrp, 0xd0000000U); /* adrp x0, .+0x2000 */
	EXPECT_EQ(aarch64_insn_adrp_get_offset(adrp), 0x2000);
	u32 back = aarch64_insn_adrp_set_offset(adrp, -0x5000);
	EXPECT_EQ(aarch64_insn_adrp_get_offset(back), -0x5000);
	EXPECT_EQ(aarch64_insn_gen_adr(0x1000, 0x1000 + (4UL << 30), R(0), AARCH64_INSN_ADR_TYPE_ADRP), FAULT);
	EXPECT_EQ(aarch64_insn_gen_adr(0x1000, 0x1005, R(1), AARCH64_INSN_ADR_TYPE_ADR), 0x30000021U);
	EXPECT_EQ(aarch64_insn_gen_adr(0x0, 1UL << 20, R(1), AARCH64_INSN_ADR_TYPE_ADR), FAULT);

	EXPECT_EQ(aarch64_insn_decode_register(AARCH64_INSN_REGTYPE_RM, 0x9ac30841), 3U);
	EXPECT_EQ(aarch64_insn_decode_register(AARCH64_INSN_REGTYPE_RA, 0x9b039041), 4U);
	/* mrs x0, id_aa64pfr0_el1: op0 3, op1 0, CRn 0, CRm 4, op2 0. */
	EXPECT_EQ(aarch64_insn_extract_system_reg(0xd5380400), 0xc020U);
}

TEST(Insn, Classifiers)
{
	struct {
		u32 insn;
		bool branch_imm, branch, literal, steppable;
	} cases[] = {
		{ 0x14000002, true, true, false, false },   /* b */
		{ 0x54ffffe1, true, true, false, false },   /* b.ne */
		{ 0x3607ffe1, true, true, false, false },   /* tbz */
		{ 0xd65f03c0, false, true, false, false },  /* ret */
		{ 0xd65f0bff, false, true, false, false },  /* retaa */
		{ 0xd71f0a20, false, true, false, false },  /* braa x17, x0 */
		{ 0xd63f083f, false, true, false, false },  /* blraaz x1 */
		{ 0x58000041, false, false, true, false },  /* ldr x1, literal */
		{ 0x98000041, false, false, true, false },  /* ldrsw literal */
		{ 0x90000010, false, false, true, false },  /* adrp */
		{ 0x10000021, false, false, true, false },  /* adr */
		{ 0xd503201f, false, false, false, true },  /* nop */
		{ 0xd503233f, false, false, false, true },  /* paciasp */
		{ 0xd50324df, false, false, false, true },  /* bti jc */
		{ 0xd50323bf, false, false, false, false }, /* autiasp */
		{ 0xd503203f, false, false, false, false }, /* yield */
		{ 0xd503207f, false, false, false, false }, /* wfi */
		{ 0x91404041, false, false, false, false }, /* add */
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.insn);
		EXPECT_EQ(aarch64_insn_is_branch_imm(c.insn), c.branch_imm);
		EXPECT_EQ(aarch64_insn_is_branch(c.insn), c.branch);
		EXPECT_EQ(aarch64_insn_uses_literal(c.insn), c.literal);
		EXPECT_EQ(aarch64_insn_is_steppable_hint(c.insn), c.steppable);
	}
	EXPECT_EQ(aarch64_get_insn_class(0x91404041), AARCH64_INSN_CLS_DP_IMM);
	EXPECT_EQ(aarch64_get_insn_class(0xf8636841), AARCH64_INSN_CLS_LDST);
	EXPECT_EQ(aarch64_get_insn_class(0xd65f03c0), AARCH64_INSN_CLS_BR_SYS);
	EXPECT_EQ(aarch64_get_insn_class(0x9ac30841), AARCH64_INSN_CLS_DP_REG);
	EXPECT_EQ(aarch64_get_insn_class(0x04000000), AARCH64_INSN_CLS_SVE);
	EXPECT_EQ(aarch64_get_insn_class(0x00000000), AARCH64_INSN_CLS_UNKNOWN);
	EXPECT_TRUE(aarch32_insn_is_wide(0xe800));
	EXPECT_FALSE(aarch32_insn_is_wide(0xe7ff));
}

TEST(Insn, Aarch32ConditionChecks)
{
	constexpr unsigned long N = 1UL << 31, Z = 1UL << 30, C = 1UL << 29, V = 1UL << 28;
	/* For each flag set: the 16 expected results EQ..NV. */
	struct {
		unsigned long pstate;
		const char *want; /* '1' true, '0' false, by condition 0..15 */
	} cases[] = {
		{ 0, "0101010101101011" },
		{ Z, "1001010101100111" },
		{ C, "0110010110101011" },
		{ N | V, "0101101001101011" },
		{ N, "0101100101010111" },
		{ C | Z, "1010010101100111" },
	};
	for (auto &c : cases)
		for (int cond = 0; cond < 16; cond++)
			EXPECT_EQ(aarch32_opcode_cond_checks[cond](c.pstate), c.want[cond] == '1')
				<< std::hex << c.pstate << " cond " << std::dec << cond;
}

} // namespace
