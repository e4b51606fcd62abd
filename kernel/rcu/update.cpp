/* What every RCU flavour shares: the read-side entry points, the controls
 * that make synchronous grace periods expedited or normal, the start-up
 * phases of the scheduler as RCU sees them, and waiting for one grace
 * period of several flavours at once. */
#define MODULE_PARAM_PREFIX "rcupdate."

#include "rcu.h"

#include <vemar/moduleparam.h>
#include <vemar/printk.h>
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <vemar/init.h>

int rcu_expedited;
int rcu_normal;
int rcu_normal_after_boot;
int rcu_task_stall_timeout = 180000;
int rcu_task_ipi_delay;

module_param(rcu_expedited, int, 0);
module_param(rcu_normal, int, 0);
module_param(rcu_normal_after_boot, int, 0);
module_param(rcu_task_stall_timeout, int, 0644);
module_param(rcu_task_ipi_delay, int, 0644);

namespace {
atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
bool rcu_boot_ended;
} // namespace

/* The kernel has no involuntary preemption: a reader only has to stay away
 * from preemption points, so entering and leaving cost nothing. */
void __rcu_read_lock(void)
{
	barrier();
}

void __rcu_read_unlock(void)
{
	barrier();
}

/* Lock validation is not provided: every caller counts as a reader. */
bool rcu_read_lock_held(void)
{
	return true;
}

bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != RCU_SCHEDULER_INIT;
}

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

void rcu_expedite_gp(void)
{
	atomic_inc(&rcu_expedited_nesting);
}

void rcu_unexpedite_gp(void)
{
	atomic_dec(&rcu_expedited_nesting);
}

void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	rcu_boot_ended = true;
}

bool rcu_inkernel_boot_has_ended(void)
{
	return rcu_boot_ended;
}

int rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	kfree_rcu_scheduler_running();
	return 0;
}
core_initcall(rcu_set_runtime_mode);

void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);
	complete(&rcu->completion);
}

void __wait_rcu_gp(int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	for (int i = 0; i < n; i++) {
		int j;
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i) {
			init_completion(&rs_array[i].completion);
			crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
		}
	}
	for (int i = 0; i < n; i++) {
		int j;
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i)
			wait_for_completion(&rs_array[i].completion);
	}
}

/* Printed at the end of the tree RCU banner. */
void rcu_tasks_print_banner(void)
{
	if (rcu_normal)
		pr_info("rcu: \tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("rcu: \tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("rcu: \tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("rcu: \tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 60)
		pr_info("rcu: \tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n",
			rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != 180000)
		pr_info("rcu: \tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	pr_info("rcu: \tRude variant of Tasks RCU enabled.\n");
}
