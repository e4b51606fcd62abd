/* CPU time.  Each tick charges its 3333333 ns to the running task as user
 * or system time (or to the CPU as idle time) and to the matching per-CPU
 * counter; both are written only by their own CPU's tick.  The reported
 * user/system split scales the tick samples to the task's precise run time
 * and never lets either value go backwards. */
#include <vemar/kernel_stat.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/jiffies.h>
#include <vemar/math64.h>
#include <vemar/signal.h>
#include <vemar/rcupdate.h>
#include "sched.h"

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

namespace {

inline void task_group_account_field(enum cpu_usage_stat index, u64 cputime)
{
	this_cpu_ptr(&kernel_cpustat)->cpustat[index] += cputime;
}

inline unsigned long irq_bits()
{
	return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK);
}

} // namespace

void account_user_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	account_group_user_time(p, cputime);
	task_group_account_field(task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER, cputime);
}

void account_guest_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	account_group_user_time(p, cputime);
	p->gtime += cputime;
	u64 *cpustat = this_cpu_ptr(&kernel_cpustat)->cpustat;
	if (task_nice(p) > 0) {
		cpustat[CPUTIME_NICE] += cputime;
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		cpustat[CPUTIME_USER] += cputime;
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index)
{
	p->stime += cputime;
	account_group_system_time(p, cputime);
	task_group_account_field(index, cputime);
}

/* hardirq_offset: the hard-interrupt level of the tick itself, which does
 * not make the time interrupt time. */
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	enum cpu_usage_stat index;
	if ((preempt_count() & HARDIRQ_MASK) - (unsigned long)hardirq_offset)
		index = CPUTIME_IRQ;
	else if (preempt_count() & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

void account_idle_time(u64 cputime)
{
	u64 *cpustat = this_cpu_ptr(&kernel_cpustat)->cpustat;
	if (atomic_read(&this_rq()->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

void account_steal_time(u64 cputime)
{
	this_cpu_ptr(&kernel_cpustat)->cpustat[CPUTIME_STEAL] += cputime;
}

void account_process_tick(struct task_struct *p, int user_tick)
{
	const u64 cputime = TICK_NSEC;
	if (user_tick)
		account_user_time(p, cputime);
	else if (p != this_rq()->idle || irq_bits() != HARDIRQ_OFFSET)
		account_system_time(p, (int)HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

void account_idle_ticks(unsigned long ticks)
{
	account_idle_time((u64)ticks * TICK_NSEC);
}

void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&prev->lock, flags);
	u64 rtime = curr->sum_exec_runtime;
	if (prev->stime + prev->utime < rtime) {
		u64 stime = curr->stime, utime = curr->utime;
		if (stime == 0)
			utime = rtime;
		else if (utime == 0)
			stime = rtime;
		else
			stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
		if (stime < prev->stime)
			stime = prev->stime;
		utime = rtime - stime;
		if (utime < prev->utime) {
			utime = prev->utime;
			stime = rtime - utime;
		}
		prev->stime = stime;
		prev->utime = utime;
	}
	*ut = prev->utime;
	*st = prev->stime;
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

/* The group's CPU time: its exited threads' totals and every live
 * thread's user, system and run time.  The caller's own run time is
 * brought up to date first.  Release folds a thread's times into the
 * totals inside the group's statistics count, so a pass that saw a
 * writer is repeated. */
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	struct signal_group *sig = tsk->signal;
	if (same_thread_group(current, tsk))
		(void)task_sched_runtime(current);
	rcu_read_lock();
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&sig->stats_lock);
		times->utime = sig->utime;
		times->stime = sig->stime;
		times->sum_exec_runtime = sig->sum_sched_runtime;
		struct task_struct *t;
		for_each_thread(tsk, t) {
			times->utime += READ_ONCE(t->utime);
			times->stime += READ_ONCE(t->stime);
			times->sum_exec_runtime += READ_ONCE(t->se.sum_exec_runtime);
		}
	} while (read_seqcount_retry(&sig->stats_lock, seq));
	rcu_read_unlock();
}

void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = { p->utime, p->stime, p->se.sum_exec_runtime };
	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}
