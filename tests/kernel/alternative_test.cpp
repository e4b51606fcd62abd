/* Code alternatives on the machine: sites read back from the text after
 * the boot pass (a boot-scope capability) and, once the capability set is
 * final, after the second pass; a replacement branch that leaves its
 * sequence is redirected to the same target from the site. */
#include <vemar/ktest.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/insn.h>

__BEGIN_DECLS
u64 kt_alt_gic(void);
u64 kt_alt_lse(void);
u64 kt_alt_branch(void);
u64 kt_alt_branch_target(void);
__END_DECLS

/* x0 = 1 when the site was patched.  address authentication: boot scope
 * (patched by the first pass); LSE atomics: system scope (the second). */
__asm__(".pushsection .text.kt_alt, \"ax\"\n"
	".balign 4\n"
	".globl kt_alt_gic\n"
	"kt_alt_gic:\n"
	ALTERNATIVE("mov x0, #0", "mov x0, #1", ARM64_CAP_ADDR_AUTH)
	"	ret\n"
	".globl kt_alt_lse\n"
	"kt_alt_lse:\n"
	ALTERNATIVE("mov x0, #0", "mov x0, #1", ARM64_CAP_LSE_ATOMICS)
	"	ret\n"
	/* Patched: jumps out of its replacement to the target below. */
	".globl kt_alt_branch\n"
	"kt_alt_branch:\n"
	ALTERNATIVE("mov x0, #0", "b kt_alt_branch_target", ARM64_CAP_ADDR_AUTH)
	"	ret\n"
	".globl kt_alt_branch_target\n"
	"kt_alt_branch_target:\n"
	"	mov x0, #2\n"
	"	ret\n"
	".popsection\n");

namespace {

u32 first_insn(u64 (*fn)(void))
{
	u32 insn = 0;
	aarch64_insn_read((void *)fn, &insn);
	return insn;
}

constexpr u32 MOV_X0_0 = 0xd2800000, MOV_X0_1 = 0xd2800020;

} // namespace

KTEST(alternative, boot_scope_site_patched)
{
	if (!cpus_have_cap(ARM64_CAP_ADDR_AUTH))
		KT_SKIP("no address authentication");
	KT_EXPECT(alternative_is_applied(ARM64_CAP_ADDR_AUTH));
	KT_EXPECT_EQ(first_insn(kt_alt_gic), MOV_X0_1);
	KT_EXPECT_EQ(kt_alt_gic(), 1);
	/* The branch now starts at the site and still reaches its target. */
	u32 b = first_insn(kt_alt_branch);
	KT_EXPECT(aarch64_insn_is_b(b));
	KT_EXPECT_EQ((u64)kt_alt_branch + (s64)aarch64_get_branch_offset(b), (u64)kt_alt_branch_target);
	KT_EXPECT_EQ(kt_alt_branch(), 2);
}

KTEST(alternative, system_scope_site_follows_the_final_set)
{
	KT_ASSERT(system_capabilities_finalized());
	bool lse = cpus_have_cap(ARM64_CAP_LSE_ATOMICS);
	KT_EXPECT_EQ(alternative_is_applied(ARM64_CAP_LSE_ATOMICS), lse);
	KT_EXPECT_EQ(first_insn(kt_alt_lse), lse ? MOV_X0_1 : MOV_X0_0);
	KT_EXPECT_EQ(kt_alt_lse(), lse ? 1 : 0);
	/* System-scope capabilities are never in the boot pass's set. */
	KT_EXPECT(!test_bit(ARM64_CAP_LSE_ATOMICS, boot_capabilities));
}

KTEST(alternative, patch_text_needs_a_word)
{
	/* Nothing to write: refused before any CPU is stopped. */
	void *addr = (void *)kt_alt_lse;
	u32 insn = AARCH64_INSN_NOP;
	KT_EXPECT_EQ(aarch64_insn_patch_text(&addr, &insn, 0), -22);
	KT_EXPECT_EQ(aarch64_insn_patch_text_nosync((void *)((unsigned long)kt_alt_lse + 2), insn), -22);
	/* The site is unchanged. */
	KT_EXPECT_EQ(first_insn(kt_alt_lse), cpus_have_cap(ARM64_CAP_LSE_ATOMICS) ? MOV_X0_1 : MOV_X0_0);
}
