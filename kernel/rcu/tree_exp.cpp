/* Expedited grace periods of "rcu_sched": every CPU that might be inside a
 * read-side section is interrupted and asked for a quiescent state at
 * once, instead of waiting for the tick and the grace-period thread.  One
 * runs at a time (the expedited mutex); concurrent callers funnel up the
 * node tree and piggy-back on a grace period that covers their snapshot. */
#include <vemar/smp.h>
#include "tree.h"

#include <vemar/sched.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/panic.h>
#include <vemar/dump_stack.h>
#include <asm/irqflags.h>


namespace {

inline struct rcu_data *this_rdp(void)
{
	return this_cpu_ptr(&rcu_data);
}

unsigned long rcu_exp_gp_seq_snap(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.exp_seq);
}

bool rcu_exp_gp_seq_done(unsigned long s)
{
	return rcu_seq_done(&rcu_state.exp_seq, s);
}

void sync_exp_reset_tree_hotplug(void)
{
	int ncpus = smp_load_acquire(&rcu_state.ncpus);
	if (likely(ncpus == rcu_state.ncpus_snap))
		return;
	rcu_state.ncpus_snap = ncpus;
	struct rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->exp_qsmaskinit == rnp->exp_qsmaskinitnext) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		unsigned long oldmask = rnp->exp_qsmaskinit;
		rnp->exp_qsmaskinit = rnp->exp_qsmaskinitnext;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		if (oldmask)
			continue;
		unsigned long mask = rnp->parent_bit;
		for (struct rcu_node *up = rnp->parent; up; up = up->parent) {
			raw_spin_lock_irqsave_rcu_node(up, flags);
			bool done = up->exp_qsmaskinit != 0;
			up->exp_qsmaskinit |= mask;
			raw_spin_unlock_irqrestore_rcu_node(up, flags);
			if (done)
				break;
			mask = up->parent_bit;
		}
	}
}

void sync_exp_reset_tree(void)
{
	sync_exp_reset_tree_hotplug();
	struct rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		WARN_ON_ONCE(rnp->exp_qsmask);
		WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmaskinit);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

/* Clears mask in the leaf and climbs while nodes empty; rnp is locked
 * with flags and is unlocked on return. */
void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags)
{
	for (;;) {
		if (READ_ONCE(rnp->exp_qsmask)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			if (wake) {
				smp_mb();
				wake_up_all(&rcu_state.expedited_wq);
			}
			return;
		}
		unsigned long mask = rnp->parent_bit;
		raw_spin_unlock_rcu_node(rnp);
		rnp = rnp->parent;
		raw_spin_lock_rcu_node(rnp);
		WARN_ON_ONCE(!(rnp->exp_qsmask & mask));
		WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmask & ~mask);
	}
}

void rcu_report_exp_cpu_mult(struct rcu_node *rnp, unsigned long mask, bool wake)
{
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (!(rnp->exp_qsmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmask & ~mask);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

bool sync_exp_work_done(unsigned long s)
{
	if (rcu_exp_gp_seq_done(s)) {
		smp_mb();
		return true;
	}
	return false;
}

bool exp_funnel_lock(unsigned long s)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	struct rcu_node *rnp = rdp->leaf;
	struct rcu_node *rnp_root = rcu_get_root();

	if (rcu_seq_lt(READ_ONCE(rnp->exp_seq_requested), s) &&
	    rcu_seq_lt(READ_ONCE(rnp_root->exp_seq_requested), s) && mutex_trylock(&rcu_state.exp_mutex))
		goto fastpath;

	for (; rnp != nullptr; rnp = rnp->parent) {
		if (sync_exp_work_done(s))
			return true;
		spin_lock(&rnp->exp_req_lock);
		if (rcu_seq_ge(rnp->exp_seq_requested, s)) {
			spin_unlock(&rnp->exp_req_lock);
			wait_event(rnp->exp_wq[rcu_seq_ctr(s) & 0x3], sync_exp_work_done(s));
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_requested, s);
		spin_unlock(&rnp->exp_req_lock);
	}
	mutex_lock(&rcu_state.exp_mutex);
fastpath:
	if (sync_exp_work_done(s)) {
		mutex_unlock(&rcu_state.exp_mutex);
		return true;
	}
	WARN_ON_ONCE(rcu_seq_state(rcu_state.exp_seq) != 0);
	rcu_seq_start(&rcu_state.exp_seq);
	return false;
}

void __sync_rcu_exp_select_node_cpus(struct rcu_node *rnp)
{
	unsigned long flags;
	unsigned long mask_ofl_test = 0;
	unsigned long mask_ofl_ipi;
	int cpu;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (!(rnp->exp_qsmask & mask))
			continue;
		int snap = atomic_read(&rdp->watch_count);
		if ((int)raw_smp_processor_id() == cpu || !(rnp->qsmaskinitnext & mask) || !(snap & 1))
			mask_ofl_test |= mask;
		else
			rdp->exp_watch_snap = snap;
	}
	mask_ofl_ipi = rnp->exp_qsmask & ~mask_ofl_test;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (!(mask_ofl_ipi & mask))
			continue;
	retry_ipi:
		if (atomic_read(&rdp->watch_count) != rdp->exp_watch_snap || (int)raw_smp_processor_id() == cpu) {
			mask_ofl_test |= mask;
			continue;
		}
		int ret = smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0);
		if (!ret)
			continue;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if ((rnp->qsmaskinitnext & mask) && (rnp->exp_qsmask & mask)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			schedule_timeout_idle(1);
			goto retry_ipi;
		}
		if (rnp->exp_qsmask & mask)
			mask_ofl_test |= mask;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
	if (mask_ofl_test)
		rcu_report_exp_cpu_mult(rnp, mask_ofl_test, false);
}

void sync_rcu_exp_select_node_cpus(struct rcu_gp_item *wp)
{
	__sync_rcu_exp_select_node_cpus(container_of(wp, struct rcu_node, exp_work));
}

void sync_rcu_exp_select_cpus(void)
{
	sync_exp_reset_tree();
	struct rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		rnp->exp_need_flush = false;
		if (!READ_ONCE(rnp->exp_qsmask))
			continue;
		if (!rcu_work_ready() || rcu_scheduler_active != RCU_SCHEDULER_RUNNING ||
		    rnp == &rcu_state.node[rcu_num_nodes - 1]) {
			__sync_rcu_exp_select_node_cpus(rnp);
			continue;
		}
		rcu_work_init(&rnp->exp_work, sync_rcu_exp_select_node_cpus);
		rcu_work_queue(&rnp->exp_work, 0);
		rnp->exp_need_flush = true;
	}
	rcu_for_each_leaf_node(rnp)
		if (rnp->exp_need_flush)
			rcu_work_flush(&rnp->exp_work);
}

void synchronize_rcu_expedited_wait(void)
{
	unsigned long jiffies_stall = (unsigned long)rcu_jiffies_till_stall_check();
	unsigned long jiffies_start = jiffies;
	struct rcu_node *rnp_root = rcu_get_root();
	for (;;) {
		long t = rcu_wait_event_timeout(rcu_state.expedited_wq, !READ_ONCE(rnp_root->exp_qsmask),
						TASK_IDLE, jiffies_stall);
		if (t > 0 || !READ_ONCE(rnp_root->exp_qsmask))
			return;
		if (READ_ONCE(rcu_cpu_stall_suppress))
			continue;
		rcu_stall_panic_check();
		pr_err("rcu: INFO: %s detected expedited stalls on CPUs/tasks: {", rcu_state.name);
		int ndetected = 0;
		struct rcu_node *rnp;
		rcu_for_each_leaf_node(rnp) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
				if (!(READ_ONCE(rnp->exp_qsmask) & mask))
					continue;
				ndetected++;
				pr_cont(" %d-%c%c%c", cpu, "O."[!!cpu_online(cpu)], "o."[!!(rnp->exp_qsmaskinit & mask)],
					"N."[!!(rnp->exp_qsmaskinitnext & mask)]);
			}
		}
		pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", jiffies - jiffies_start, rcu_state.exp_seq,
			READ_ONCE(rnp_root->exp_qsmask), '.');
		if (ndetected) {
			pr_err("rcu: blocking rcu_node structures (internal RCU debug):");
			rcu_for_each_node_breadth_first(rnp) {
				if (rnp == rnp_root || !READ_ONCE(rnp->exp_qsmask))
					continue;
				pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->cpu_lo, rnp->cpu_hi,
					READ_ONCE(rnp->exp_qsmask), '.');
			}
			pr_cont("\n");
			dump_stack();
		}
		jiffies_stall = 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3;
	}
}

void rcu_exp_wait_wake(unsigned long s)
{
	synchronize_rcu_expedited_wait();
	mutex_lock(&rcu_state.exp_wake_mutex);
	rcu_seq_end(&rcu_state.exp_seq);
	struct rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		if (rcu_seq_lt(READ_ONCE(rnp->exp_seq_requested), s)) {
			spin_lock(&rnp->exp_req_lock);
			if (rcu_seq_lt(rnp->exp_seq_requested, s))
				WRITE_ONCE(rnp->exp_seq_requested, s);
			spin_unlock(&rnp->exp_req_lock);
		}
		smp_mb();
		wake_up_all(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3]);
	}
	mutex_unlock(&rcu_state.exp_wake_mutex);
}

struct rcu_exp_work {
	unsigned long rew_s;
	struct rcu_gp_item rew_work;
};

void wait_rcu_exp_gp(struct rcu_gp_item *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);
	sync_rcu_exp_select_cpus();
	rcu_exp_wait_wake(rewp->rew_s);
}

} // namespace

void rcu_report_exp_rdp(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->qs_pending.b.exp, false);
	rcu_report_exp_cpu_mult(rdp->leaf, rdp->leaf_bit, true);
}

void rcu_exp_handler(void *)
{
	struct rcu_data *rdp = this_rdp();
	struct rcu_node *rnp = rdp->leaf;
	if (!(READ_ONCE(rnp->exp_qsmask) & rdp->leaf_bit) || __this_cpu_read(rcu_data.qs_pending.b.exp))
		return;
	if (rcu_is_cpu_rrupt_from_idle()) {
		rcu_report_exp_rdp(this_rdp());
		return;
	}
	__this_cpu_write(rcu_data.qs_pending.b.exp, true);
	smp_store_release(this_cpu_ptr(&rcu_data.urgent_qs_wanted), true);
	set_tsk_need_resched(current);
	set_preempt_need_resched();
}

void rcu_exp_cpu_online(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->leaf;
	if (!(READ_ONCE(rnp->exp_qsmask) & rdp->leaf_bit) || READ_ONCE(rdp->qs_pending.b.exp))
		return;
	if (cpu == (int)smp_processor_id()) {
		unsigned long flags;
		flags = local_irq_save();
		rcu_exp_handler(nullptr);
		local_irq_restore(flags);
	} else {
		(void)smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0);
	}
}

void synchronize_rcu_expedited(void)
{
	might_sleep();
	if (READ_ONCE(rcu_state.online_cpus) <= 1)
		return;
	if (unlikely(is_idle_task(current))) {
		rcu_wait_gp_from_idle();
		return;
	}
	if (rcu_gp_is_normal()) {
		wait_rcu_gp(call_rcu);
		return;
	}

	unsigned long s = rcu_exp_gp_seq_snap();
	if (exp_funnel_lock(s))
		return;

	struct rcu_exp_work rew;
	rew.rew_s = s;
	if (rcu_scheduler_active == RCU_SCHEDULER_INIT || !rcu_work_ready()) {
		sync_rcu_exp_select_cpus();
		rcu_exp_wait_wake(s);
	} else {
		rcu_work_init(&rew.rew_work, wait_rcu_exp_gp);
		rcu_work_queue(&rew.rew_work, 0);
	}

	struct rcu_node *rnp = rcu_get_root();
	wait_event(rnp->exp_wq[rcu_seq_ctr(s) & 0x3], sync_exp_work_done(s));
	/* The work item lives on this stack: let the runner finish with it. */
	if (rcu_scheduler_active != RCU_SCHEDULER_INIT && rcu_work_ready())
		rcu_work_flush(&rew.rew_work);
	mutex_unlock(&rcu_state.exp_mutex);
}

unsigned long rcu_exp_batches_completed(void)
{
	return rcu_state.exp_seq;
}
