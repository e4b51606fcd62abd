/* Cost of a kernel exception round trip: a BRK taken from EL1, through the
 * vector's stack check, frame building, class dispatch, the break-hook
 * lookup and the return path, with a hook that only steps over the BRK.
 * Under "-icount shift=0" the counter delta is an exact instruction count.
 * The case checks that every exception reached the hook, never its speed. */
#include <vemar/ktest.h>
#include <asm/debug-monitors.h>
#include <asm/traps.h>
#include <asm/sysreg.h>

namespace {

constexpr int kRounds = 1000;
int hits;

int count_brk(struct pt_regs *regs, unsigned long esr)
{
	hits++;
	arm64_skip_faulting_instruction(regs, 4);
	return DBG_HOOK_HANDLED;
}
struct break_hook bench_hook = { .node = {}, .fn = count_brk, .imm = 0x7e9, .mask = 0 };

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

} // namespace

KTEST(bench, brk_round_trip)
{
	hits = 0;
	register_kernel_break_hook(&bench_hook);
	u64 t0 = now();
	for (int i = 0; i < kRounds; i++)
		__asm__ volatile("brk #0x7e9" ::: "memory");
	u64 t1 = now();
	unregister_kernel_break_hook(&bench_hook);
	u64 freq = read_sysreg(cntfrq_el0);
	u64 insns = freq ? (t1 - t0) * 1000000000ULL / freq : 0;
	ktest_printf("bench: brk_round_trip %d exceptions %llu instructions (%llu instructions/exception)\n",
		     kRounds, (unsigned long long)insns, (unsigned long long)(insns / kRounds));
	KT_EXPECT_EQ(hits, kRounds);
}
