/* The idle class and the idle loop.  Each CPU's idle task runs do_idle
 * whenever nothing else is runnable; it tests for a pending reschedule with
 * interrupts masked before it enters the idle instruction, so a wake-up
 * interrupt that arrives after the test ends the idle state at once. */
#include "sched.h"
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/dump_stack.h>
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <vemar/smp.h>
#include <vemar/cpuhotplug.h>
#include <vemar/cpumask.h>


int cpu_idle_force_poll;

static int __init cpu_idle_poll_setup(char *)
{
	cpu_idle_force_poll = 1;
	return 1;
}
__setup("nohlt", cpu_idle_poll_setup);

static int __init cpu_idle_nopoll_setup(char *)
{
	cpu_idle_force_poll = 0;
	return 1;
}
__setup("hlt", cpu_idle_nopoll_setup);

void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

__BEGIN_DECLS
void arch_cpu_idle_dead(void);
void cpuhp_online_idle(enum cpuhp_state state);
void rcu_idle_enter(void) __weak;
void rcu_idle_exit(void) __weak;
__END_DECLS

namespace {

void cpu_idle_poll(void)
{
	if (rcu_idle_enter)
		rcu_idle_enter();
	local_irq_enable();
	while (!need_resched() && cpu_idle_force_poll)
		cpu_relax();
	if (rcu_idle_exit)
		rcu_idle_exit();
}

/* No CPU-idle driver exists: the default idle instruction. */
void cpuidle_idle_call(void)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	/* RCU treats the CPU as idle (an extended quiescent state) while it
	 * waits for an interrupt. */
	if (rcu_idle_enter)
		rcu_idle_enter();
	arch_cpu_idle();
	if (rcu_idle_exit)
		rcu_idle_exit();
}

void do_idle(void)
{
	struct rq *rq = this_rq();
	while (!need_resched()) {
		smp_rmb();
		local_irq_disable();
		/* A CPU taken down ends here, in its idle task. */
		if (!cpu_online(smp_processor_id())) {
			arch_cpu_idle_dead();
		}
		sched_idle_loop_count(rq);
		if (cpu_idle_force_poll)
			cpu_idle_poll();
		else
			cpuidle_idle_call();
		if (WARN_ON_ONCE(irqs_disabled()))
			local_irq_enable();
		/* Wake-ups queued for this CPU by others. */
		if (READ_ONCE(rq->wake_list))
			break;
	}
	/* The flag was seen here, not folded in by an interrupt: mirror it in
	 * the preemption word. */
	if (need_resched())
		set_preempt_need_resched();
	smp_mb();
	flush_smp_call_function_from_idle();
	sched_idle_flush_wakeups();
	schedule_idle();
}

} // namespace

void cpu_startup_entry(int state)
{
	cpuhp_online_idle((enum cpuhp_state)state);
	for (;;)
		do_idle();
}

/* ---- the idle class ---- */

void dequeue_task_idle(struct rq *rq, struct task_struct *, int)
{
	raw_spin_rq_unlock(rq);
	pr_err("bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock(rq);
}

void check_preempt_curr_idle(struct rq *rq, struct task_struct *, int)
{
	resched_curr(rq);
}

void set_next_task_idle(struct rq *rq, struct task_struct *, bool)
{
	if (sched_schedstats)
		rq->sched_goidle++;
	rq->idle_stamp = rq_clock(rq);
}

struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *next = rq->idle;
	set_next_task_idle(rq, next, true);
	return next;
}

struct task_struct *pick_task_idle(struct rq *rq)
{
	return rq->idle;
}

void put_prev_task_idle(struct rq *, struct task_struct *) {}

int balance_idle(struct rq *, struct task_struct *, struct rq_flags *)
{
	WARN_ON_ONCE(1);
	return 0;
}

int select_task_rq_idle(struct task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

void task_tick_idle(struct rq *, struct task_struct *, int) {}

void switched_to_idle(struct rq *, struct task_struct *)
{
	BUG();
}

void prio_changed_idle(struct rq *, struct task_struct *, int)
{
	BUG();
}

void update_curr_idle(struct rq *) {}
