/* The per-CPU softirq threads "ksoftirqd/%u": a per-CPU thread
 * description run by the hot-plug thread machinery, which creates each
 * CPU's thread before the CPU starts and parks it while the CPU is down;
 * the thread runs the softirqs left to it while any are pending.  Kept
 * apart from the softirq core so that code that only raises softirqs does
 * not link the thread machinery. */
#include <vemar/interrupt.h>
#include <vemar/percpu.h>
#include <vemar/smpboot.h>
#include <vemar/cpuhotplug.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <asm/irqflags.h>

DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

namespace {

int ksoftirqd_should_run(unsigned int)
{
	return local_softirq_pending();
}

void run_ksoftirqd(unsigned int)
{
	unsigned long flags = local_irq_save();
	if (local_softirq_pending()) {
		__do_softirq();
		local_irq_restore(flags);
		cond_resched();
		return;
	}
	local_irq_restore(flags);
}

struct smpboot_thread_spec softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

bool ksoftirqd_spawned;

} // namespace

int spawn_ksoftirqd(void)
{
	/* Start-up calls it before the initcall levels run; once only. */
	if (ksoftirqd_spawned)
		return 0;
	ksoftirqd_spawned = true;
	cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);
