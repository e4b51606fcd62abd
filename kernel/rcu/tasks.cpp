/* Tasks RCU, Rude flavour: a grace period ends once every online CPU has
 * passed through a context switch since it began.  Callbacks wait on one
 * queue; the flavour's thread takes the whole queue, waits for one grace
 * period and invokes the batch.  Callbacks queued before the thread exists
 * wait in the queue. */
#include "rcu.h"

#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/spinlock.h>
#include <vemar/interrupt.h>
#include <vemar/cpumask.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <asm/irqflags.h>

namespace {

struct rcu_tasks;
typedef void (*rcu_tasks_gp_func_t)(struct rcu_tasks *rtp);

struct rcu_tasks {
	struct rcu_head *cb_head;
	struct rcu_head **cb_tail;
	struct waitqueue_head cb_wait;
	raw_spinlock_t cb_lock;
	int gp_state;
	int gp_sleep;
	int initial_wait;
	unsigned long state_jiffies;
	unsigned long gp_start;
	unsigned long gp_count;
	unsigned long ipi_count;
	unsigned long ipi_failures;
	struct task_struct *thread;
	rcu_tasks_gp_func_t wait_gp;
	call_rcu_func_t queue_fn;
	const char *name;
	const char *kname;
};

enum {
	RTGS_INIT = 0,
	RTGS_WAIT_WAIT_CBS = 1,
	RTGS_WAIT_GP = 2,
	RTGS_INVOKE_CBS = 10,
	RTGS_WAIT_CBS = 11,
};

const char *const rcu_tasks_gp_state_names[] = {
	"RTGS_INIT",	      "RTGS_WAIT_WAIT_CBS",	 "RTGS_WAIT_GP",	    "RTGS_PRE_WAIT_GP",
	"RTGS_SCAN_TASKLIST", "RTGS_POST_SCAN_TASKLIST", "RTGS_WAIT_SCAN_HOLDOUTS", "RTGS_SCAN_HOLDOUTS",
	"RTGS_POST_GP",	      "RTGS_WAIT_READERS",	 "RTGS_INVOKE_CBS",	    "RTGS_WAIT_CBS",
};

void set_tasks_gp_state(struct rcu_tasks *rtp, int newstate)
{
	rtp->gp_state = newstate;
	rtp->state_jiffies = jiffies;
}

const char *tasks_gp_state_getname(struct rcu_tasks *rtp)
{
	int i = READ_ONCE(rtp->gp_state);
	if (i < 0 || i >= (int)(sizeof(rcu_tasks_gp_state_names) / sizeof(rcu_tasks_gp_state_names[0])))
		return "???";
	return rcu_tasks_gp_state_names[i];
}

/* With one CPU online the caller's own switches suffice; otherwise a
 * normal grace period of "rcu_sched" (every online CPU has passed a
 * context switch, idle or user mode) stands in for running an empty work
 * item on every CPU until per-CPU workqueues exist. */
void rcu_tasks_rude_wait_gp(struct rcu_tasks *rtp)
{
	if (num_online_cpus() <= 1)
		return;
	rtp->ipi_count += num_online_cpus();
	wait_rcu_gp(call_rcu);
}

void call_rcu_tasks_generic(struct rcu_head *rhp, rcu_callback_t func, struct rcu_tasks *rtp)
{
	rhp->next = nullptr;
	rhp->func = func;
	unsigned long flags;
	spin_lock_irqsave(&rtp->cb_lock, flags);
	bool needwake = !rtp->cb_head;
	WRITE_ONCE(*rtp->cb_tail, rhp);
	WRITE_ONCE(rtp->cb_tail, &rhp->next);
	spin_unlock_irqrestore(&rtp->cb_lock, flags);
	if (needwake && READ_ONCE(rtp->thread))
		wake_up(&rtp->cb_wait);
}

void synchronize_rcu_tasks_generic(struct rcu_tasks *rtp)
{
	WARN_ONCE(rcu_scheduler_active == RCU_SCHEDULER_INACTIVE, "synchronize_rcu_tasks called too soon");
	call_rcu_func_t fn[] = { rtp->queue_fn };
	struct rcu_synchronize rs[1];
	__wait_rcu_gp(1, fn, rs);
}

int rcu_tasks_kthread(void *arg)
{
	struct rcu_tasks *rtp = static_cast<struct rcu_tasks *>(arg);
	smp_store_release(&rtp->thread, current);
	for (;;) {
		set_tasks_gp_state(rtp, RTGS_WAIT_CBS);
		unsigned long flags;
		spin_lock_irqsave(&rtp->cb_lock, flags);
		smp_mb();
		struct rcu_head *list = rtp->cb_head;
		rtp->cb_head = nullptr;
		rtp->cb_tail = &rtp->cb_head;
		spin_unlock_irqrestore(&rtp->cb_lock, flags);

		if (!list) {
			wait_event_interruptible(rtp->cb_wait, READ_ONCE(rtp->cb_head));
			if (!rtp->cb_head) {
				set_tasks_gp_state(rtp, RTGS_WAIT_WAIT_CBS);
				schedule_timeout_idle(300 / 10);
			}
			continue;
		}

		set_tasks_gp_state(rtp, RTGS_WAIT_GP);
		rtp->gp_start = jiffies;
		rtp->wait_gp(rtp);
		rtp->gp_count++;

		set_tasks_gp_state(rtp, RTGS_INVOKE_CBS);
		while (list) {
			struct rcu_head *next = list->next;
			local_bh_disable();
			list->func(list);
			local_bh_enable();
			list = next;
			cond_resched();
		}
		schedule_timeout_idle(rtp->gp_sleep);
	}
	return 0;
}

void rcu_spawn_tasks_kthread_generic(struct rcu_tasks *rtp)
{
	struct task_struct *t = kthread_run(rcu_tasks_kthread, rtp, "%s_kthread", rtp->kname);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start %s grace-period kthread, OOM is now expected behavior\n",
		      __func__, rtp->name))
		return;
	smp_mb();
}

void call_rcu_tasks_rude_q(struct rcu_head *rhp, rcu_callback_t func);

struct rcu_tasks rcu_tasks_rude = {
	.cb_head = nullptr,
	.cb_tail = &rcu_tasks_rude.cb_head,
	.cb_wait = {},
	.cb_lock = __SPIN_LOCK_UNLOCKED(rcu_tasks_rude.cb_lock),
	.gp_state = RTGS_INIT,
	.gp_sleep = 30,
	.initial_wait = 0,
	.state_jiffies = 0,
	.gp_start = 0,
	.gp_count = 0,
	.ipi_count = 0,
	.ipi_failures = 0,
	.thread = nullptr,
	.wait_gp = rcu_tasks_rude_wait_gp,
	.queue_fn = call_rcu_tasks_rude_q,
	.name = "RCU Tasks Rude",
	.kname = "rcu_tasks_rude",
};

void call_rcu_tasks_rude_q(struct rcu_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_rude);
}

} // namespace

void call_rcu_tasks_rude(struct rcu_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_rude);
}

void synchronize_rcu_tasks_rude(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks_rude);
}

void rcu_barrier_tasks_rude(void)
{
	synchronize_rcu_tasks_rude();
}

void show_rcu_tasks_gp_kthreads(void)
{
	struct rcu_tasks *rtp = &rcu_tasks_rude;
	pr_info("%s: %s(%d) since %lu g:%lu i:%lu/%lu %c%c %s\n", rtp->kname, tasks_gp_state_getname(rtp),
		READ_ONCE(rtp->gp_state), jiffies - READ_ONCE(rtp->state_jiffies), READ_ONCE(rtp->gp_count),
		READ_ONCE(rtp->ipi_failures), READ_ONCE(rtp->ipi_count), ".k"[!!READ_ONCE(rtp->thread)],
		".C"[!!READ_ONCE(rtp->cb_head)], "");
}

void rcu_init_tasks_generic(void)
{
	init_waitqueue_head(&rcu_tasks_rude.cb_wait);
	rcu_tasks_rude.gp_sleep = 30;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks_rude);
}
