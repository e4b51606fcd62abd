/* The scheduler core: run queues and their locking, the run-queue clock,
 * enqueue and dequeue across the classes, the schedule loop and the context
 * switch, wake-ups and wake queues, the fork hooks, the tick, the idle task
 * set-up and the start-up of the whole scheduler.
 *
 * Sleeping and waking meet through two full barriers: a sleeper stores its
 * state and then tests its condition; a waker changes the condition and
 * then try_to_wake_up takes the task's pi_lock and issues a barrier before
 * it reads the state, while __schedule takes the run-queue lock and issues
 * a barrier before it reads the state of the task going to sleep. */
#include <asm/mmu_context.h>
#include "sched.h"
#include <vemar/task.h>
#include <vemar/sched_attr.h>
#include <vemar/wait.h>
#include <vemar/qspinlock.h>
#include <vemar/sched_clock.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/dump_stack.h>
#include <vemar/string.h>
#include <vemar/gfp.h>
#include <vemar/loadavg.h>
#include <vemar/jiffies.h>
#include <vemar/rtmutex.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <vemar/smp.h>
#include <vemar/slab.h>
#include <vemar/errno.h>
#include <vemar/rseq.h>
#include <vemar/kthread.h>
#include <vemar/rcupdate.h>

DEFINE_PER_CPU(struct rq, runqueues) __aligned(64);

unsigned int sysctl_sched_features = SCHED_FEATURES_DEFAULT;
static_assert(SCHED_FEATURES_DEFAULT ==
	      ((1U << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS) | (1U << __SCHED_FEAT_START_DEBIT) |
	       (1U << __SCHED_FEAT_LAST_BUDDY) | (1U << __SCHED_FEAT_CACHE_HOT_BUDDY) |
	       (1U << __SCHED_FEAT_WAKEUP_PREEMPTION) | (1U << __SCHED_FEAT_NONTASK_CAPACITY) |
	       (1U << __SCHED_FEAT_TTWU_QUEUE) | (1U << __SCHED_FEAT_SIS_UTIL) |
	       (1U << __SCHED_FEAT_RT_PUSH_IPI) | (1U << __SCHED_FEAT_ATTACH_AGE_LOAD) |
	       (1U << __SCHED_FEAT_WA_IDLE) | (1U << __SCHED_FEAT_WA_WEIGHT) | (1U << __SCHED_FEAT_WA_BIAS) |
	       (1U << __SCHED_FEAT_UTIL_EST) | (1U << __SCHED_FEAT_UTIL_EST_FASTUP) |
	       (1U << __SCHED_FEAT_ALT_PERIOD) | (1U << __SCHED_FEAT_BASE_SLICE)));
int sched_schedstats;
int scheduler_running;

/* Weight by nice level (index nice + 20), scaled down by 10 bits here and
 * up when loaded; the inverse is 2^32 / weight, rounded. */
const int sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};
const u32 sched_prio_to_wmult[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

/* RCU hears of context switches and voluntary preemption points (weak:
 * absent from builds without RCU). */
__BEGIN_DECLS
void rcu_note_context_switch(bool preempt) __weak;
void rcu_all_qs(void) __weak;
__END_DECLS

namespace {

constexpr unsigned int SM_NONE = 0;
constexpr unsigned int SM_PREEMPT = 1;
/* The fair pick's answer when a higher class got work meanwhile. */
struct task_struct *const RETRY_TASK = (struct task_struct *)~0UL;

constexpr u64 sysctl_sched_migration_cost = 500000;
bool sched_clock_running;

/* The scheduler's own text section bounds come with the section itself;
 * until then no address is reported as scheduler code. */

inline void rq_pin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ON_ONCE(rq->balance_callback && rq->balance_callback->func == nullptr);
}

inline void rq_unpin_lock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

} // namespace

/* ---- run-queue locking ---------------------------------------------- */

void raw_spin_rq_lock_nested(struct rq *rq, int)
{
	/* No core scheduling: every run queue uses its own lock. */
	raw_spin_lock(&rq->lock);
}

bool raw_spin_rq_trylock(struct rq *rq)
{
	return raw_spin_trylock(&rq->lock);
}

void raw_spin_rq_unlock(struct rq *rq)
{
	raw_spin_unlock(&rq->lock);
}

void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1->cpu > rq2->cpu) {
		struct rq *t = rq1;
		rq1 = rq2;
		rq2 = t;
	}
	raw_spin_rq_lock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_lock_nested(rq2, 1);
	rq1->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rq2->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
}

void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
}

struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

void __task_rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf)
{
	rf->flags = local_irq_save();
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}

void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	local_irq_restore(rf->flags);
}

/* ---- clocks ----------------------------------------------------------- */

u64 sched_clock_cpu(int)
{
	if (!sched_clock_running)
		return 0;
	return sched_clock();
}

u64 running_clock(void)
{
	return sched_clock();
}

/* The clock code's set-up, when it is linked (the host tests of the
 * scheduler run without it). */
__BEGIN_DECLS
void generic_sched_clock_init(void) __weak;
__END_DECLS

void sched_clock_init(void)
{
	sched_clock_running = true;
	if (generic_sched_clock_init) {
		unsigned long flags = local_irq_save();
		generic_sched_clock_init();
		local_irq_restore(flags);
	}
}

void update_rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ON_ONCE(rq->clock_update_flags & RQCF_UPDATED);
	rq->clock_update_flags |= RQCF_UPDATED;

	s64 delta = (s64)(sched_clock_cpu(rq->cpu) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	/* No interrupt-time accounting yet: all of delta is task time. */
	rq->clock_task += (u64)delta;
	if (rq->curr == rq->idle) {
		rq->clock_pelt = rq->clock_task;
	} else {
		u64 d = (u64)delta;
		d = (d * rq->cpu_capacity_orig) >> SCHED_FIXEDPOINT_SHIFT; /* capacity */
		d = (d * SCHED_CAPACITY_SCALE) >> SCHED_FIXEDPOINT_SHIFT;  /* frequency */
		rq->clock_pelt += d;
	}
}

/* ---- weights and priorities ------------------------------------------- */

void set_load_weight(struct task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	struct load_weight lw;
	if (task_has_idle_policy(p)) {
		lw.weight = scale_load(WEIGHT_IDLEPRIO);
		lw.inv_weight = WMULT_IDLEPRIO;
	} else {
		lw.weight = scale_load((unsigned long)sched_prio_to_weight[prio]);
		lw.inv_weight = sched_prio_to_wmult[prio];
	}
	if (update_load && p->sched_class == &fair_sched_class)
		reweight_task(p, prio);
	else
		p->se.load = lw;
}

int normal_prio(struct task_struct *p)
{
	if (dl_policy((int)p->policy))
		return -1;
	if (rt_policy((int)p->policy))
		return MAX_RT_PRIO - 1 - (int)p->rt_priority;
	return p->static_prio;
}

int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

void __setscheduler_prio(struct task_struct *p, int prio)
{
	if (dl_prio(prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	p->prio = prio;
}

/* ---- enqueue, dequeue, preemption ------------------------------------ */

static __always_inline void __enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQUEUE_RESTORE) && !p->sched_info.last_queued)
		p->sched_info.last_queued = rq_clock(rq);
	p->sched_class->enqueue_task(rq, p, flags);
}

static __always_inline void __dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQUEUE_SAVE) && p->sched_info.last_queued) {
		unsigned long long delta = rq_clock(rq) - p->sched_info.last_queued;
		p->sched_info.last_queued = 0;
		p->sched_info.run_delay += delta;
		rq->rq_sched_info_run_delay += delta;
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	__enqueue_task(rq, p, flags);
}

void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	__dequeue_task(rq, p, flags);
}

void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	__enqueue_task(rq, p, flags);
	p->on_rq = TASK_ON_RQ_QUEUED;
}

void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	p->on_rq = (flags & DEQUEUE_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING;
	__dequeue_task(rq, p, flags);
}

void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	/* Locally the flag is mirrored in the preemption word even when it
	 * was already set: a flag set without the mirror would otherwise go
	 * unseen by every voluntary preemption point for good. */
	if (rq->cpu == (int)smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	if (test_tsk_need_resched(curr))
		return;
	set_tsk_need_resched(curr);
	/* The flag is visible before the target takes the interrupt. */
	smp_mb();
	smp_send_reschedule(rq->cpu);
}

/* The reschedule interrupt: the flag set by the sender is folded into
 * the preemption word, so the return from the interrupt reschedules. */
void scheduler_ipi(void)
{
	if (test_tsk_need_resched(current))
		set_preempt_need_resched();
}

void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	if (cpu_online(cpu) || cpu == (int)smp_processor_id())
		resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq->clock_update_flags |= RQCF_REQ_SKIP;
}

void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

void set_next_task(struct rq *rq, struct task_struct *next)
{
	next->sched_class->set_next_task(rq, next, false);
}

/* ---- CPUs a task may use ------------------------------------------------ */

bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu((unsigned)cpu, p->cpus_ptr))
		return false;
	/* Pinned for a while: wherever it is, as long as the CPU runs. */
	if (p->migration_disabled)
		return cpu_online(cpu);
	if (!(p->flags & PF_KTHREAD))
		return cpu_active(cpu);
	/* A CPU's own threads run there until it is offline; other kernel
	 * threads leave a CPU that is going down. */
	if (kthread_is_per_cpu(p))
		return cpu_online(cpu);
	return cpu_online(cpu) && !cpumask_test_cpu((unsigned)cpu, cpu_dying_mask);
}

int select_fallback_rq(int cpu, struct task_struct *p)
{
	for (unsigned int dest = cpumask_first(p->cpus_ptr); dest < nr_cpu_ids; dest = cpumask_next((int)dest, p->cpus_ptr))
		if (is_cpu_allowed(p, (int)dest))
			return (int)dest;
	/* Nothing allowed is online: any online CPU will do. */
	cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(&p->cpus_mask);
	if (!(p->flags & PF_KTHREAD))
		pr_info("process %d (%s) no longer affine to cpu%d\n", p->pid, p->comm, cpu);
	return (int)cpumask_first(cpu_online_mask);
}

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	/* Pinning for a while only points the task at another mask. */
	if (flags & (SCA_MIGRATE_ENABLE | SCA_MIGRATE_DISABLE)) {
		p->cpus_ptr = new_mask;
		return;
	}
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}

void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	if (task_cpu(p) != new_cpu) {
		rseq_migrate(p);
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
		p->sched_migrated = 1;
	}
	/* The entity joins the new CPU's queue, not the one it came from. */
	p->se.cfs_rq = &cpu_rq((int)new_cpu)->cfs;
	/* The new queue's links are visible before the new CPU is. */
	smp_wmb();
	WRITE_ONCE(p->thread_info.cpu, new_cpu);
	p->wake_cpu = (int)new_cpu;
}

static __always_inline int select_task_rq(struct task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled)
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else if (p->nr_cpus_allowed == 1 && cpumask_test_cpu(task_cpu(p), p->cpus_ptr))
		cpu = (int)task_cpu(p); /* the mask's only CPU: no search */
	else
		cpu = (int)cpumask_any(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

/* ---- balance callbacks ------------------------------------------------ */

/* While a CPU goes down its queue's callback list is this placeholder: it
 * runs at every switch and nothing else is queued behind it. */
static void balance_push(struct rq *rq);
struct balance_callback balance_push_callback = { nullptr, balance_push };

void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq))
{
	if (unlikely(head->next || rq->balance_callback == head || rq->balance_callback == &balance_push_callback))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

static void __balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;
	rq->balance_callback = nullptr;
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *) = head->func;
		head->next = nullptr;
		func(rq);
		head = next;
	}
}

/* ---- the schedule loop -------------------------------------------------- */

static void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	pr_err("BUG: scheduling while atomic: %s/%d/0x%08lx\n", prev->comm, prev->pid, preempt_count());
	if (panic_on_warn)
		panic("scheduling while atomic\n");
	dump_stack();
	add_taint(TAINT_WARN, 1);
}

static inline void schedule_debug(struct task_struct *prev)
{
	if (unlikely(preempt_count() != 0)) {
		__schedule_bug(prev);
		preempt_count_set(0);
	}
	if (sched_schedstats)
		this_rq()->sched_count++;
}

static void put_prev_task_balance(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *cls;
	for (cls = prev->sched_class; cls > &idle_sched_class; cls--) {
		if (cls->balance(rq, prev, rf))
			break;
	}
	put_prev_task(rq, prev);
}

static struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct task_struct *p;
	if (likely(prev->sched_class <= &fair_sched_class && rq->nr_running == rq->cfs.h_nr_running)) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = pick_next_task_idle(rq);
		}
		return p;
	}
restart:
	put_prev_task_balance(rq, prev, rf);
	const struct sched_class *cls;
	for_each_class (cls) {
		p = cls->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

static inline void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	unsigned long long now = rq_clock(rq);
	if (prev != rq->idle) {
		rq->rq_cpu_time += now - prev->sched_info.last_arrival;
		if (task_is_running(prev) && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle) {
		if (next->sched_info.last_queued) {
			unsigned long long delta = now - next->sched_info.last_queued;
			next->sched_info.run_delay += delta;
			rq->rq_sched_info_run_delay += delta;
			next->sched_info.last_queued = 0;
		}
		next->sched_info.pcount++;
		rq->rq_sched_info_pcount++;
		next->sched_info.last_arrival = now;
	}
}

/* Runs on the task that was switched to, with the run-queue lock that the
 * previous task took in __schedule. */
static __always_inline struct rq *finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();
	if (WARN_ONCE(preempt_count() != 0, "corrupted preempt_count: %s/%d/0x%lx\n", current->comm,
		      current->pid, preempt_count()))
		preempt_count_set(0);

	rq->prev_mm = nullptr;
	unsigned int prev_state = READ_ONCE(prev->__state);
	/* From here another CPU may run prev. */
	smp_store_release(&prev->on_cpu, 0);
	__balance_callbacks(rq);
	raw_spin_rq_unlock(rq);
	local_irq_enable();

	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		/* The dead task's last switch: its stack and its RCU user go. */
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

static __sched struct rq *context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next,
				 struct rq_flags *rf)
{
	sched_info_switch(rq, prev, next);
	/* A thread in a restartable sequence learns of the switch on its
	 * way back to user mode. */
	rseq_preempt(prev);
	WRITE_ONCE(next->on_cpu, 1);

	/* A kernel thread borrows the address space that was active; a task
	 * with its own switches the translation tables to it. */
	if (!next->mm) {
		next->active_mm = prev->active_mm;
		if (!prev->mm)
			prev->active_mm = nullptr;
	} else {
		switch_mm(prev->active_mm, next->mm, next);
		next->active_mm = next->mm;
		if (!prev->mm)
			prev->active_mm = nullptr;
	}

	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_REQ_SKIP);
	rq_unpin_lock(rq, rf);
	prev = __switch_to(prev, next);
	barrier();
	return finish_task_switch(prev);
}

/* The body in line for the blocking and preemption entries, which run it on
 * every switch; the other entries share one copy. */
static void __do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask, u32 flags);

/* A pinned task leaving the CPU is narrowed to it, so that wake-ups and
 * balancing see the one CPU it may use (the task is still on the CPU, so
 * nobody reads its mask meanwhile). */
static __always_inline void migrate_disable_switch(struct rq *rq, struct task_struct *p)
{
	if (likely(!p->migration_disabled))
		return;
	if (p->cpus_ptr != &p->cpus_mask)
		return;
	__do_set_cpus_allowed(p, cpumask_of((unsigned)rq->cpu), SCA_MIGRATE_DISABLE);
}

static __always_inline void __schedule_body(unsigned int sched_mode)
{
	struct rq *rq = this_rq();
	struct task_struct *prev = rq->curr;
	struct rq_flags rf;

	schedule_debug(prev);
	local_irq_disable();
	if (rcu_note_context_switch)
		rcu_note_context_switch(sched_mode & SM_PREEMPT);
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, &rf);
	/* Pairs with the barrier of try_to_wake_up. */
	smp_mb();

	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	unsigned long *switch_count = &prev->nr_involuntary_switches;
	unsigned int prev_state = READ_ONCE(prev->__state);
	if (!(sched_mode & SM_PREEMPT) && prev_state) {
		if (unlikely(signal_pending(prev)) && sleep_signal_pending(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TASK_RUNNING);
		} else {
			prev->sched_contributes_to_load =
				(prev_state & TASK_UNINTERRUPTIBLE) && !(prev_state & TASK_NOLOAD);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
		}
		switch_count = &prev->nr_voluntary_switches;
	}

	struct task_struct *next = pick_next_task(rq, prev, &rf);
	clear_tsk_need_resched(prev);
	clear_preempt_need_resched();

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		migrate_disable_switch(rq, prev);
		context_switch(rq, prev, next, &rf);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_REQ_SKIP);
		rq_unpin_lock(rq, &rf);
		__balance_callbacks(rq);
		raw_spin_rq_unlock(rq);
		local_irq_enable();
	}
}

static noinline __sched void __schedule(unsigned int sched_mode)
{
	__schedule_body(sched_mode);
}

/* Workqueue concurrency hooks: a worker that blocks lets its pool wake
 * another one (weak: tests of the scheduler alone link no workqueues). */
extern "C" void wq_worker_sleeping(struct task_struct *task) __weak;
extern "C" void wq_worker_running(struct task_struct *task) __weak;

__sched void schedule(void)
{
	struct task_struct *tsk = current;
	if (tsk->__state && (tsk->flags & PF_WQ_WORKER) && wq_worker_sleeping) {
		preempt_disable();
		wq_worker_sleeping(tsk);
		preempt_enable_no_resched();
	}
	WARN_ONCE(current->__state & TASK_RTLOCK_WAIT, "current->__state & TASK_RTLOCK_WAIT");
	do {
		__schedule_body(SM_NONE);
	} while (need_resched());
	if ((tsk->flags & PF_WQ_WORKER) && wq_worker_running)
		wq_worker_running(tsk);
}

__sched void schedule_preempt_disabled(void)
{
	schedule();
}

__sched void schedule_idle(void)
{
	WARN_ON_ONCE(current->__state);
	do {
		__schedule(SM_NONE);
	} while (need_resched());
}

__sched void preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(SM_PREEMPT);
		local_irq_disable();
	} while (need_resched());
}

int __cond_resched(void)
{
	if (should_resched_word()) {
		do {
			__schedule_body(SM_PREEMPT);
		} while (need_resched());
		return 1;
	}
	if (rcu_all_qs)
		rcu_all_qs();
	return 0;
}

int __cond_resched_lock(spinlock_t *lock)
{
	if (should_resched_word()) {
		spin_unlock(lock);
		if (!__cond_resched())
			cpu_relax();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

void schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
}

void do_task_dead(void)
{
	{
		unsigned long flags;
		raw_spin_lock_irqsave(&current->pi_lock, flags);
		WRITE_ONCE(current->__state, TASK_DEAD);
		raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	}
	current->flags |= PF_EXITING;
	__schedule(SM_NONE);
	BUG();
	for (;;)
		cpu_relax();
}

void do_sched_yield(void)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	rq_lock_irqsave(rq, &rf);
	if (sched_schedstats)
		rq->yld_count++;
	current->sched_class->yield_task(rq);
	rq_unpin_lock(rq, &rf);
	raw_spin_rq_unlock(rq);
	local_irq_restore(rf.flags);
	schedule();
}

__sched void yield(void)
{
	set_current_state(TASK_RUNNING);
	do_sched_yield();
}

__sched int yield_to(struct task_struct *p, bool preempt)
{
	struct task_struct *curr = current;
	struct rq *rq = this_rq(), *p_rq = task_rq(p);
	int yielded = 0;
	if (rq->nr_running == 1 && p_rq->nr_running == 1)
		return -3;
	unsigned long flags = local_irq_save();
again:
	p_rq = task_rq(p);
	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}
	if (curr->sched_class->yield_to_task && curr->sched_class == p->sched_class && !task_running(p_rq, p) &&
	    task_is_running(p)) {
		yielded = curr->sched_class->yield_to_task(rq, p) ? 1 : 0;
		if (yielded > 0 && preempt && rq != p_rq)
			resched_curr(p_rq);
	}
	double_rq_unlock(rq, p_rq);
	local_irq_restore(flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

int io_schedule_prepare(void)
{
	int old = current->in_iowait;
	current->in_iowait = 1;
	return old;
}

void io_schedule_finish(int token)
{
	current->in_iowait = token ? 1 : 0;
}

__sched void io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

__sched long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

/* ---- sleeping-function checks ----------------------------------------- */

/* Start-up runs with interrupts masked until the interrupt code opens
 * them; masked interrupts only count as an invalid context after that. */
__BEGIN_DECLS
extern bool early_boot_irqs_disabled __weak;
__END_DECLS

void __might_sleep(const char *file, int line)
{
	bool irqs_off = irqs_disabled() && !(&early_boot_irqs_disabled && early_boot_irqs_disabled);
	if (likely(preempt_count() == 0 && !irqs_off) || oops_in_progress || !scheduler_running)
		return;
	pr_err("BUG: sleeping function called from invalid context at %s:%d\n", file, line);
	pr_err("in_atomic(): %d, irqs_disabled(): %d, pid: %d, name: %s\n", preempt_count() != 0, irqs_off,
	       current->pid, current->comm);
	pr_err("preempt_count: %lx, expected: 0\n", preempt_count());
	dump_stack();
	add_taint(TAINT_WARN, 1);
}

/* ---- wake-ups ----------------------------------------------------------- */

namespace {

__always_inline void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	check_preempt_curr(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	if (rq->idle_stamp) {
		u64 delta = rq_clock(rq) - rq->idle_stamp;
		u64 max = 2 * rq->max_idle_balance_cost;
		s64 diff = (s64)(delta - rq->avg_idle);
		rq->avg_idle += (u64)(diff / 8);
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

__always_inline void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags)
{
	int en_flags = ENQUEUE_WAKEUP | ENQUEUE_NOCLOCK;
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQUEUE_MIGRATED;
	else if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);
	__enqueue_task(rq, p, en_flags);
	p->on_rq = TASK_ON_RQ_QUEUED;
	ttwu_do_wakeup(rq, p, wake_flags);
}

/* The task never left its run queue: make it running again. */
int ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	int ret = 0;
	struct rq *rq = __task_rq_lock(p, &rf);
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags);
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

bool cpus_share_cache_local(int a, int b)
{
	/* The virt machine's CPUs share one last-level cache. */
	(void)a;
	(void)b;
	return true;
}

bool ttwu_queue_cond(int cpu)
{
	if (!cpu_active(cpu))
		return false;
	int this_cpu = (int)smp_processor_id();
	if (cpu == this_cpu)
		return false;
	if (!cpus_share_cache_local(this_cpu, cpu))
		return true;
	if (!cpu_rq(cpu)->nr_running)
		return true;
	return false;
}

bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags)
{
	if (!sched_feat(TTWU_QUEUE) || !cpumask_test_cpu((unsigned)cpu, p->cpus_ptr) || !ttwu_queue_cond(cpu))
		return false;
	struct rq *rq = cpu_rq(cpu);
	(void)sched_clock_cpu(cpu);
	p->sched_remote_wakeup = !!(wake_flags & WF_MIGRATED);
	WRITE_ONCE(rq->ttwu_pending, 1U);
	/* Pushed on the target's list; the push that finds it empty sends
	 * the call-function interrupt that makes the target drain it. */
	struct __call_single_node *head = __atomic_load_n(&rq->wake_list, __ATOMIC_RELAXED);
	do {
		p->wake_entry.next = head;
	} while (!__atomic_compare_exchange_n(&rq->wake_list, &head, &p->wake_entry, false, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	if (!head)
		arch_send_call_function_single_ipi(cpu);
	return true;
}

void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags);
	rq_unpin_lock(rq, &rf);
	raw_spin_rq_unlock(rq);
}

void ttwu_stat(struct task_struct *p, int cpu, int wake_flags)
{
	if (!sched_schedstats)
		return;
	struct rq *rq = this_rq();
	if (cpu == rq->cpu) {
		rq->ttwu_local++;
		p->se.statistics.nr_wakeups_local++;
	} else {
		p->se.statistics.nr_wakeups_remote++;
	}
	if (wake_flags & WF_MIGRATED)
		p->se.statistics.nr_wakeups_migrate++;
	rq->ttwu_count++;
	p->se.statistics.nr_wakeups++;
	if (wake_flags & WF_SYNC)
		p->se.statistics.nr_wakeups_sync++;
}

} // namespace

void sched_ttwu_pending(void *arg)
{
	struct __call_single_node *llist = (struct __call_single_node *)arg;
	if (!llist)
		return;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	WRITE_ONCE(rq->ttwu_pending, 0U);
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	/* The list was pushed newest first: reverse it into arrival order. */
	struct __call_single_node *ordered = nullptr;
	while (llist) {
		struct __call_single_node *n = llist->next;
		llist->next = ordered;
		ordered = llist;
		llist = n;
	}
	while (ordered) {
		struct task_struct *p = container_of(ordered, struct task_struct, wake_entry);
		ordered = ordered->next;
		if (WARN_ON_ONCE(p->on_cpu))
			smp_cond_load_acquire_fn(&p->on_cpu, [](int v) { return v == 0; });
		if (WARN_ON_ONCE(task_cpu(p) != (unsigned)rq->cpu))
			set_task_cpu(p, (unsigned)rq->cpu);
		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WF_MIGRATED : 0);
	}
	rq_unlock_irqrestore(rq, &rf);
}

/* Drains this CPU's remote wake list (the idle loop, and the call-function
 * interrupt once it exists). */
static void flush_wake_list(void)
{
	struct rq *rq = this_rq();
	struct __call_single_node *list = __atomic_exchange_n(&rq->wake_list, nullptr, __ATOMIC_ACQUIRE);
	sched_ttwu_pending(list);
}

static __always_inline int ttwu(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu, success = 0;

	if (p == current) {
		if (!(READ_ONCE(p->__state) & state))
			return 0;
		success = 1;
		WRITE_ONCE(p->__state, TASK_RUNNING);
		ttwu_stat(p, (int)task_cpu(p), wake_flags);
		return success;
	}

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	smp_mb();
	if (!(READ_ONCE(p->__state) & state))
		goto unlock;
	success = 1;

	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto unlock;

	/* Acquire ordering on on_rq: the task finished blocking. */
	smp_load_acquire(&p->on_rq);
	WRITE_ONCE(p->__state, TASK_WAKING);

	if (smp_load_acquire(&p->on_cpu) && ttwu_queue_wakelist(p, (int)task_cpu(p), wake_flags))
		goto unlock;

	smp_cond_load_acquire_fn(&p->on_cpu, [](int v) { return v == 0; });

	cpu = select_task_rq(p, p->wake_cpu, wake_flags | WF_TTWU);
	if ((unsigned)cpu != task_cpu(p)) {
		if (p->in_iowait)
			atomic_dec(&task_rq(p)->nr_iowait);
		wake_flags |= WF_MIGRATED;
		set_task_cpu(p, (unsigned)cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	if (success)
		ttwu_stat(p, (int)task_cpu(p), wake_flags);
	return success;
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	return ttwu(p, state, wake_flags);
}

int wake_up_process(struct task_struct *p)
{
	return ttwu(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;
	smp_mb();
	if (unlikely(!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
						  __ATOMIC_RELAXED)))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);
		node = node->next;
		WRITE_ONCE(task->wake_q.next, nullptr);
		wake_up_process(task);
		put_task_struct(task);
	}
}

void kick_process(struct task_struct *p)
{
	/* The reschedule interrupt to another CPU comes with the interrupt
	 * code; on this CPU the task passes its return work anyway. */
	(void)p;
}

void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (rq->curr != rq->idle)
		return;
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	if (rq->curr == rq->idle)
		resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
}

unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (task_running(task_rq(p), p)) {
			if (match_state && READ_ONCE(p->__state) != match_state)
				return 0;
			cpu_relax();
		}
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);
		bool running = task_running(rq, p), queued = task_on_rq_queued(p);
		unsigned long ncsw = 0;
		if (!match_state || READ_ONCE(p->__state) == match_state)
			ncsw = p->nr_voluntary_switches | (1UL << 63);
		task_rq_unlock(rq, p, &rf);
		if (!ncsw)
			return 0;
		if (running) {
			cpu_relax();
			continue;
		}
		if (queued) {
			schedule_timeout_uninterruptible(1);
			continue;
		}
		return ncsw;
	}
}

/* ---- fork ---------------------------------------------------------------- */

static void __sched_fork(unsigned long, struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));
	p->se.cfs_rq = nullptr;
	RB_CLEAR_NODE(&p->se.run_node);
	memset(&p->dl, 0, sizeof(p->dl));
	RB_CLEAR_NODE(&p->dl.rb_node);
	init_dl_task_timer(&p->dl);
	init_dl_inactive_task_timer(&p->dl);
	__dl_clear_params(p);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = (unsigned)sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
	p->migration_pending = nullptr;
	p->wake_entry.next = nullptr;
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	p->pi_donors = RB_ROOT_CACHED;
	p->blocked_on_waiter = nullptr;
	p->pi_top_task = nullptr;
	p->utime = p->stime = p->gtime = 0;
	p->prev_cputime.utime = p->prev_cputime.stime = 0;
	raw_spin_lock_init(&p->prev_cputime.lock);
}

int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	p->__state = TASK_NEW;
	p->prio = current->normal_prio;
	if (unlikely(p->sched_reset_on_fork)) {
		if (rt_policy((int)p->policy) || dl_policy((int)p->policy)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p, false);
		p->sched_reset_on_fork = 0;
	}
	if (dl_prio(p->prio))
		return -11;
	if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	init_entity_runnable_average(&p->se);
	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	p->thread_info.preempt_count = INIT_PREEMPT_COUNT;
	return 0;
}

void sched_cgroup_fork(struct task_struct *p, void *)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	p->sched_task_group = nullptr; /* the root group */
	unsigned int cpu = smp_processor_id();
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
	WRITE_ONCE(p->thread_info.cpu, cpu);
	p->wake_cpu = (int)cpu;
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

void sched_post_fork(struct task_struct *)
{
}

void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	p->recent_used_cpu = (int)task_cpu(p);
	int cpu = select_task_rq(p, (int)task_cpu(p), WF_FORK);
	WRITE_ONCE(p->thread_info.cpu, (unsigned)cpu);
	p->wake_cpu = cpu;
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, WF_FORK);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	task_rq_unlock(rq, p, &rf);
}

/* ---- priorities ---------------------------------------------------------- */

void set_user_nice(struct task_struct *p, long nice)
{
	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	if (task_has_idle_policy(p) || rt_policy((int)p->policy) || dl_policy((int)p->policy)) {
		p->static_prio = NICE_TO_PRIO((int)nice);
		goto out;
	}
	{
		bool queued = task_on_rq_queued(p), running = task_current(rq, p);
		if (queued)
			dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
		if (running)
			put_prev_task(rq, p);
		p->static_prio = NICE_TO_PRIO((int)nice);
		set_load_weight(p, false);
		int old_prio = p->prio;
		p->prio = p->normal_prio = normal_prio(p);
		if (queued)
			enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
		if (running)
			set_next_task(rq, p);
		p->sched_class->prio_changed(rq, p, old_prio);
	}
out:
	task_rq_unlock(rq, p, &rf);
}

/* ---- priority inheritance ------------------------------------------------ */

/* Runs p at the priority of donor, its top rt-mutex waiter, when that is
 * more important than its own; p's pi_lock is held. */
void rt_mutex_setprio(struct task_struct *p, struct task_struct *donor)
{
	int prio = donor ? min_t(int, p->normal_prio, donor->prio) : p->normal_prio;
	if (p->pi_top_task == donor && prio == p->prio && !dl_prio(prio))
		return;

	struct rq_flags rf;
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	p->pi_top_task = donor;
	if (prio == p->prio && !dl_prio(prio))
		goto out;
	/* The idle task never runs boosted. */
	if (WARN_ON_ONCE(p == rq->idle))
		goto out;
	{
		int old_prio = p->prio;
		int queue_flag = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
		if (old_prio == prio)
			queue_flag &= ~DEQUEUE_MOVE;
		const struct sched_class *prev_class = p->sched_class;
		bool queued = task_on_rq_queued(p), running = task_current(rq, p);
		if (queued)
			dequeue_task(rq, p, queue_flag);
		if (running)
			put_prev_task(rq, p);
		if (dl_prio(prio)) {
			/* A task without deadline parameters of its own, or
			 * one whose donor's deadline comes first, runs with
			 * the donor's. */
			if (!dl_prio(p->normal_prio) ||
			    (donor && dl_prio(donor->prio) &&
			     ((donor->dl.flags & SCHED_FLAG_SUGOV) ||
			      (s64)(donor->dl.deadline - p->dl.deadline) < 0))) {
				p->dl.pi_se = donor ? donor->dl.pi_se : &p->dl;
				queue_flag |= ENQUEUE_REPLENISH;
			} else {
				p->dl.pi_se = &p->dl;
			}
		} else if (rt_prio(prio)) {
			if (dl_prio(old_prio))
				p->dl.pi_se = &p->dl;
			if (old_prio < prio)
				queue_flag |= ENQUEUE_HEAD;
		} else {
			if (dl_prio(old_prio))
				p->dl.pi_se = &p->dl;
			if (rt_prio(old_prio))
				p->rt.timeout = 0;
		}
		__setscheduler_prio(p, prio);
		if (queued)
			enqueue_task(rq, p, queue_flag);
		if (running)
			set_next_task(rq, p);
		if (prev_class != p->sched_class) {
			if (prev_class->switched_from)
				prev_class->switched_from(rq, p);
			p->sched_class->switched_to(rq, p);
		} else {
			p->sched_class->prio_changed(rq, p, old_prio);
		}
	}
out:
	__balance_callbacks(rq);
	__task_rq_unlock(rq, &rf);
}

/* ---- the tick --------------------------------------------------------- */

void scheduler_tick(void)
{
	/* A tick before the run queues exist has nothing to charge. */
	if (unlikely(!scheduler_running))
		return;
	struct rq *rq = this_rq();
	struct task_struct *curr = rq->curr;
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	calc_global_load_tick(rq);
	rq_unlock_irqrestore(rq, &rf);
}

u64 task_sched_runtime(struct task_struct *p)
{
	if (!p->on_cpu || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

/* ---- queries -------------------------------------------------------------- */

unsigned int nr_running(void)
{
	unsigned int sum = 0;
	for (unsigned int i = cpumask_first(cpu_online_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_online_mask))
		sum += cpu_rq(i)->nr_running;
	return sum;
}

unsigned long long nr_context_switches(void)
{
	unsigned long long sum = 0;
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_possible_mask))
		sum += cpu_rq(i)->nr_switches;
	return sum;
}

unsigned int nr_iowait_cpu(int cpu)
{
	return (unsigned)atomic_read(&cpu_rq(cpu)->nr_iowait);
}

unsigned int nr_iowait(void)
{
	unsigned int sum = 0;
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_possible_mask))
		sum += nr_iowait_cpu((int)i);
	return sum;
}

bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (rq->curr != rq->idle || rq->nr_running || rq->ttwu_pending)
		return 0;
	return 1;
}

int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

/* ---- tasks ----------------------------------------------------------------- */

/* ---- the idle task and start-up ------------------------------------------- */

void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	__sched_fork(0, idle);
	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);
	idle->__state = TASK_RUNNING;
	idle->se.exec_start = sched_clock_cpu(cpu);
	idle->flags |= PF_IDLE | PF_KTHREAD | PF_NO_SETAFFINITY;
	cpumask_clear(&idle->cpus_mask);
	cpumask_set_cpu((unsigned)cpu, &idle->cpus_mask);
	idle->cpus_ptr = &idle->cpus_mask;
	idle->nr_cpus_allowed = 1;
	WRITE_ONCE(idle->thread_info.cpu, (unsigned)cpu);
	idle->wake_cpu = cpu;
	idle->se.cfs_rq = &rq->cfs;
	rq->idle = idle;
	rq->curr = idle;
	idle->on_rq = TASK_ON_RQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);
	idle->thread_info.preempt_count = INIT_PREEMPT_COUNT;
	idle->sched_class = &idle_sched_class;
	if (cpu != 0 || idle != &init_task)
		snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

static void init_task_sched_fields(struct task_struct *p)
{
	p->usage = 2;
	p->policy = SCHED_NORMAL;
	p->static_prio = p->prio = p->normal_prio = DEFAULT_PRIO;
	p->rt_priority = 0;
	raw_spin_lock_init(&p->pi_lock);
	p->wake_q.next = nullptr;
	cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)cpumask_weight(&p->cpus_mask);
	p->sched_class = &fair_sched_class;
	set_load_weight(p, false);
}

void sched_init(void)
{
	/* The real-time period and runtime (1 s and 950 ms) bound what the
	 * deadline class admits. */
	init_dl_bandwidth(&def_dl_bandwidth, 1000000ULL * 1000ULL, 950000ULL * 1000ULL);
	init_defrootdomain();
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_possible_mask)) {
		struct rq *rq = cpu_rq(i);
		raw_spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->cfs.rq = rq;
		init_cfs_rq(&rq->cfs);
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq->cpu = (int)i;
		rq->online = 0;
		rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		rq->balance_callback = nullptr;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;
		rq->wake_avg_idle = rq->avg_idle;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		rq->wake_stamp = 0;
		rq->next_balance = 0;
		rq->calc_load_update = jiffies + LOAD_FREQ;
		atomic_set(&rq->nr_iowait, 0);
		rq->wake_list = nullptr;
		rq->rd = nullptr;
		rq->sd = nullptr;
		rq_attach_root(rq, &def_root_domain);
	}
	init_task_sched_fields(&init_task);
	init_idle(&init_task, (int)smp_processor_id());
	calc_load_init();
	init_sched_fair_class();
	wait_bit_init();
	scheduler_running = 1;
}

/* ---- moving tasks between CPUs ---- */

__BEGIN_DECLS
int stop_one_cpu(unsigned int cpu, int (*fn)(void *), void *arg) __weak;
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf) __weak;
__END_DECLS

namespace {

/* Moves a queued task that is not running to new_cpu.  Called with rq and
 * the task's pi_lock held; returns new_cpu's run queue, locked (rq is
 * unlocked). */
struct rq *move_queued_task(struct rq *rq, struct task_struct *p, int new_cpu)
{
	deactivate_task(rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, (unsigned)new_cpu);
	raw_spin_rq_unlock(rq);
	rq = cpu_rq(new_cpu);
	raw_spin_rq_lock(rq);
	BUG_ON(task_cpu(p) != (unsigned)new_cpu);
	update_rq_clock(rq);
	activate_task(rq, p, 0);
	check_preempt_curr(rq, p, 0);
	return rq;
}

struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
	struct set_affinity_pending *pending;
};

} // namespace

/* An affinity change in flight, on the stack of the first caller: later
 * callers join it (and name the newest destination), everyone waits for
 * it to complete, and its owner returns only once nobody holds it. */
struct set_affinity_pending {
	atomic_t refs;
	unsigned int stop_pending;
	struct completion done;
	struct cpu_stop_work stop_work;
	struct migration_arg arg;
};

/* A pending migrate-enable must push the task away. */
#define MDF_PUSH 0x01

namespace {

void complete_pending(struct set_affinity_pending *pending)
{
	complete_all(&pending->done);
}

/* Sleeps until the last holder of an on-stack request let it go. */
void wait_pending_released(atomic_t *refs)
{
	struct bit_wait_entry wbq_entry;
	struct waitqueue_head *wq_head = __var_waitqueue(refs);
	init_wait_var_entry(&wbq_entry, refs, 0);
	for (;;) {
		prepare_to_wait_event(wq_head, &wbq_entry.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!atomic_read(refs))
			break;
		schedule();
	}
	finish_wait(wq_head, &wbq_entry.wq_entry);
}

bool start_stop_work(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work)
{
	return stop_one_cpu_nowait && stop_one_cpu_nowait(cpu, fn, arg, work);
}

/* On the stopper of the task's (old) CPU: the task is not running there
 * while this runs.  A pinned task is left where it is (its migrate_enable
 * moves it); a task that went on to another refused CPU is followed
 * there. */
int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct set_affinity_pending *pending = arg->pending;
	struct task_struct *p = arg->task;
	bool complete = false;
	unsigned long flags = local_irq_save();
	/* Wake-ups queued here in flight are finished first: a waking task
	 * on this CPU's list is then on its queue. */
	flush_wake_list();
	raw_spin_lock(&p->pi_lock);
	struct rq *rq = this_rq();
	raw_spin_rq_lock(rq);
	if (task_rq(p) == rq) {
		if (p->migration_disabled)
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask))
				goto out;
		}
		if (task_on_rq_queued(p)) {
			if (is_cpu_allowed(p, arg->dest_cpu)) {
				update_rq_clock(rq);
				rq = move_queued_task(rq, p, arg->dest_cpu);
			}
		} else {
			/* Asleep: it wakes up where it may run. */
			p->wake_cpu = arg->dest_cpu;
		}
	} else if (pending) {
		if (cpumask_test_cpu(task_cpu(p), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		/* Gone on to another refused CPU: follow it with the same work. */
		raw_spin_rq_unlock(rq);
		raw_spin_unlock(&p->pi_lock);
		local_irq_restore(flags);
		start_stop_work(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stop_work);
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = 0;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock(&p->pi_lock);
	local_irq_restore(flags);
	if (complete)
		complete_pending(pending);
	return 0;
}

/* On the stopper of the task's CPU after a migrate-enable that asked for
 * a push: the task goes to a CPU it may use (the real-time class picks
 * lower-priority CPUs once it pushes; until then any allowed CPU). */
int push_cpu_stop(void *arg)
{
	struct task_struct *p = static_cast<struct task_struct *>(arg);
	struct rq *rq = this_rq();
	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);
	if (task_rq(p) == rq && !p->migration_disabled && (p->migration_flags & MDF_PUSH)) {
		p->migration_flags &= ~MDF_PUSH;
		if (task_on_rq_queued(p) && !cpumask_test_cpu((unsigned)rq->cpu, p->cpus_ptr)) {
			update_rq_clock(rq);
			rq = move_queued_task(rq, p, select_fallback_rq(rq->cpu, p));
		}
	}
	rq->push_busy = false;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

/* Takes the task off a CPU its new mask leaves out; called with the
 * task's pi_lock and run-queue lock held, releases both.  A queued task
 * that is not running moves at once under the lock; a running or waking
 * one is moved by its CPU's stopper; a pinned one stays until its
 * outermost migrate_enable moves it.  The call returns once the move is
 * done (a migrate-enable only starts it). */
int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu, u32 flags)
{
	struct set_affinity_pending my_pending, *pending = nullptr;
	bool stop_pending, complete = false;

	if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask)) {
		struct task_struct *push_task = nullptr;
		if ((flags & SCA_MIGRATE_ENABLE) && (p->migration_flags & MDF_PUSH) && !rq->push_busy) {
			rq->push_busy = true;
			push_task = p;
			get_task_struct(p);
		}
		/* A request in flight needs no move any more. */
		pending = p->migration_pending;
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}
		task_rq_unlock(rq, p, rf);
		if (push_task)
			start_stop_work((unsigned)rq->cpu, push_cpu_stop, p, &rq->push_work);
		if (complete)
			complete_pending(pending);
		return 0;
	}

	if (!(flags & SCA_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			atomic_set(&my_pending.refs, 1);
			my_pending.stop_pending = 0;
			init_completion(&my_pending.done);
			my_pending.arg = { p, dest_cpu, &my_pending };
			p->migration_pending = &my_pending;
		} else {
			pending = p->migration_pending;
			atomic_inc(&pending->refs);
			/* The newest request says where the task goes. */
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = p->migration_pending;
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_running(rq, p) || READ_ONCE(p->__state) == TASK_WAKING) {
		stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = 1;
		if (flags & SCA_MIGRATE_ENABLE)
			p->migration_flags &= ~MDF_PUSH;
		unsigned int cpu = task_cpu(p);
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			start_stop_work(cpu, migration_cpu_stop, &pending->arg, &pending->stop_work);
		if (flags & SCA_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!p->migration_disabled) {
			if (task_on_rq_queued(p)) {
				rq_unpin_lock(rq, rf);
				rq = move_queued_task(rq, p, dest_cpu);
				rq_pin_lock(rq, rf);
			}
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_pending(pending);
	}

	wait_for_completion(&pending->done);
	if (atomic_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	might_sleep();
	if (pending == &my_pending) {
		/* Others may still look at the record on this stack. */
		wait_pending_released(&my_pending.refs);
		WARN_ON_ONCE(my_pending.stop_pending);
	}
	return 0;
}

} // namespace

/* ---- installing an affinity mask ------------------------------------------- */

/* The class installs the mask with the task off its queue (run-queue lock
 * held, or the task not running). */
static void __do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	struct rq *rq = task_rq(p);
	bool queued = task_on_rq_queued(p), running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->sched_class->set_cpus_allowed(p, new_mask, flags);
	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	if (running)
		set_next_task(rq, p);
}

void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	__do_set_cpus_allowed(p, new_mask, 0);
}

/* The locked core: both the task's pi_lock and its run-queue lock are
 * held, and both are released on return. */
static int __set_cpus_allowed_ptr_locked(struct task_struct *p, const struct cpumask *new_mask, u32 flags,
					 struct rq *rq, struct rq_flags *rf)
{
	update_rq_clock(rq);
	bool kthread = p->flags & PF_KTHREAD;
	/* Kernel threads and pinned tasks may run on CPUs not yet active. */
	const struct cpumask *cpu_valid_mask = (kthread || p->migration_disabled) ? cpu_online_mask : cpu_active_mask;
	int ret = 0;
	unsigned int dest_cpu;
	cpumask_t *user_mask = nullptr;

	if (!kthread && !cpumask_subset(new_mask, cpu_possible_mask)) {
		ret = -EINVAL;
		goto out;
	}
	if ((flags & SCA_CHECK) && (p->flags & PF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(flags & SCA_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->cpus_mask, new_mask))
			goto out;
		if (WARN_ON_ONCE(p == current && p->migration_disabled &&
				 !cpumask_test_cpu(task_cpu(p), new_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}
	/* Tasks moved together spread over the allowed CPUs. */
	dest_cpu = cpumask_any_and_distribute(cpu_valid_mask, new_mask);
	if (dest_cpu >= nr_cpu_ids) {
		ret = -EINVAL;
		goto out;
	}
	__do_set_cpus_allowed(p, new_mask, flags);
	if (flags & SCA_USER) {
		user_mask = p->user_cpus_ptr;
		p->user_cpus_ptr = nullptr;
	}
	ret = affine_move_task(rq, p, rf, (int)dest_cpu, flags);
	kfree(user_mask);
	return ret;
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	return __set_cpus_allowed_ptr_locked(p, new_mask, flags, rq, &rf);
}

int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	return __set_cpus_allowed_ptr(p, new_mask, 0);
}

/* ---- pinning to the CPU ---------------------------------------------------- */

void migrate_disable(void)
{
	struct task_struct *p = current;
	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	preempt_disable();
	this_rq()->nr_pinned++;
	p->migration_disabled = 1;
	preempt_enable();
}

void migrate_enable(void)
{
	struct task_struct *p = current;
	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;
	/* No preemption from here until the count is clear: a move the
	 * re-installed mask needs runs on this CPU's stopper right after. */
	preempt_disable();
	if (p->cpus_ptr != &p->cpus_mask)
		__set_cpus_allowed_ptr(p, &p->cpus_mask, SCA_MIGRATE_ENABLE);
	barrier();
	p->migration_disabled = 0;
	this_rq()->nr_pinned--;
	preempt_enable();
}

/* Makes stop the CPU's stop task: the highest class, never preempted. */
void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	struct rq *rq = cpu_rq(cpu);
	if (stop) {
		sched_setscheduler_nocheck(stop, SCHED_FIFO, MAX_RT_PRIO - 1);
		stop->sched_class = &stop_sched_class;
	}
	struct task_struct *old_stop = rq->stop;
	rq->stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}

/* A CPU is active once its hot-plug walk reaches the scheduler's step:
 * user tasks may be placed on it from then on, its domains are rebuilt
 * and its run queue comes online in its root domain. */
int sched_cpu_activate(unsigned int cpu)
{
	struct rq *rq = cpu_rq((int)cpu);
	balance_push_set((int)cpu, false);
	set_cpu_active(cpu, true);
	if (sched_smp_initialized)
		sched_cpu_domains_active(cpu);
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
		set_rq_online(rq);
	}
	rq_unlock_irqrestore(rq, &rf);
	return 0;
}

int sched_cpu_deactivate(unsigned int cpu)
{
	struct rq *rq = cpu_rq((int)cpu);
	set_cpu_active(cpu, false);
	balance_push_set((int)cpu, true);
	/* Every wake-up from now on sees the CPU inactive. */
	synchronize_rcu();
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	if (rq->rd) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->rd->span));
		set_rq_offline(rq);
	}
	rq_unlock_irqrestore(rq, &rf);
	if (!sched_smp_initialized)
		return 0;
	int ret = sched_cpu_domains_inactive(cpu);
	if (ret) {
		/* Refused: the CPU stays as it was. */
		balance_push_set((int)cpu, false);
		set_cpu_active(cpu, true);
		rq_lock_irqsave(rq, &rf);
		set_rq_online(rq);
		rq_unlock_irqrestore(rq, &rf);
		return ret;
	}
	return 0;
}

/* ---- emptying a CPU that goes down ------------------------------------ */


static bool rq_has_pinned_tasks(struct rq *rq)
{
	return rq->nr_pinned;
}

/* On the dying CPU's stopper: the task that was running there moves to a
 * CPU it may use. */
static int __balance_push_cpu_stop(void *arg)
{
	auto *p = static_cast<struct task_struct *>(arg);
	struct rq *rq = this_rq();
	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);
	update_rq_clock(rq);
	if (task_rq(p) == rq && task_on_rq_queued(p)) {
		int cpu = select_fallback_rq(rq->cpu, p);
		rq = move_queued_task(rq, p, cpu);
	}
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

static void balance_push(struct rq *rq)
{
	struct task_struct *push_task = rq->curr;
	/* Stays installed until balance_push_set turns it off. */
	rq->balance_callback = &balance_push_callback;
	if (!cpumask_test_cpu((unsigned)rq->cpu, cpu_dying_mask) || rq != this_rq())
		return;
	/* The CPU's own threads and pinned tasks stay; once only they are
	 * left, the hot-plug thread waiting for that is woken. */
	if (is_idle_task(push_task) || kthread_is_per_cpu(push_task) || push_task->migration_disabled) {
		if (!rq->nr_running && !rq_has_pinned_tasks(rq) &&
		    __atomic_load_n(&rq->hotplug_wait.task, __ATOMIC_ACQUIRE)) {
			raw_spin_rq_unlock(rq);
			rcuwait_wake_up(&rq->hotplug_wait);
			raw_spin_rq_lock(rq);
		}
		return;
	}
	if (!stop_one_cpu_nowait)
		return;
	get_task_struct(push_task);
	/* The stopper is picked next and moves the task away. */
	raw_spin_rq_unlock(rq);
	stop_one_cpu_nowait((unsigned)rq->cpu, __balance_push_cpu_stop, push_task, &rq->push_work);
	raw_spin_rq_lock(rq);
}

void balance_push_set(int cpu, bool on)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->lock, flags);
	if (on) {
		WARN_ON_ONCE(rq->balance_callback);
		rq->balance_callback = &balance_push_callback;
	} else if (rq->balance_callback == &balance_push_callback) {
		rq->balance_callback = nullptr;
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

int sched_cpu_starting(unsigned int cpu)
{
	cpu_rq((int)cpu)->calc_load_update = READ_ONCE(calc_load_update);
	return 0;
}

/* In the dying CPU's hot-plug thread: sleeps until the queue holds only
 * this thread and no pinned task. */
int sched_cpu_wait_empty(unsigned int)
{
	struct rq *rq = this_rq();
	rcuwait_wait_event(&rq->hotplug_wait, READ_ONCE(rq->nr_running) == 1 && !rq_has_pinned_tasks(rq),
			   TASK_UNINTERRUPTIBLE);
	return 0;
}

static void dump_rq_tasks(struct rq *rq, const char *loglvl)
{
	printk("%sCPU%d enqueued tasks (%u total):\n", loglvl, rq->cpu, rq->nr_running);
	/* The running task, then the fair class's queued ones. */
	printk("%s\tpid: %d, name: %s\n", loglvl, rq->curr->pid, rq->curr->comm);
	struct sched_entity *se;
	list_for_each_entry(se, &rq->cfs_tasks, group_node)
	{
		struct task_struct *p = container_of(se, struct task_struct, se);
		if (p != rq->curr)
			printk("%s\tpid: %d, name: %s\n", loglvl, p->pid, p->comm);
	}
}

/* On the dying CPU in the stop-machine step, interrupts off: only the
 * stopper is left on the queue. */
int sched_cpu_dying(unsigned int cpu)
{
	struct rq *rq = cpu_rq((int)cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->lock, flags);
	if (rq->nr_running != 1 || rq_has_pinned_tasks(rq)) {
		WARN(true, "Dying CPU not properly vacated!");
		dump_rq_tasks(rq, KERN_WARNING);
	}
	calc_load_migrate(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	return 0;
}

/* Called by kernel_init once the secondary CPUs are up: the first task,
 * pinned to the boot CPU until now, may run on every CPU (no CPU is set
 * aside from scheduling), and its affinity may be changed from then on. */
/* The hot-plug lock's holders (weak: the host tests link no hot-plug). */
extern "C" void cpus_read_lock(void) __weak;
extern "C" void cpus_read_unlock(void) __weak;

void sched_init_smp(void)
{
	if (cpus_read_lock)
		cpus_read_lock();
	mutex_lock(&sched_domains_mutex);
	sched_init_domains(cpu_active_mask);
	mutex_unlock(&sched_domains_mutex);
	if (cpus_read_unlock)
		cpus_read_unlock();
	if (set_cpus_allowed_ptr(current, cpu_possible_mask) < 0)
		BUG();
	current->flags &= ~PF_NO_SETAFFINITY;
	update_sysctl();
	init_sched_dl_class();
	sched_smp_initialized = true;
}

/* Counts one round of the idle loop (the idle loop's own statistic, read
 * by the tests of the idle path). */
void sched_idle_loop_count(struct rq *rq)
{
	rq->idle_loops++;
}

/* The idle loop drains remote wake-ups before it schedules. */
void sched_idle_flush_wakeups(void)
{
	flush_wake_list();
}
