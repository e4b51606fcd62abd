// Classic BPF: the checker's opcode table and program rules, the loader with
// an extra check and the kept copy, the interpreter on call records, and
// seccomp's own program rules and the evaluation behind its allow cache.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <vector>
#include <vemar/filter.h>
#include <vemar/errno.h>
#include "../../kernel/seccomp_internal.h"

namespace {

using prog = std::vector<struct sock_filter>;

constexpr u16 LD_IMM = BPF_LD | BPF_IMM, LDX_IMM = BPF_LDX | BPF_IMM, ST = BPF_ST, STX = BPF_STX,
	      LD_MEM = BPF_LD | BPF_MEM, LDX_MEM = BPF_LDX | BPF_MEM, RET_K = BPF_RET | BPF_K,
	      RET_A = BPF_RET | BPF_A, JA = BPF_JMP | BPF_JA, JEQ_K = BPF_JMP | BPF_JEQ | BPF_K,
	      LD_W_ABS = BPF_LD | BPF_W | BPF_ABS, LD_H_ABS = BPF_LD | BPF_H | BPF_ABS,
	      LD_B_ABS = BPF_LD | BPF_B | BPF_ABS, DIV_K = BPF_ALU | BPF_DIV | BPF_K,
	      DIV_X = BPF_ALU | BPF_DIV | BPF_X, MOD_K = BPF_ALU | BPF_MOD | BPF_K,
	      LSH_K = BPF_ALU | BPF_LSH | BPF_K, RSH_K = BPF_ALU | BPF_RSH | BPF_K;

struct sock_filter I(u16 code, u32 k = 0, u8 jt = 0, u8 jf = 0)
{
	return { code, jt, jf, k };
}

int check(const prog &p)
{
	return bpf_check_classic(p.data(), (unsigned)p.size());
}

/* The opcodes the checker takes: every other one of 0..0xffff is refused. */
const u16 accepted[] = {
	0x00, 0x01, 0x02, 0x03, 0x04, 0x0c, 0x14, 0x1c, 0x24, 0x2c, 0x34, 0x3c, 0x44, 0x4c, 0x54, 0x5c, 0x64,
	0x6c, 0x74, 0x7c, 0x84, 0x94, 0x9c, 0xa4, 0xac, 0x05, 0x15, 0x1d, 0x25, 0x2d, 0x35, 0x3d, 0x45, 0x4d,
	0x06, 0x16, 0x07, 0x87, 0x20, 0x28, 0x30, 0x40, 0x48, 0x50, 0x60, 0x61, 0x80, 0x81, 0xb1,
};

TEST(bpf_classic, opcode_table)
{
	ASSERT_EQ(sizeof(accepted) / sizeof(accepted[0]), 49U);
	for (unsigned code = 0; code < 0x10000; code++) {
		bool want = false;
		for (u16 a : accepted)
			want |= a == code;
		/* k = 1 keeps divisions, shifts and scratch indices valid; the
		 * scratch loads read a word stored first; jumps land on the
		 * return. */
		prog p = { I(ST, 1), I((u16)code, 1), I(RET_K, 0), I(RET_K, 0) };
		if (BPF_CLASS(code) == BPF_JMP)
			p[1].k = 0;
		EXPECT_EQ(check(p), want ? 0 : -EINVAL) << std::hex << code;
	}
}

TEST(bpf_classic, programs)
{
	struct {
		const char *what;
		prog p;
		int want;
	} cases[] = {
		{ "return 0xffff alone", { I(RET_K, 0xffff) }, 0 },
		{ "return A alone", { I(RET_A) }, 0 },
		{ "empty", {}, -EINVAL },
		{ "no return at the end", { I(RET_K), I(LD_IMM, 1) }, -EINVAL },
		{ "store index 15", { I(ST, 15), I(RET_K) }, 0 },
		{ "store index 16", { I(ST, 16), I(RET_K) }, -EINVAL },
		{ "X store index 16", { I(STX, 16), I(RET_K) }, -EINVAL },
		{ "load index 16", { I(LD_MEM, 16), I(RET_K) }, -EINVAL },
		{ "shift by 31", { I(LSH_K, 31), I(RSH_K, 31), I(RET_A) }, 0 },
		{ "left shift by 32", { I(LSH_K, 32), I(RET_A) }, -EINVAL },
		{ "right shift by 32", { I(RSH_K, 32), I(RET_A) }, -EINVAL },
		{ "constant division by 0", { I(DIV_K, 0), I(RET_A) }, -EINVAL },
		{ "constant modulo by 0", { I(MOD_K, 0), I(RET_A) }, -EINVAL },
		{ "division by X", { I(DIV_X), I(RET_A) }, 0 },
		{ "jump to the last", { I(JA, 1), I(RET_K), I(RET_K) }, 0 },
		{ "jump past the end", { I(JA, 2), I(RET_K), I(RET_K) }, -EINVAL },
		{ "jump of -1", { I(JA, 0xffffffff), I(RET_K) }, -EINVAL },
		{ "true branch to the last", { I(JEQ_K, 0, 1, 0), I(RET_K), I(RET_K) }, 0 },
		{ "true branch past the end", { I(JEQ_K, 0, 2, 0), I(RET_K), I(RET_K) }, -EINVAL },
		{ "false branch past the end", { I(JEQ_K, 0, 0, 2), I(RET_K), I(RET_K) }, -EINVAL },
		{ "ancillary offset 0", { I(LD_H_ABS, 0xfffff000), I(RET_A) }, 0 },
		{ "ancillary offset 60", { I(LD_W_ABS, 0xfffff000 + 60), I(RET_A) }, 0 },
		{ "ancillary offset 64", { I(LD_W_ABS, 0xfffff000 + 64), I(RET_A) }, -EINVAL },
		{ "ancillary offset 2", { I(LD_B_ABS, 0xfffff000 + 2), I(RET_A) }, -EINVAL },
		{ "network-header offset", { I(LD_W_ABS, 0xfff00000), I(RET_A) }, 0 },
		{ "scratch word stored first", { I(ST, 3), I(LD_MEM, 3), I(RET_A) }, 0 },
		{ "scratch word never stored", { I(LD_MEM, 3), I(RET_A) }, -EINVAL },
		{ "X scratch word never stored", { I(LDX_MEM, 5), I(RET_A) }, -EINVAL },
		/* Stored on the false branch only, read where both meet. */
		{ "scratch word stored on one branch",
		  { I(JEQ_K, 0, 1, 0), I(ST, 2), I(LD_MEM, 2), I(RET_A) }, -EINVAL },
		{ "scratch word stored on both branches",
		  { I(ST, 2), I(JEQ_K, 0, 1, 0), I(ST, 4), I(LD_MEM, 2), I(RET_A) }, 0 },
		{ "scratch word stored by X", { I(LDX_IMM, 7), I(STX, 9), I(LD_MEM, 9), I(RET_A) }, 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(check(c.p), c.want) << c.what;
	prog longest(BPF_MAXINSNS, I(LD_IMM, 1));
	longest.back() = I(RET_K);
	EXPECT_EQ(check(longest), 0);
	longest.push_back(I(RET_K));
	EXPECT_EQ(check(longest), -EINVAL);
}

/* Built from "user" memory (the host's own) through an extra check. */
int refuse_all(struct sock_filter *, unsigned int)
{
	return -EACCES;
}
int rewrite_first(struct sock_filter *f, unsigned int)
{
	f[0].k = 42;
	return 0;
}

TEST(bpf_classic, create_from_user)
{
	prog p = { I(LD_IMM, 7), I(RET_A) };
	struct sock_fprog fp = { (u16)p.size(), p.data() };
	struct bpf_prog *out = nullptr;
	ASSERT_EQ(bpf_prog_create_from_user(&out, &fp, rewrite_first, true), 0);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->len, 2U);
	EXPECT_EQ(out->insns[0].k, 42U);
	ASSERT_NE(out->orig, nullptr);
	EXPECT_EQ(out->orig[0].k, 7U); /* the copy as submitted */
	bpf_prog_destroy(out);

	out = nullptr;
	EXPECT_EQ(bpf_prog_create_from_user(&out, &fp, refuse_all, false), -EACCES);
	EXPECT_EQ(out, nullptr);
	struct sock_fprog empty = { 0, p.data() };
	EXPECT_EQ(bpf_prog_create_from_user(&out, &empty, nullptr, false), -EINVAL);
	struct sock_fprog nowhere = { 2, nullptr };
	EXPECT_EQ(bpf_prog_create_from_user(&out, &nowhere, nullptr, false), -EINVAL);
	prog bad = { I(LD_MEM, 1), I(RET_A) };
	struct sock_fprog badp = { 2, bad.data() };
	EXPECT_EQ(bpf_prog_create_from_user(&out, &badp, nullptr, false), -EINVAL);
}

u32 run(const prog &p, const struct seccomp_call_data &sd)
{
	struct sock_fprog fp = { (u16)p.size(), const_cast<struct sock_filter *>(p.data()) };
	struct bpf_prog *bp = nullptr;
	EXPECT_EQ(bpf_prog_create_from_user(&bp, &fp, nullptr, false), 0);
	if (!bp)
		return 0xdead;
	u32 r = bpf_prog_run_seccomp(bp, &sd);
	bpf_prog_destroy(bp);
	return r;
}

TEST(bpf_classic, runs_on_call_data)
{
	struct seccomp_call_data sd = {};
	sd.nr = 172;
	sd.arch = AUDIT_ARCH_AARCH64;
	sd.args[1] = 0x1122334455667788ULL;
	/* nr == 172 ? errno 5 : allow */
	prog by_nr = { I(LD_W_ABS, 0), I(JEQ_K, 172, 0, 1), I(RET_K, SECCOMP_RET_ERRNO | 5),
		       I(RET_K, SECCOMP_RET_ALLOW) };
	EXPECT_EQ(run(by_nr, sd), SECCOMP_RET_ERRNO | 5);
	sd.nr = 173;
	EXPECT_EQ(run(by_nr, sd), SECCOMP_RET_ALLOW);
	/* The low and high words of the second argument. */
	EXPECT_EQ(run({ I(LD_W_ABS, 24), I(RET_A) }, sd), 0x55667788U);
	EXPECT_EQ(run({ I(LD_W_ABS, 28), I(RET_A) }, sd), 0x11223344U);
	EXPECT_EQ(run({ I(LD_W_ABS, 4), I(RET_A) }, sd), AUDIT_ARCH_AARCH64);
	/* Arithmetic, scratch words and the index register. */
	EXPECT_EQ(run({ I(LD_IMM, 6), I(ST, 0), I(LDX_IMM, 7), I(BPF_ALU | BPF_MUL | BPF_X), I(STX, 1),
			I(LDX_MEM, 0), I(BPF_ALU | BPF_ADD | BPF_X), I(RET_A) },
		      sd),
		  48U);
	/* A division by an X of 0 ends the program with 0. */
	EXPECT_EQ(run({ I(LD_IMM, 6), I(DIV_X), I(RET_K, 9) }, sd), 0U);
	EXPECT_EQ(run({ I(LD_IMM, 1), I(BPF_ALU | BPF_NEG), I(RET_A) }, sd), 0xffffffffU);
	EXPECT_EQ(run({ I(LD_IMM, 5), I(BPF_JMP | BPF_JSET | BPF_K, 4, 1, 0), I(RET_K, 1), I(RET_K, 2) }, sd),
		  2U);
	EXPECT_EQ(run({ I(LD_IMM, 5), I(BPF_JMP | BPF_JGT | BPF_K, 5, 1, 0), I(RET_K, 1), I(RET_K, 2) }, sd),
		  1U);
}

/* Seccomp's own rules on top of the classic checks. */
TEST(bpf_classic, seccomp_rules)
{
	const u16 allowed[] = {
		0x00, 0x01, 0x02, 0x03, 0x04, 0x0c, 0x14, 0x1c, 0x24, 0x2c, 0x34, 0x3c, 0x44, 0x4c, 0x54,
		0x5c, 0x64, 0x6c, 0x74, 0x7c, 0x84, 0xa4, 0xac, 0x05, 0x15, 0x1d, 0x25, 0x2d, 0x35, 0x3d,
		0x45, 0x4d, 0x06, 0x16, 0x07, 0x87, 0x20, 0x60, 0x61, 0x80, 0x81,
	};
	for (unsigned code = 0; code < 0x10000; code++) {
		bool want = false;
		for (u16 a : allowed)
			want |= a == code;
		struct sock_filter f = I((u16)code, 0);
		EXPECT_EQ(seccomp_check_filter(&f, 1), want ? 0 : -EINVAL) << std::hex << code;
	}
	for (u32 k = 0; k < 80; k++) {
		struct sock_filter f = I(LD_W_ABS, k);
		EXPECT_EQ(seccomp_check_filter(&f, 1), k < 64 && k % 4 == 0 ? 0 : -EINVAL) << k;
	}
	struct sock_filter anc = I(LD_W_ABS, 0xfffff000);
	EXPECT_EQ(seccomp_check_filter(&anc, 1), -EINVAL);
	/* The length loads become loads of the record's size. */
	struct sock_filter len[2] = { I(BPF_LD | BPF_W | BPF_LEN), I(BPF_LDX | BPF_W | BPF_LEN) };
	ASSERT_EQ(seccomp_check_filter(len, 2), 0);
	EXPECT_EQ(len[0].code, LD_IMM);
	EXPECT_EQ(len[0].k, 64U);
	EXPECT_EQ(len[1].code, LDX_IMM);
	EXPECT_EQ(len[1].k, 64U);
}

bool const_allow(const prog &p, s32 nr, u32 arch = AUDIT_ARCH_AARCH64)
{
	struct sock_fprog fp = { (u16)p.size(), const_cast<struct sock_filter *>(p.data()) };
	struct bpf_prog *bp = nullptr;
	EXPECT_EQ(bpf_prog_create_from_user(&bp, &fp, seccomp_check_filter, false), 0);
	if (!bp)
		return false;
	struct seccomp_call_data sd = {};
	sd.nr = nr;
	sd.arch = arch;
	bool r = seccomp_is_const_allow(bp, &sd);
	bpf_prog_destroy(bp);
	return r;
}

/* What the allow cache may take: a result that depends on the number and
 * the architecture only. */
TEST(bpf_classic, allow_cache_evaluation)
{
	prog arch_then_nr = { I(LD_W_ABS, 4), I(JEQ_K, AUDIT_ARCH_AARCH64, 1, 0), I(RET_K, SECCOMP_RET_KILL_PROCESS),
			      I(LD_W_ABS, 0), I(JEQ_K, 172, 0, 1), I(RET_K, SECCOMP_RET_ERRNO | 1),
			      I(RET_K, SECCOMP_RET_ALLOW) };
	EXPECT_TRUE(const_allow(arch_then_nr, 173));
	EXPECT_FALSE(const_allow(arch_then_nr, 172));
	EXPECT_FALSE(const_allow(arch_then_nr, 173, AUDIT_ARCH_ARM));
	/* An argument decides: never cached. */
	prog by_arg = { I(LD_W_ABS, 0), I(JEQ_K, 172, 0, 2), I(LD_W_ABS, 16), I(RET_A),
			I(RET_K, SECCOMP_RET_ALLOW) };
	EXPECT_FALSE(const_allow(by_arg, 172));
	EXPECT_TRUE(const_allow(by_arg, 5));
	/* Masks, ranges and the unconditional jump are followed. */
	prog ranges = { I(LD_W_ABS, 0), I(BPF_ALU | BPF_AND | BPF_K, 0xff), I(BPF_JMP | BPF_JGE | BPF_K, 100, 0, 1),
			I(JA, 1), I(RET_K, SECCOMP_RET_ALLOW), I(RET_K, SECCOMP_RET_LOG) };
	EXPECT_TRUE(const_allow(ranges, 99));
	EXPECT_FALSE(const_allow(ranges, 100));
	EXPECT_TRUE(const_allow(ranges, 256 + 99));
	/* A returned accumulator is not a constant. */
	EXPECT_FALSE(const_allow({ I(LD_IMM, SECCOMP_RET_ALLOW), I(RET_A) }, 1));
}

} // namespace
