/* Cost of the scheduler's hot paths in guest instructions: a context switch
 * (two kernel threads ping-ponging on completions, counted per switch), an
 * uncontended mutex lock+unlock and an uncontended spin lock+unlock.  Under
 * "-icount shift=0" the counter delta is an exact instruction count.  The
 * cases check that the work was done, never its speed. */
#include <vemar/ktest.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/mutex.h>
#include <vemar/spinlock.h>
#include <asm/sysreg.h>

namespace {

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

u64 to_insns(u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return freq ? ticks * 1000000000ULL / freq : 0;
}

constexpr int kSwitchRounds = 20000;

struct bench_pp {
	struct completion a, b;
	int finished;
	u64 t0, t1;
	u64 switches0, switches1;
};
bench_pp bp;

int bench_ping(void *)
{
	/* Both threads are up and the first round starts here. */
	bp.switches0 = nr_context_switches();
	bp.t0 = now();
	for (int i = 0; i < kSwitchRounds; i++) {
		complete(&bp.a);
		wait_for_completion(&bp.b);
	}
	bp.t1 = now();
	bp.switches1 = nr_context_switches();
	__atomic_fetch_add(&bp.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

int bench_pong(void *)
{
	for (int i = 0; i < kSwitchRounds; i++) {
		wait_for_completion(&bp.a);
		complete(&bp.b);
	}
	__atomic_fetch_add(&bp.finished, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

KTEST(bench, context_switch)
{
	init_completion(&bp.a);
	init_completion(&bp.b);
	bp.finished = 0;
	/* pong first, so it is waiting when ping starts. */
	KT_ASSERT(kthread_run(bench_pong, nullptr, "bench-pong"));
	schedule();
	KT_ASSERT(kthread_run(bench_ping, nullptr, "bench-ping"));
	while (__atomic_load_n(&bp.finished, __ATOMIC_ACQUIRE) < 2)
		schedule();
	for (int i = 0; i < 4; i++)
		schedule();
	u64 switches = bp.switches1 - bp.switches0;
	KT_EXPECT(switches >= 2ULL * kSwitchRounds);
	u64 insns = to_insns(bp.t1 - bp.t0);
	ktest_printf("bench: context_switch %llu switches %llu instructions (%llu per switch)\n", switches, insns,
		     switches ? insns / switches : 0);
}

KTEST(bench, mutex_uncontended)
{
	constexpr int kOps = 100000;
	static DEFINE_MUTEX(m);
	u64 t0 = now();
	for (int i = 0; i < kOps; i++) {
		mutex_lock(&m);
		mutex_unlock(&m);
	}
	u64 t1 = now();
	KT_EXPECT(!mutex_is_locked(&m));
	u64 insns = to_insns(t1 - t0);
	ktest_printf("bench: mutex_lock_unlock %d pairs %llu instructions (%llu per pair)\n", kOps, insns,
		     insns / kOps);
}

KTEST(bench, spin_lock_uncontended)
{
	constexpr int kOps = 100000;
	static DEFINE_SPINLOCK(l);
	u64 t0 = now();
	for (int i = 0; i < kOps; i++) {
		spin_lock(&l);
		spin_unlock(&l);
	}
	u64 t1 = now();
	KT_EXPECT(!spin_is_locked(&l));
	u64 insns = to_insns(t1 - t0);
	ktest_printf("bench: spin_lock_unlock %d pairs %llu instructions (%llu per pair)\n", kOps, insns,
		     insns / kOps);
}
