/* CPU stall warnings of "rcu_sched": from every tick, a grace period that
 * has lasted longer than the stall timeout is reported once (the CPU that
 * wins the deadline exchange reports), with the CPUs that still owe a
 * quiescent state and the state of the grace-period thread; the check then
 * re-arms at three times the timeout. */
#define MODULE_PARAM_PREFIX "rcupdate."

#include "tree.h"

#include <vemar/sched.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/notifier.h>
#include <vemar/moduleparam.h>
#include <vemar/interrupt.h>
#include <vemar/kernel_stat.h>
#include <vemar/dump_stack.h>
#include <vemar/bug.h>
#include <vemar/init.h>

#include "../sched/sched.h"

int rcu_cpu_stall_suppress;
int rcu_cpu_stall_timeout = 60;
int rcu_cpu_stall_suppress_at_boot;
int rcu_cpu_stall_ftrace_dump;
int sysctl_panic_on_rcu_stall;
int sysctl_max_rcu_stall_to_panic;

module_param(rcu_cpu_stall_suppress, int, 0644);
module_param(rcu_cpu_stall_timeout, int, 0644);
module_param(rcu_cpu_stall_suppress_at_boot, int, 0444);
module_param(rcu_cpu_stall_ftrace_dump, int, 0644);

namespace {

constexpr unsigned long RCU_STALL_MIGHT_MIN = 2 * 300;
int cpu_stall;

/* The scheduler's task dump comes with its debug files; until then one
 * line names the task. */
void rcu_show_task(struct task_struct *t)
{
	pr_err("task:%-15.15s state:%#x pid:%d cpu:%d\n", t->comm, READ_ONCE(t->__state), t->pid, (int)task_cpu(t));
}

inline struct rcu_data *this_rdp(void)
{
	return this_cpu_ptr(&rcu_data);
}

bool rcu_stall_is_suppressed(void)
{
	if (rcu_cpu_stall_suppress_at_boot && !rcu_inkernel_boot_has_ended())
		return true;
	return READ_ONCE(rcu_cpu_stall_suppress) != 0;
}

void record_gp_stall_check_time(void)
{
	unsigned long j = jiffies;
	unsigned long j1 = (unsigned long)rcu_jiffies_till_stall_check();
	WRITE_ONCE(rcu_state.gp_start, j);
	smp_mb();
	WRITE_ONCE(rcu_state.stall_deadline, j + j1);
	rcu_state.resched_deadline = j + j1 / 2;
}

void print_cpu_stall_info(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->leaf;
	char fast_no_hz[] = "";
	char probe_marker;
	if (rdp->irq_probe_pending) {
		unsigned long d = rcu_seq_ctr(rnp->gp_seq - rdp->irq_probe_seq);
		probe_marker = (char)('0' + (d > 9 ? 9 : d));
	} else {
		probe_marker = rdp->irq_probe_seq != rnp->gp_seq ? '!' : '.';
	}
	bool behind = rcu_seq_ctr(rdp->gp_seq) + 1 < rcu_seq_ctr(rcu_state.gp_seq) &&
		      rcu_seq_lt(rdp->gp_seq, rcu_state.gp_seq);
	unsigned long ticks_value = behind ? rcu_seq_ctr(rcu_state.gp_seq - rdp->gp_seq) : rdp->gp_ticks;
	const char *ticks_title = behind ? "GPs behind" : "ticks this GP";
	int watch = atomic_read(&rdp->watch_count);
	bool false_positive = time_after(jiffies, READ_ONCE(rcu_state.gp_activity) + 600) && !(watch & 1);
	pr_err("rcu: \t%d-%c%c%c%c: (%lu %s) idle=%03x/%ld/%#lx softirq=%u/%u fqs=%ld %s%s\n", cpu,
	       "O."[!!cpu_online(cpu)], "o."[!!(rdp->leaf_bit & rnp->qsmaskinit)],
	       "N."[!!(rdp->leaf_bit & rnp->qsmaskinitnext)], probe_marker, ticks_value, ticks_title,
	       watch & 0xfff, rdp->process_nesting, (unsigned long)rdp->irq_nesting, rdp->softirq_count_snap,
	       kstat_softirqs_cpu(RCU_SOFTIRQ, cpu),
	       (long)(READ_ONCE(rcu_state.force_count) - rcu_state.force_count_at_start), fast_no_hz,
	       false_positive ? " (false positive?)" : "");
}

unsigned long rcu_total_cbs(void)
{
	unsigned long totqlen = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (rcu_segcblist_is_enabled(&rdp->cblist))
			totqlen += (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist);
	}
	return totqlen;
}

void rcu_check_gp_kthread_expired_fqs_timer(void)
{
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long j = jiffies;
	if (READ_ONCE(rcu_state.gp_state) == RCU_GP_WAIT_FQS && gpk &&
	    time_after(j, READ_ONCE(rcu_state.force_deadline) + 600) && !READ_ONCE(gpk->on_cpu)) {
		int cpu = (int)task_cpu(gpk);
		pr_err("rcu: %s kthread timer wakeup didn't happen for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x\n",
		       rcu_state.name, (long)(j - rcu_state.force_deadline), (long)rcu_state.gp_seq,
		       rcu_state.gp_flags, gp_state_getname(RCU_GP_WAIT_FQS), RCU_GP_WAIT_FQS, gpk->__state);
		pr_err("rcu: \tPossible timer handling issue on cpu=%d timer-softirq=%u\n", cpu,
		       kstat_softirqs_cpu(TIMER_SOFTIRQ, cpu));
	}
}

void rcu_check_gp_kthread_starvation(void)
{
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);
	if (j <= 600)
		return;
	int cpu = gpk ? (int)task_cpu(gpk) : -1;
	pr_err("rcu: %s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x ->cpu=%d\n", rcu_state.name,
	       (long)j, (long)rcu_state.gp_seq, rcu_state.gp_flags, gp_state_getname(rcu_state.gp_state),
	       rcu_state.gp_state, gpk ? gpk->__state : ~0U, cpu);
	if (gpk) {
		pr_err("rcu: \tUnless %s kthread gets sufficient CPU time, OOM is now expected behavior.\n",
		       rcu_state.name);
		pr_err("rcu: RCU grace-period kthread stack dump:\n");
		rcu_show_task(gpk);
		if (cpu >= 0) {
			if (!cpu_online((unsigned int)cpu)) {
				pr_err("rcu: RCU GP kthread last ran on offline CPU %d.\n", cpu);
			} else {
				pr_err("rcu: Stack dump where RCU GP kthread last ran:\n");
				if (cpu == (int)smp_processor_id())
					dump_stack();
			}
		}
		wake_up_process(gpk);
	}
}

void print_other_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	int ndetected = 0;
	if (rcu_stall_is_suppressed())
		return;
	pr_err("rcu: INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	struct rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->qsmask != 0) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu)
				if (rnp->qsmask & leaf_node_cpu_bit(rnp, cpu)) {
					print_cpu_stall_info(cpu);
					ndetected++;
				}
		}
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
	unsigned long j = jiffies;
	pr_cont("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu)\n", (int)smp_processor_id(), (long)(j - gps),
		(long)rcu_seq_current(&rcu_state.gp_seq), rcu_total_cbs());
	if (ndetected) {
		rcu_for_each_leaf_node(rnp) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				if (!(READ_ONCE(rnp->qsmask) & leaf_node_cpu_bit(rnp, cpu)))
					continue;
				if (!cpu_online((unsigned int)cpu))
					pr_err("rcu: Offline CPU %d blocking current GP.\n", cpu);
				else if (cpu == (int)smp_processor_id())
					dump_stack();
				else
					rcu_show_task(cpu_curr(cpu));
			}
		}
	} else {
		if (rcu_seq_current(&rcu_state.gp_seq) != gp_seq) {
			pr_err("rcu: INFO: Stall ended before state dump start\n");
		} else {
			j = jiffies;
			unsigned long gpa = READ_ONCE(rcu_state.gp_activity);
			pr_err("rcu: All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
			       rcu_state.name, (long)(j - gpa), (long)j, (long)gpa, (long)READ_ONCE(jiffies_till_next_fqs),
			       rcu_get_root()->qsmask);
		}
	}
	if (time_after_eq(jiffies, READ_ONCE(rcu_state.stall_deadline)))
		WRITE_ONCE(rcu_state.stall_deadline, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	rcu_stall_panic_check();
	rcu_force_quiescent_state();
}

void print_cpu_stall(unsigned long gps)
{
	if (rcu_stall_is_suppressed())
		return;
	struct rcu_data *rdp = this_rdp();
	struct rcu_node *rnp = rdp->leaf;
	pr_err("rcu: INFO: %s self-detected stall on CPU\n", rcu_state.name);
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	print_cpu_stall_info((int)smp_processor_id());
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	pr_cont("\t(t=%lu jiffies g=%ld q=%lu)\n", jiffies - gps, (long)rcu_seq_current(&rcu_state.gp_seq),
		rcu_total_cbs());
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	dump_stack();
	struct rcu_node *root = rcu_get_root();
	raw_spin_lock_irqsave_rcu_node(root, flags);
	if (time_after_eq(jiffies, READ_ONCE(rcu_state.stall_deadline)))
		WRITE_ONCE(rcu_state.stall_deadline, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore_rcu_node(root, flags);
	rcu_stall_panic_check();
	set_tsk_need_resched(current);
	set_preempt_need_resched();
}

int rcu_panic(struct notifier_block *, unsigned long, void *)
{
	rcu_cpu_stall_suppress = 1;
	return NOTIFY_DONE;
}

struct notifier_block rcu_panic_block = {
	.notifier_call = rcu_panic,
	.next = nullptr,
	.priority = 0,
};

} // namespace

void rcu_stall_panic_check(void)
{
	cpu_stall++;
	if (!sysctl_panic_on_rcu_stall || sysctl_max_rcu_stall_to_panic != cpu_stall)
		return;
	panic("RCU Stall\n");
}

int rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);
	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return till_stall_check * 300;
}

void rcu_stall_record_gp_start(void)
{
	record_gp_stall_check_time();
}

void rcu_cpu_stall_reset(void)
{
	WRITE_ONCE(rcu_state.stall_deadline, jiffies + (unsigned long)rcu_jiffies_till_stall_check());
}

void rcu_sysrq_start(void)
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

void rcu_sysrq_end(void)
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

bool rcu_gp_might_be_stalled(void)
{
	unsigned long d = ((unsigned long)READ_ONCE(rcu_cpu_stall_timeout) * 300) >> 3;
	if (d < RCU_STALL_MIGHT_MIN)
		d = RCU_STALL_MIGHT_MIN;
	if (!rcu_seq_state(READ_ONCE(rcu_state.gp_seq)))
		return false;
	unsigned long j = jiffies;
	smp_mb();
	return !time_before(j, READ_ONCE(rcu_state.gp_start) + d);
}

void rcu_stall_kick_kthreads(void)
{
	if (!READ_ONCE(rcu_kick_kthreads))
		return;
	unsigned long j = READ_ONCE(rcu_state.kick_deadline);
	if (time_after(jiffies, j) && rcu_state.gp_kthread &&
	    (rcu_seq_state(rcu_state.gp_seq) || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(rcu_state.gp_kthread);
		WRITE_ONCE(rcu_state.kick_deadline, j + 300);
	}
}

void rcu_check_cpu_stall(struct rcu_data *rdp)
{
	if ((rcu_stall_is_suppressed() && !READ_ONCE(rcu_kick_kthreads)) || !rcu_seq_state(rcu_state.gp_seq))
		return;
	unsigned long gs1 = READ_ONCE(rcu_state.gp_seq);
	smp_rmb();
	unsigned long js = READ_ONCE(rcu_state.stall_deadline);
	smp_rmb();
	unsigned long gps = READ_ONCE(rcu_state.gp_start);
	smp_rmb();
	unsigned long gs2 = READ_ONCE(rcu_state.gp_seq);
	unsigned long j = jiffies;
	if (gs1 != gs2 || time_before(j, js) || !time_before(gps, js))
		return;
	struct rcu_node *rnp = rdp->leaf;
	unsigned long jn = j + (~0UL >> 1);
	bool reported = false;
	if (rcu_seq_state(gs2) && (READ_ONCE(rnp->qsmask) & rdp->leaf_bit) &&
	    __atomic_compare_exchange_n(&rcu_state.stall_deadline, &js, jn, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST)) {
		print_cpu_stall(gps);
		reported = true;
	} else if (rcu_seq_state(gs2) && time_after_eq(j, js + 2) &&
		   __atomic_compare_exchange_n(&rcu_state.stall_deadline, &js, jn, false, __ATOMIC_SEQ_CST,
					       __ATOMIC_SEQ_CST)) {
		print_other_cpu_stall(gs2, gps);
		reported = true;
	}
	if (reported && READ_ONCE(rcu_state.stall_deadline) == jn)
		WRITE_ONCE(rcu_state.stall_deadline, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
}

void rcu_tree_stall_init(void)
{
}

/* Registered by an early initcall: no stall report interleaves a panic. */
int check_cpu_stall_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
	return 0;
}
early_initcall(check_cpu_stall_init);
