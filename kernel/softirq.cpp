/* Softirqs and tasklets: ten numbered per-CPU kinds of deferred work run on
 * the exit of the outermost hard interrupt, on bottom-half enable or by the
 * CPU's "ksoftirqd/%u" thread; tasklets are run-once functions on the HI and
 * TASKLET softirqs.  Also the hard-interrupt entry and exit counts. */
#include <vemar/interrupt.h>
#include <vemar/kernel_stat.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/sched.h>
#include <vemar/init.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

extern "C" volatile unsigned long jiffies;
/* "threadirqs" moves the softirqs of interrupt exit into the thread too. */
extern bool force_irqthreads;

/* Services of later subsystems: RCU, the tick, CPU-time accounting, the
 * scheduler's wake-up and reschedule test.  Each call site does what the
 * system does without them. */
__BEGIN_DECLS
void rcu_irq_enter(void) __weak;
void rcu_irq_exit(void) __weak;
void rcu_softirq_qs(void) __weak;
void tick_irq_enter(void) __weak;
void tick_nohz_irq_exit(void) __weak;
void account_hardirq_enter(struct task_struct *tsk) __weak;
void account_hardirq_exit(struct task_struct *tsk) __weak;
void account_softirq_enter(struct task_struct *tsk) __weak;
void account_softirq_exit(struct task_struct *tsk) __weak;
int wake_up_process(struct task_struct *p) __weak;
bool ksoftirqd_running_test(struct task_struct *tsk) __weak;
bool __kthread_should_park(struct task_struct *k) __weak;
__END_DECLS

const char *const softirq_to_name[NR_SOFTIRQS] = { "HI", "TIMER", "NET_TX", "NET_RX", "BLOCK",
						   "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU" };

DEFINE_PER_CPU(struct irq_cpustat, irq_stat);
/* The CPU's softirq thread; it comes with kernel threads (NULL until). */
DEFINE_PER_CPU(struct task_struct *, ksoftirqd);

namespace {

struct softirq_action softirq_vec[NR_SOFTIRQS] __aligned(64);

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};
DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

constexpr unsigned int SOFTIRQ_NOW_MASK = (1U << HI_SOFTIRQ) | (1U << TASKLET_SOFTIRQ);
constexpr unsigned long MAX_SOFTIRQ_JIFFIES = 1; /* 2 ms rounded up at 300 Hz */

inline unsigned int &pending_word() { return this_cpu_ptr(&irq_stat)->__softirq_pending; }

void wakeup_softirqd(void)
{
	struct task_struct *tsk = __this_cpu_read(ksoftirqd);
	if (tsk && wake_up_process)
		wake_up_process(tsk);
}

/* Whether pending work is left to the CPU's thread. */
bool ksoftirqd_running(unsigned int pending)
{
	if (pending & SOFTIRQ_NOW_MASK)
		return false;
	struct task_struct *tsk = __this_cpu_read(ksoftirqd);
	if (!tsk)
		return false;
	if (ksoftirqd_running_test)
		return ksoftirqd_running_test(tsk);
	return tsk->__state == TASK_RUNNING && !(__kthread_should_park && __kthread_should_park(tsk));
}

inline void invoke_softirq(void)
{
	if (ksoftirqd_running(local_softirq_pending()))
		return;
	if (force_irqthreads && __this_cpu_read(ksoftirqd))
		wakeup_softirqd();
	else
		__do_softirq();
}

template <unsigned int Nr>
void tasklet_action_common(struct softirq_action *)
{
	struct tasklet_head *tl_head = Nr == TASKLET_SOFTIRQ ? this_cpu_ptr(&tasklet_vec) : this_cpu_ptr(&tasklet_hi_vec);
	local_irq_disable();
	struct tasklet_struct *list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();
	while (list) {
		struct tasklet_struct *t = list;
		list = list->next;
		if (!(__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_RUN, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_RUN))) {
			if (!atomic_read(&t->count)) {
				if (__atomic_fetch_and(&t->state, ~(1UL << TASKLET_STATE_SCHED), __ATOMIC_SEQ_CST) &
				    (1UL << TASKLET_STATE_SCHED)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				} else {
					WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n",
						  t->use_callback ? "callback" : "func",
						  t->use_callback ? (void *)t->callback : (void *)t->func);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}
		local_irq_disable();
		t->next = nullptr;
		*tl_head->tail = t;
		tl_head->tail = &t->next;
		__raise_softirq_irqoff(Nr);
		local_irq_enable();
	}
}

void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *head, unsigned int nr)
{
	unsigned long flags = local_irq_save();
	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

} // namespace

unsigned int local_softirq_pending(void)
{
	return pending_word();
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	pending_word() |= 1U << nr;
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags = local_irq_save();
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

void __do_softirq(void)
{
	unsigned long end = jiffies + MAX_SOFTIRQ_JIFFIES;
	int max_restart = MAX_SOFTIRQ_RESTART;
	unsigned int pending = local_softirq_pending();
	preempt_count_set(preempt_count() + SOFTIRQ_OFFSET);
	if (account_softirq_enter)
		account_softirq_enter(current);
restart:
	pending_word() = 0;
	local_irq_enable();
	for (unsigned int nr = 0; pending; nr++, pending >>= 1) {
		if (!(pending & 1))
			continue;
		struct softirq_action *h = &softirq_vec[nr];
		unsigned long prev_count = preempt_count();
		this_cpu_ptr(&kstat)->softirq_counts[nr]++;
		if (h->action)
			h->action(h);
		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n", nr,
			       softirq_to_name[nr], (void *)h->action, (unsigned int)prev_count,
			       (unsigned int)preempt_count());
			preempt_count_set(prev_count);
		}
	}
	if (__this_cpu_read(ksoftirqd) == current && rcu_softirq_qs)
		rcu_softirq_qs();
	local_irq_disable();
	pending = local_softirq_pending();
	if (pending) {
		if ((long)(jiffies - end) < 0 && !need_resched() && --max_restart)
			goto restart;
		wakeup_softirqd();
	}
	if (account_softirq_exit)
		account_softirq_exit(current);
	preempt_count_set(preempt_count() - SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
}

void do_softirq(void)
{
	if (in_interrupt())
		return;
	unsigned long flags = local_irq_save();
	unsigned int pending = local_softirq_pending();
	if (pending && !ksoftirqd_running(pending))
		__do_softirq();
	local_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long, unsigned int cnt)
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_set(preempt_count() - (cnt - 1));
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	preempt_count_set(preempt_count() - 1);
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_set(preempt_count() - SOFTIRQ_DISABLE_OFFSET);
}

void irq_enter_rcu(void)
{
	preempt_count_set(preempt_count() + HARDIRQ_OFFSET);
	if (current->pid == 0 && (preempt_count() & (SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK)) == HARDIRQ_OFFSET &&
	    tick_irq_enter)
		tick_irq_enter();
	if (account_hardirq_enter)
		account_hardirq_enter(current);
}

void irq_enter(void)
{
	if (rcu_irq_enter)
		rcu_irq_enter();
	irq_enter_rcu();
}

void irq_exit_rcu(void)
{
	if (account_hardirq_exit)
		account_hardirq_exit(current);
	preempt_count_set(preempt_count() - HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	if (current->pid == 0 && !need_resched() && !in_hardirq() && tick_nohz_irq_exit)
		tick_nohz_irq_exit();
}

void irq_exit(void)
{
	irq_exit_rcu();
	if (rcu_irq_exit)
		rcu_irq_exit();
}

/* ---- tasklets ---------------------------------------------------------------- */

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = true;
	t->callback = callback;
	t->data = 0;
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->use_callback = false;
	t->func = func;
	t->data = data;
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

void tasklet_unlock(struct tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_fetch_and(&t->state, ~(1UL << TASKLET_STATE_RUN), __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	/* Waiters on the state word sleep only once wait queues exist; until
	 * then they spin and see the store. */
}

void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (__atomic_load_n(&t->state, __ATOMIC_ACQUIRE) & (1UL << TASKLET_STATE_RUN))
		cpu_relax();
}

void tasklet_unlock_wait(struct tasklet_struct *t)
{
	tasklet_unlock_spin_wait(t);
}

void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");
	while (__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED))
		while (__atomic_load_n(&t->state, __ATOMIC_ACQUIRE) & (1UL << TASKLET_STATE_SCHED))
			cpu_relax();
	tasklet_unlock_wait(t);
	__atomic_fetch_and(&t->state, ~(1UL << TASKLET_STATE_SCHED), __ATOMIC_SEQ_CST);
}

void __init softirq_init(void)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action_common<TASKLET_SOFTIRQ>);
	open_softirq(HI_SOFTIRQ, tasklet_action_common<HI_SOFTIRQ>);
}

/* A dead CPU's tasklets move to the CPU that runs its teardown. */
int takeover_tasklets(unsigned int cpu)
{
	unsigned long flags = local_irq_save();
	if (&per_cpu(tasklet_vec, cpu).head != per_cpu(tasklet_vec, cpu).tail) {
		*__this_cpu_read(tasklet_vec.tail) = per_cpu(tasklet_vec, cpu).head;
		__this_cpu_write(tasklet_vec.tail, per_cpu(tasklet_vec, cpu).tail);
		per_cpu(tasklet_vec, cpu).head = nullptr;
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
	}
	raise_softirq_irqoff(TASKLET_SOFTIRQ);
	if (&per_cpu(tasklet_hi_vec, cpu).head != per_cpu(tasklet_hi_vec, cpu).tail) {
		*__this_cpu_read(tasklet_hi_vec.tail) = per_cpu(tasklet_hi_vec, cpu).head;
		__this_cpu_write(tasklet_hi_vec.tail, per_cpu(tasklet_hi_vec, cpu).tail);
		per_cpu(tasklet_hi_vec, cpu).head = nullptr;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	raise_softirq_irqoff(HI_SOFTIRQ);
	local_irq_restore(flags);
	return 0;
}
