/* Tree RCU: the grace-period machine of the "rcu_sched" flavour.
 *
 * Each CPU's quiescent states (context switches, the idle loop, ticks from
 * idle, explicit reports) are recorded in its rcu_data and funnelled up a
 * tree of rcu_node records to the root; one kernel thread starts grace
 * periods, forces quiescent states out of idle and slow CPUs, and cleans
 * up.  Callbacks wait on each CPU's segmented list and are invoked from
 * the RCU softirq once their grace period has ended. */
#define MODULE_PARAM_PREFIX "rcutree."

#include <vemar/smp.h>
#include "tree.h"

#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/interrupt.h>
#include <vemar/kernel_stat.h>
#include <vemar/moduleparam.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/init.h>
#include <vemar/sched_clock.h>
#include <vemar/ktime.h>
#include <vemar/preempt.h>
#include <vemar/tick.h>
#include <vemar/kstrtox.h>
#include <vemar/panic.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

#include "../sched/sched.h"

/* ---- state ---- */

__BEGIN_DECLS
void cpus_read_lock(void);
void cpus_read_unlock(void);
__END_DECLS

struct rcu_state rcu_state;
DEFINE_PER_CPU(struct rcu_data, rcu_data);

int rcu_num_lvls = 1;
int rcu_num_nodes = 1;
int num_rcu_lvl[RCU_MAX_LVLS] = { 1, 0 };
int rcu_scheduler_active;
bool rcu_scheduler_fully_active;

namespace {

/* Boot and module parameters. */
long blimit = 10;
long qhimark = 10000;
long qlowmark = 100;
long qovld = 20000;
int rcu_divisor = 7;
long rcu_resched_ns = 3000000;
unsigned long jiffies_till_sched_qs = ~0UL;
int kthread_prio;
int gp_preinit_delay;
int gp_init_delay;
int gp_cleanup_delay;
bool use_softirq = true;
bool dump_tree;
bool sysrq_rcu;

constexpr long DEFAULT_RCU_BLIMIT = 10;
constexpr long DEFAULT_RCU_QHIMARK = 10000;
constexpr long DEFAULT_RCU_QLOMARK = 100;
constexpr long DEFAULT_RCU_QOVLD = 20000;
constexpr long DEFAULT_MAX_RCU_BLIMIT = 10000;
constexpr unsigned long RCU_JIFFIES_FQS_DIV = 256;
constexpr unsigned long RCU_JIFFIES_TILL_FORCE_QS = 2;
constexpr long RCU_WATCHING_IDLE_NESTING = 0x4000000000000000L;

struct task_struct *rcu_gp_kthread_task;

} // namespace

unsigned long jiffies_till_first_fqs = ~0UL;
unsigned long jiffies_till_next_fqs = ~0UL;
unsigned long jiffies_to_sched_qs;
bool rcu_kick_kthreads;
long qovld_calc = -1;
int rcu_fanout_leaf = RCU_FANOUT_LEAF;
bool rcu_fanout_exact;

module_param(blimit, long, 0444);
module_param(qhimark, long, 0444);
module_param(qlowmark, long, 0444);
module_param(qovld, long, 0444);
module_param(rcu_divisor, int, 0644);
module_param(rcu_resched_ns, long, 0644);
module_param(jiffies_till_sched_qs, ulong, 0444);
module_param(jiffies_to_sched_qs, ulong, 0444);
module_param(rcu_kick_kthreads, bool, 0644);
module_param(kthread_prio, int, 0444);
module_param(gp_preinit_delay, int, 0444);
module_param(gp_init_delay, int, 0444);
module_param(gp_cleanup_delay, int, 0444);
module_param(rcu_fanout_leaf, int, 0444);
module_param(rcu_fanout_exact, bool, 0444);
module_param(use_softirq, bool, 0444);
module_param(dump_tree, bool, 0444);
module_param(sysrq_rcu, bool, 0444);

namespace {

void adjust_jiffies_till_sched_qs(void)
{
	if (jiffies_till_sched_qs != ~0UL) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	unsigned long j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	if (j < 30 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV)
		j = 30 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	pr_info("rcu: RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", (long)j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, j > 300 ? 300 : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, j > 300 ? 300 : (j ? j : 1));
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

const struct param_ops first_fqs_jiffies_ops = {
	.flags = 0,
	.set = param_set_first_fqs_jiffies,
	.get = param_get_ulong,
	.free = nullptr,
};
const struct param_ops next_fqs_jiffies_ops = {
	.flags = 0,
	.set = param_set_next_fqs_jiffies,
	.get = param_get_ulong,
	.free = nullptr,
};

} // namespace

module_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644);

namespace {

const char *const gp_state_names[] = {
	"RCU_GP_IDLE",	   "RCU_GP_WAIT_GPS",  "RCU_GP_DONE_GPS", "RCU_GP_ONOFF", "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP",  "RCU_GP_CLEANED",
};

inline struct rcu_data *this_rdp(void)
{
	return this_cpu_ptr(&rcu_data);
}

inline bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

inline int rcu_rdp_cpu_online(struct rcu_data *rdp)
{
	return !!(rdp->leaf_bit & READ_ONCE(rdp->leaf->qsmaskinitnext));
}

/* ---- watch_count: extended quiescent states ---- */

inline int rcu_watching_inc(struct rcu_data *rdp, int incby)
{
	return atomic_add_return(incby, &rdp->watch_count);
}

void rcu_dynticks_eqs_enter(void)
{
	struct rcu_data *rdp = this_rdp();
	int seq = rcu_watching_inc(rdp, 1);
	WARN_ON_ONCE(seq & 1);
}

void rcu_dynticks_eqs_exit(void)
{
	struct rcu_data *rdp = this_rdp();
	int seq = rcu_watching_inc(rdp, 1);
	WARN_ON_ONCE(!(seq & 1));
}

/* ---- reporting ---- */

void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	constexpr unsigned long quarter = ~0UL >> 2; /* 2^62 - 1 */
	if (rcu_seq_lt(rdp->gp_seq + quarter, rnp->gp_seq))
		WRITE_ONCE(rdp->seq_wrapped, true);
	if (rcu_seq_lt(rdp->irq_probe_seq + quarter, rnp->gp_seq))
		rdp->irq_probe_seq = rnp->gp_seq - quarter;
}

bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	struct rcu_node *rnp;
	for (rnp = rnp_start; 1; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock_rcu_node(rnp);
		if (rcu_seq_ge(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_done(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out;
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
			goto unlock_out;
		if (rnp != rnp_start && rnp->parent != nullptr)
			raw_spin_unlock_rcu_node(rnp);
		if (!rnp->parent)
			break;
	}
	if (rcu_gp_in_progress())
		goto unlock_out;
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out;
	ret = true;
unlock_out:
	if (rcu_seq_lt(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock_rcu_node(rnp);
	return ret;
}

bool rcu_future_gp_cleanup(struct rcu_node *rnp)
{
	bool needmore = rcu_seq_lt(rnp->gp_seq, rnp->gp_seq_needed);
	if (!needmore)
		rnp->gp_seq_needed = rnp->gp_seq; /* Avoid counter wrap. */
	return needmore;
}

bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	unsigned long gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->seq_wrapped) && rcu_seq_ge(READ_ONCE(rdp->gp_seq_needed), c)) {
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock_rcu_node(rnp);
	bool needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock_rcu_node(rnp);
	if (needwake)
		rcu_gp_kthread_wake();
}

bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret = false;
	if (rdp->gp_seq == rnp->gp_seq)
		return false;
	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->seq_wrapped))) {
		ret = rcu_advance_cbs(rnp, rdp);
		rdp->qs_wanted = false;
	} else {
		ret = rcu_accelerate_cbs(rnp, rdp);
	}
	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->seq_wrapped))) {
		rdp->gp_ticks = 0;
		bool need_qs = !!(rnp->qsmask & rdp->leaf_bit);
		rdp->qs_wanted = need_qs;
		rdp->qs_pending.b.norm = need_qs;
		rdp->softirq_count_snap = kstat_softirqs_cpu(RCU_SOFTIRQ, rdp->cpu);
		rdp->last_resched = jiffies;
	}
	rdp->gp_seq = rnp->gp_seq;
	if (rcu_seq_lt(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->seq_wrapped)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->seq_wrapped, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

void note_gp_changes(struct rcu_data *rdp)
{
	unsigned long flags;
	flags = local_irq_save();
	struct rcu_node *rnp = rdp->leaf;
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->seq_wrapped))) ||
	    !raw_spin_trylock_rcu_node(rnp)) {
		local_irq_restore(flags);
		return;
	}
	bool needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* A quiescent state of this CPU for the grace period it last saw. */
void rcu_report_qs_rdp(struct rcu_data *rdp)
{
	unsigned long flags;
	struct rcu_node *rnp = rdp->leaf;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (rdp->qs_pending.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->seq_wrapped) {
		/* A quiescent state from an earlier grace period does not
		 * count for this one. */
		rdp->qs_pending.b.norm = true;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	unsigned long mask = rdp->leaf_bit;
	rdp->qs_wanted = false;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	bool needacc = rcu_accelerate_cbs(rnp, rdp);
	WRITE_ONCE(rdp->urgent_qs_wanted, false);
	WRITE_ONCE(rdp->heavy_qs_wanted, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needacc)
		rcu_gp_kthread_wake();
}

void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->qs_wanted)
		return;
	if (rdp->qs_pending.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

/* ---- callbacks ---- */

void invoke_rcu_core(void)
{
	if (!cpu_online(smp_processor_id()))
		return;
	raise_softirq(RCU_SOFTIRQ);
}

void rcu_do_batch(struct rcu_data *rdp)
{
	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;

	unsigned long flags;
	flags = local_irq_save();
	int div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > (int)(sizeof(long) * 8 - 2) ? (int)(sizeof(long) * 8 - 2) : div;
	long bl = max(rdp->batch_limit, rcu_segcblist_n_cbs(&rdp->cblist) >> div);
	u64 tlimit = 0;
	if (unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);
		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = local_clock() + (u64)rrn;
	}
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	long count = 0;
	struct rcu_head *rhp;
	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		rcu_callback_t f = rhp->func;
		WRITE_ONCE(rhp->func, (rcu_callback_t)0L);
		f(rhp);
		count++;
		/* Stop after the batch limit when other work waits. */
		if (count >= bl && (need_resched() || !is_idle_task(current)))
			break;
		if (unlikely(tlimit) && !(count & 31) && local_clock() >= tlimit)
			break;
	}

	flags = local_irq_save();
	rdp->invoked_count += count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);
	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->batch_limit == DEFAULT_MAX_RCU_BLIMIT && count <= qlowmark)
		rdp->batch_limit = blimit;
	if (count == 0 && rdp->fqs_check_len != 0) {
		rdp->fqs_check_len = 0;
		rdp->force_count_seen = rcu_state.force_count;
	} else if (count < rdp->fqs_check_len - qhimark) {
		rdp->fqs_check_len = count;
	}
	WARN_ON_ONCE(count == 0 && !rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(count != 0 && rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != rcu_segcblist_n_segment_cbs(&rdp->cblist) &&
		     rcl.len == 0);
	local_irq_restore(flags);

	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		invoke_rcu_core();
}

void rcu_core(void)
{
	struct rcu_data *rdp = this_rdp();
	struct rcu_node *rnp = rdp->leaf;
	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->ever_online);
	rcu_check_quiescent_state(rdp);
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist)) {
		unsigned long flags;
		flags = local_irq_save();
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
			rcu_accelerate_cbs_unlocked(rnp, rdp);
		local_irq_restore(flags);
	}
	(void)rcu_jiffies_till_stall_check();
	if (rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active)))
		rcu_do_batch(rdp);
}

void rcu_core_si(struct softirq_action *)
{
	this_rdp()->rcu_softirq_count++;
	rcu_core();
}

void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp)
{
	if (qovld_calc <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc)
		WRITE_ONCE(rnp->overload_mask, rnp->overload_mask | rdp->leaf_bit);
	else
		WRITE_ONCE(rnp->overload_mask, rnp->overload_mask & ~rdp->leaf_bit);
}

void check_cb_ovld(struct rcu_data *rdp)
{
	struct rcu_node *const rnp = rdp->leaf;
	if (qovld_calc <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc) == !!(READ_ONCE(rnp->overload_mask) & rdp->leaf_bit)))
		return;
	raw_spin_lock_rcu_node(rnp);
	check_cb_ovld_locked(rdp, rnp);
	raw_spin_unlock_rcu_node(rnp);
}

void __call_rcu_core(struct rcu_data *rdp, struct rcu_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (irqs_disabled_flags(flags) || !cpu_online(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->fqs_check_len + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->leaf, rdp);
		} else {
			rdp->batch_limit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.force_count) == rdp->force_count_seen &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->force_count_seen = READ_ONCE(rcu_state.force_count);
			rdp->fqs_check_len = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

/* ---- the grace-period thread ---- */

bool rcu_gp_init(void)
{
	struct rcu_node *rnp = rcu_get_root();
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	rcu_stall_record_gp_start();
	rcu_state.force_count_at_start = rcu_state.force_count;
	rcu_seq_start(&rcu_state.gp_seq);
	raw_spin_unlock_irq_rcu_node(rnp);

	/* Apply the CPU hot-plug changes since the last grace period. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		while (READ_ONCE(rnp->hotplug_seq) & 1)
			schedule_timeout_idle(1);
		local_irq_disable();
		spin_lock(&rcu_state.online_lock);
		raw_spin_lock_rcu_node(rnp);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext) {
			raw_spin_unlock_rcu_node(rnp);
			spin_unlock(&rcu_state.online_lock);
			local_irq_enable();
			continue;
		}
		unsigned long oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			unsigned long mask = rnp->parent_bit;
			for (struct rcu_node *p = rnp->parent; p; p = p->parent) {
				raw_spin_lock_rcu_node(p);
				unsigned long old = p->qsmaskinit;
				if (!oldmask)
					p->qsmaskinit |= mask;
				else
					p->qsmaskinit &= ~mask;
				raw_spin_unlock_rcu_node(p);
				if ((!oldmask && old) || (oldmask && p->qsmaskinit))
					break;
				mask = p->parent_bit;
			}
		}
		raw_spin_unlock_rcu_node(rnp);
		spin_unlock(&rcu_state.online_lock);
		local_irq_enable();
	}

	if (gp_preinit_delay > 0 && !(rcu_seq_ctr(rcu_state.gp_seq) % (unsigned long)(rcu_num_nodes * 3 * gp_preinit_delay)))
		schedule_timeout_idle(gp_preinit_delay);

	/* Set each node's quiescent-state mask for this grace period. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		if (gp_init_delay > 0 && !(rcu_seq_ctr(rcu_state.gp_seq) % (unsigned long)(rcu_num_nodes * 3 * gp_init_delay)))
			schedule_timeout_idle(gp_init_delay);
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		struct rcu_data *rdp = this_rdp();
		WRITE_ONCE(rnp->qsmask, rnp->qsmaskinit);
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->leaf)
			(void)__note_gp_changes(rnp, rdp);
		unsigned long mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if (mask && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

bool rcu_gp_fqs_check_wake(int *gfp)
{
	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_OVLD)
		return true;
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	if (!READ_ONCE(rcu_get_root()->qsmask))
		return true;
	return false;
}

void rcu_gp_fqs(bool first_time);

void rcu_gp_fqs_loop(void)
{
	bool first_gp_fqs = true;
	int gf = 0;
	unsigned long j;
	struct rcu_node *rnp = rcu_get_root();

	j = READ_ONCE(jiffies_till_first_fqs);
	if (rcu_state.overloaded)
		gf = RCU_GP_FLAG_OVLD;
	int ret = 0;
	for (;;) {
		if (!ret) {
			WRITE_ONCE(rcu_state.force_deadline, jiffies + j);
			WRITE_ONCE(rcu_state.kick_deadline, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		(void)rcu_wait_event_timeout(rcu_state.gp_wq, rcu_gp_fqs_check_wake(&gf), TASK_IDLE, j);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask))
			break;
		if (!time_after(rcu_state.force_deadline, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.overloaded ? RCU_GP_FLAG_OVLD : 0;
			}
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			/* Woken early: keep the old deadline. */
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 1;
			unsigned long now = jiffies;
			if (time_after(now, rcu_state.force_deadline))
				j = 1;
			else
				j = rcu_state.force_deadline - now;
			gf = 0;
		}
	}
}

void rcu_gp_cleanup(void)
{
	bool needgp = false;
	struct rcu_node *rnp = rcu_get_root();
	struct rcu_data *rdp;

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_state.gp_end_time = jiffies;
	unsigned long gp_duration = rcu_state.gp_end_time - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	raw_spin_unlock_irq_rcu_node(rnp);

	unsigned long new_gp_seq = rcu_state.gp_seq;
	rcu_seq_end(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq_rcu_node(rnp);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		rdp = this_rdp();
		if (rnp == rdp->leaf)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = rcu_future_gp_cleanup(rnp) || needgp;
		if (rcu_is_leaf_node(rnp)) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				if (!(rnp->overload_mask & leaf_node_cpu_bit(rnp, cpu)))
					continue;
				check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
			}
		}
		raw_spin_unlock_irq_rcu_node(rnp);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		if (gp_cleanup_delay > 0)
			schedule_timeout_idle(gp_cleanup_delay);
	}

	rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (rcu_seq_lt(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_rdp();
	if (!needgp && rcu_seq_gt(rdp->gp_seq_needed, rnp->gp_seq))
		needgp = true;
	if (!rcu_accelerate_cbs(rnp, rdp) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq_rcu_node(rnp);
}

int rcu_gp_kthread(void *)
{
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			(void)___wait_event(rcu_state.gp_wq, READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT,
					    TASK_IDLE, 0, 0, schedule());
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

/* ---- forcing quiescent states ---- */

int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->watch_snap = atomic_read(&rdp->watch_count);
	smp_mb();
	if (!(rdp->watch_snap & 1)) {
		rcu_gpnum_ovf(rdp->leaf, rdp);
		return 1;
	}
	return 0;
}

void rcu_irq_probe_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, irq_probe);
	struct rcu_node *rnp = rdp->leaf;
	raw_spin_lock_rcu_node(rnp);
	if (!WARN_ON_ONCE(!rdp->irq_probe_pending)) {
		rdp->irq_probe_seq = rnp->gp_seq;
		WRITE_ONCE(rdp->irq_probe_pending, false);
	}
	raw_spin_unlock_rcu_node(rnp);
}

int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	struct rcu_node *rnp = rdp->leaf;
	if (atomic_read(&rdp->watch_count) != rdp->watch_snap) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}
	if (WARN_ON_ONCE(!rcu_rdp_cpu_online(rdp))) {
		pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__,
			rnp->cpu_lo, rnp->cpu_hi, rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
		for (struct rcu_node *r = rnp; r; r = r->parent)
			pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, r->cpu_lo, r->cpu_hi, r->qsmask, r->qsmaskinit, r->qsmaskinitnext,
				r->rcu_gp_init_mask);
		pr_info("rcu: %s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu,
			".o"[rcu_rdp_cpu_online(rdp)], (long)rdp->online_seq, (int)rdp->online_flags,
			(long)rdp->offline_seq, (int)rdp->offline_flags);
		return 1;
	}
	unsigned long jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->heavy_qs_wanted) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) || time_after(jiffies, rcu_state.resched_deadline) ||
	     rcu_state.overloaded)) {
		WRITE_ONCE(rdp->heavy_qs_wanted, true);
		smp_store_release(&rdp->urgent_qs_wanted, true);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->urgent_qs_wanted, true);
	}
	if (time_after(jiffies, rcu_state.resched_deadline)) {
		if (time_after(jiffies, READ_ONCE(rdp->last_resched) + jtsq)) {
			resched_cpu(rdp->cpu);
			WRITE_ONCE(rdp->last_resched, jiffies);
		}
		if (!rdp->irq_probe_pending && (rnp->ready_mask & rdp->leaf_bit) &&
		    rdp->irq_probe_seq != rnp->gp_seq) {
			rdp->irq_probe_pending = true;
			rdp->irq_probe_seq = rnp->gp_seq;
			irq_work_queue_on(&rdp->irq_probe, rdp->cpu);
		}
	}
	return 0;
}

void force_qs_rnp(int (*f)(struct rcu_data *rdp))
{
	struct rcu_node *rnp;
	rcu_state.overloaded = rcu_state.overloaded_next;
	rcu_state.overloaded_next = false;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags, mask = 0;
		cond_resched();
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rcu_state.overloaded_next |= !!rnp->overload_mask;
		if (rnp->qsmask == 0) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			unsigned long bit = leaf_node_cpu_bit(rnp, cpu);
			if ((rnp->qsmask & bit) != 0) {
				struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
				if (f(rdp)) {
					mask |= bit;
					WRITE_ONCE(rdp->urgent_qs_wanted, false);
					WRITE_ONCE(rdp->heavy_qs_wanted, false);
				}
			}
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

void rcu_gp_fqs(bool first_time)
{
	struct rcu_node *rnp = rcu_get_root();
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.force_count, rcu_state.force_count + 1);
	if (first_time)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq_rcu_node(rnp);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq_rcu_node(rnp);
	}
}

/* ---- geometry ---- */

void rcu_init_geometry(void)
{
	static bool initialized;
	if (initialized)
		return;
	initialized = true;

	unsigned long d = RCU_JIFFIES_TILL_FORCE_QS + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	if (jiffies_till_first_fqs == ~0UL)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == ~0UL)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs();

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == RCU_NR_CPUS)
		return;
	pr_info("rcu: Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > (int)(sizeof(unsigned long) * 8) ||
	    (unsigned long)rcu_fanout_leaf * RCU_FANOUT < nr_cpu_ids) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
}

} // namespace

void rcu_init_levelspread(int *levelspread, const int *levelcnt)
{
	if (rcu_fanout_exact) {
		levelspread[rcu_num_lvls - 1] = rcu_fanout_leaf;
		for (int i = rcu_num_lvls - 2; i >= 0; i--)
			levelspread[i] = RCU_FANOUT;
	} else {
		int ccur, cprv = (int)nr_cpu_ids;
		for (int i = rcu_num_lvls - 1; i >= 0; i--) {
			ccur = levelcnt[i];
			levelspread[i] = (cprv + ccur - 1) / ccur;
			cprv = ccur;
		}
	}
}

namespace {

void rcu_compute_levels(void)
{
	if (nr_cpu_ids <= (unsigned int)rcu_fanout_leaf) {
		rcu_num_lvls = 1;
	} else {
		rcu_num_lvls = 2;
	}
	if (rcu_num_lvls < 1 || rcu_num_lvls > RCU_MAX_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");
	if (rcu_num_lvls == 1) {
		num_rcu_lvl[0] = 1;
	} else {
		num_rcu_lvl[0] = (int)((nr_cpu_ids + (unsigned int)(rcu_fanout_leaf * RCU_FANOUT) - 1) /
				      (unsigned int)(rcu_fanout_leaf * RCU_FANOUT));
		num_rcu_lvl[1] = (int)((nr_cpu_ids + (unsigned int)rcu_fanout_leaf - 1) / (unsigned int)rcu_fanout_leaf);
	}
	rcu_num_nodes = 0;
	for (int i = 0; i < rcu_num_lvls; i++)
		rcu_num_nodes += num_rcu_lvl[i];
}

void rcu_init_one(void)
{
	int levelspread[RCU_MAX_LVLS];
	rcu_compute_levels();

	rcu_state.level[0] = &rcu_state.node[0];
	for (int i = 1; i < rcu_num_lvls; i++)
		rcu_state.level[i] = rcu_state.level[i - 1] + num_rcu_lvl[i - 1];
	rcu_init_levelspread(levelspread, num_rcu_lvl);

	for (int i = rcu_num_lvls - 1; i >= 0; i--) {
		int cpustride = 1;
		for (int k = i; k < rcu_num_lvls; k++)
			cpustride *= levelspread[k];
		struct rcu_node *rnp = rcu_state.level[i];
		for (int j = 0; j < num_rcu_lvl[i]; j++, rnp++) {
			spin_lock_init(&rnp->lock);
			spin_lock_init(&rnp->force_lock);
			spin_lock_init(&rnp->exp_req_lock);
			rnp->gp_seq = rcu_state.gp_seq;
			rnp->gp_seq_needed = rcu_state.gp_seq;
			rnp->completedqs = rcu_state.gp_seq;
			rnp->qsmask = 0;
			rnp->qsmaskinit = 0;
			rnp->cpu_lo = j * cpustride;
			rnp->cpu_hi = (j + 1) * cpustride - 1;
			if (rnp->cpu_hi >= (int)nr_cpu_ids)
				rnp->cpu_hi = (int)nr_cpu_ids - 1;
			if (i == 0) {
				rnp->parent_bit_no = 0;
				rnp->parent_bit = 0;
				rnp->parent = nullptr;
			} else {
				rnp->parent_bit_no = (u8)(j % levelspread[i - 1]);
				rnp->parent_bit = 1UL << rnp->parent_bit_no;
				rnp->parent = rcu_state.level[i - 1] + j / levelspread[i - 1];
			}
			rnp->level = (u8)i;
			for (int w = 0; w < 4; w++)
				init_waitqueue_head(&rnp->exp_wq[w]);
			rnp->exp_seq_requested = rcu_state.exp_seq;
		}
	}

	init_waitqueue_head(&rcu_state.gp_wq);
	init_waitqueue_head(&rcu_state.expedited_wq);
	struct rcu_node *rnp = rcu_first_leaf_node();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		while (cpu > (unsigned int)rnp->cpu_hi)
			rnp++;
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		rdp->leaf = rnp;
		rdp->leaf_bit = leaf_node_cpu_bit(rnp, (int)cpu);
	}
}

void rcu_dump_rcu_node_tree(void)
{
	pr_info("rcu: rcu_node tree layout dump\n");
	int level = 0;
	struct rcu_node *rnp;
	pr_info("rcu:  ");
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info("rcu:  ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->cpu_lo, rnp->cpu_hi, rnp->parent_bit_no);
	}
	pr_cont("\n");
}

void rcu_bootup_announce_oddness(void)
{
	if (!rcu_fanout_exact)
		; /* balanced: the default */
	else
		pr_info("rcu: \tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("rcu: \tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_NR_CPUS)
		pr_info("rcu: \tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_NR_CPUS, nr_cpu_ids);
	if (blimit != DEFAULT_RCU_BLIMIT)
		pr_info("rcu: \tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != DEFAULT_RCU_QHIMARK)
		pr_info("rcu: \tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != DEFAULT_RCU_QLOMARK)
		pr_info("rcu: \tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != DEFAULT_RCU_QOVLD)
		pr_info("rcu: \tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", (long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			(long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("rcu: \tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("rcu: \tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("rcu: \tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (!use_softirq)
		pr_info("rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	rcu_tasks_print_banner();
}

void rcu_boot_init_percpu_data(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	rdp->process_nesting = 1;
	rdp->irq_nesting = RCU_WATCHING_IDLE_NESTING;
	if (!(atomic_read(&rdp->watch_count) & 1))
		atomic_set(&rdp->watch_count, 1);
	rdp->barrier_cb.func = nullptr;
	rdp->gp_seq = rcu_state.gp_seq;
	rdp->gp_seq_needed = rcu_state.gp_seq;
	rdp->offline_seq = rcu_state.gp_seq;
	rdp->offline_flags = 8;
	rdp->online_seq = rcu_state.gp_seq;
	rdp->online_flags = 8;
	rdp->cpu = cpu;
	init_irq_work(&rdp->irq_probe, rcu_irq_probe_handler);
}

} // namespace

/* ---- interfaces ---- */

const char *gp_state_getname(u16 gs)
{
	if (gs >= sizeof(gp_state_names) / sizeof(gp_state_names[0]))
		return "???";
	return gp_state_names[gs];
}

void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);
	if ((current == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	wake_up(&rcu_state.gp_wq);
}

void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp) && rcu_seq_state(rnp->gp_seq) == 0);
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->parent_bit;
		if (!rnp->parent)
			break;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		struct rcu_node *rnp_p = rnp->parent;
		raw_spin_lock_irqsave_rcu_node(rnp_p, flags);
		rnp = rnp_p;
	}
	/* The root is clear: the grace period can end. */
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rcu_get_root(), flags);
	rcu_gp_kthread_wake();
}

void rcu_force_quiescent_state(void)
{
	unsigned long flags;
	struct rcu_node *rnp_old = nullptr;
	struct rcu_node *rnp = raw_cpu_ptr(&rcu_data)->leaf;
	for (; rnp != nullptr; rnp = rnp->parent) {
		bool ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) || !spin_trylock(&rnp->force_lock);
		if (rnp_old != nullptr)
			spin_unlock(&rnp_old->force_lock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	struct rcu_node *root = rcu_get_root();
	raw_spin_lock_irqsave_rcu_node(root, flags);
	spin_unlock(&rnp_old->force_lock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore_rcu_node(root, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(root, flags);
	rcu_gp_kthread_wake();
}

unsigned long rcu_get_gp_seq(void)
{
	return READ_ONCE(rcu_state.gp_seq);
}

void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	if (WARN_ON_ONCE((unsigned long)head & (sizeof(void *) - 1)))
		return;
	head->func = func;
	head->next = nullptr;
	unsigned long flags;
	flags = local_irq_save();
	struct rcu_data *rdp = this_rdp();
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		/* Very early boot, before rcu_init. */
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}
	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

bool rcu_is_watching(void)
{
	return atomic_read(&raw_cpu_ptr(&rcu_data)->watch_count) & 1;
}

void rcu_qs(void)
{
	struct rcu_data *rdp = this_rdp();
	if (!rdp->qs_pending.s)
		return;
	WRITE_ONCE(rdp->qs_pending.b.norm, false);
	if (!rdp->qs_pending.b.exp)
		return;
	WRITE_ONCE(rdp->qs_pending.b.exp, false);
	rdp->exp_qs_deferred = false;
	rcu_report_exp_rdp(rdp);
}

void rcu_momentary_dyntick_idle(void)
{
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	WRITE_ONCE(rdp->heavy_qs_wanted, false);
	int seq = rcu_watching_inc(rdp, 2);
	WARN_ON_ONCE(!(seq & 1));
}

void rcu_note_context_switch(bool)
{
	struct rcu_data *rdp = this_rdp();
	rcu_qs();
	if (!smp_load_acquire(&rdp->urgent_qs_wanted))
		return;
	WRITE_ONCE(rdp->urgent_qs_wanted, false);
	if (unlikely(READ_ONCE(rdp->heavy_qs_wanted)))
		rcu_momentary_dyntick_idle();
}

void rcu_all_qs(void)
{
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	if (!smp_load_acquire(&rdp->urgent_qs_wanted))
		return;
	unsigned long flags;
	flags = local_irq_save();
	rdp = this_rdp();
	WRITE_ONCE(rdp->urgent_qs_wanted, false);
	if (unlikely(READ_ONCE(rdp->heavy_qs_wanted)))
		rcu_momentary_dyntick_idle();
	rcu_qs();
	local_irq_restore(flags);
}

void rcu_softirq_qs(void)
{
	rcu_qs();
	struct rcu_data *rdp = this_rdp();
	if (rdp->exp_qs_deferred) {
		rdp->exp_qs_deferred = false;
		rcu_report_exp_rdp(rdp);
	}
}

void rcu_idle_enter(void)
{
	struct rcu_data *rdp = this_rdp();
	WARN_ON_ONCE(rdp->irq_nesting != RCU_WATCHING_IDLE_NESTING);
	WRITE_ONCE(rdp->irq_nesting, 0);
	if (rdp->process_nesting != 1) {
		WRITE_ONCE(rdp->process_nesting, rdp->process_nesting - 1);
		return;
	}
	WRITE_ONCE(rdp->process_nesting, 0);
	rcu_dynticks_eqs_enter();
}

void rcu_idle_exit(void)
{
	unsigned long flags;
	flags = local_irq_save();
	struct rcu_data *rdp = this_rdp();
	long oldval = rdp->process_nesting;
	if (oldval) {
		WRITE_ONCE(rdp->process_nesting, oldval + 1);
		local_irq_restore(flags);
		return;
	}
	rcu_dynticks_eqs_exit();
	WRITE_ONCE(rdp->process_nesting, 1);
	WARN_ON_ONCE(rdp->irq_nesting);
	WRITE_ONCE(rdp->irq_nesting, RCU_WATCHING_IDLE_NESTING);
	local_irq_restore(flags);
}

void rcu_nmi_enter(void)
{
	struct rcu_data *rdp = this_rdp();
	long incby = 2;
	WARN_ON_ONCE(rdp->irq_nesting < 0);
	if (!(atomic_read(&rdp->watch_count) & 1)) {
		rcu_dynticks_eqs_exit();
		incby = 1;
	}
	WRITE_ONCE(rdp->irq_nesting, rdp->irq_nesting + incby);
	barrier();
}

void rcu_nmi_exit(void)
{
	struct rcu_data *rdp = this_rdp();
	WARN_ON_ONCE(rdp->irq_nesting <= 0);
	WARN_ON_ONCE(!rcu_is_watching());
	if (rdp->irq_nesting != 1) {
		WRITE_ONCE(rdp->irq_nesting, rdp->irq_nesting - 2);
		return;
	}
	WRITE_ONCE(rdp->irq_nesting, 0);
	rcu_dynticks_eqs_enter();
}

void rcu_irq_enter(void)
{
	rcu_nmi_enter();
}

void rcu_irq_exit(void)
{
	rcu_nmi_exit();
}

void rcu_irq_enter_irqson(void)
{
	unsigned long flags;
	flags = local_irq_save();
	rcu_irq_enter();
	local_irq_restore(flags);
}

void rcu_irq_exit_irqson(void)
{
	unsigned long flags;
	flags = local_irq_save();
	rcu_irq_exit();
	local_irq_restore(flags);
}

bool rcu_is_cpu_rrupt_from_idle(void)
{
	struct rcu_data *rdp = this_rdp();
	long nesting = READ_ONCE(rdp->irq_nesting);
	if (nesting > 1)
		return false;
	WARN_ON_ONCE(!nesting && !is_idle_task(current));
	return READ_ONCE(rdp->process_nesting) == 0;
}

namespace {

bool rcu_pending(int)
{
	struct rcu_data *rdp = this_rdp();
	struct rcu_node *rnp = rdp->leaf;
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		return false;
	if (rdp->qs_wanted && !rdp->qs_pending.b.norm && rcu_gp_in_progress())
		return true;
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		return true;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return true;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->seq_wrapped)))
		return true;
	return false;
}

} // namespace

void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	if (!rcu_segcblist_is_enabled(&rdp->cblist) && !rdp->ever_online)
		return;
	rdp->gp_ticks++;
	if (smp_load_acquire(&rdp->urgent_qs_wanted)) {
		if (!user && !rcu_is_cpu_rrupt_from_idle()) {
			/* The request reaches the preemption word too, or a
			 * thread looping over cond_resched never sees it. */
			set_tsk_need_resched(current);
			set_preempt_need_resched();
		}
		WRITE_ONCE(rdp->urgent_qs_wanted, false);
	}
	if (user || rcu_is_cpu_rrupt_from_idle())
		rcu_qs();
	rcu_stall_kick_kthreads();
	rcu_check_cpu_stall(rdp);
	if (rcu_pending(user))
		invoke_rcu_core();
}

bool rcu_needs_cpu(u64, u64 *nextevt)
{
	*nextevt = KTIME_MAX;
	return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->cblist);
}

/* ---- synchronous waits and polling ---- */

namespace {

inline bool rcu_blocking_is_gp(void)
{
	return READ_ONCE(rcu_state.online_cpus) <= 1;
}

} // namespace

/* CPU 0's idle task cannot sleep; where it runs ordinary code (the test
 * image's cases run on it) it waits for a grace period by yielding. */
void rcu_wait_gp_from_idle(void)
{
	unsigned long s = start_poll_synchronize_rcu();
	while (!poll_state_synchronize_rcu(s))
		schedule();
}

void synchronize_rcu(void)
{
	might_sleep();
	if (rcu_blocking_is_gp())
		return;
	if (unlikely(is_idle_task(current))) {
		rcu_wait_gp_from_idle();
		return;
	}
	if (rcu_gp_is_expedited())
		synchronize_rcu_expedited();
	else
		wait_rcu_gp(call_rcu);
}

unsigned long get_state_synchronize_rcu(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq);
}

unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long gp_seq = get_state_synchronize_rcu();
	unsigned long flags;
	flags = local_irq_save();
	struct rcu_data *rdp = this_rdp();
	struct rcu_node *rnp = rdp->leaf;
	raw_spin_lock_rcu_node(rnp);
	bool needwake = rcu_start_this_gp(rnp, rdp, gp_seq);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	return gp_seq;
}

bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (rcu_seq_done(&rcu_state.gp_seq, oldstate)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

/* ---- barrier ---- */

namespace {

void rcu_barrier_callback(struct rcu_head *)
{
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
}

void rcu_barrier_entrain(void *)
{
	struct rcu_data *rdp = this_rdp();
	rdp->barrier_cb.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_cb))
		atomic_inc(&rcu_state.barrier_cpu_count);
	else
		WRITE_ONCE(rdp->barrier_cb.func, (rcu_callback_t) nullptr);
}

} // namespace

void rcu_barrier(void)
{
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);
	mutex_lock(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		smp_mb();
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}
	rcu_seq_start(&rcu_state.barrier_sequence);
	reinit_completion(&rcu_state.barrier_completion);
	atomic_set(&rcu_state.barrier_cpu_count, 2);
	cpus_read_lock();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (!cpu_online(cpu) || !rcu_segcblist_n_cbs(&rdp->cblist))
			continue;
		if (cpu == smp_processor_id()) {
			unsigned long flags;
			flags = local_irq_save();
			rcu_barrier_entrain(nullptr);
			local_irq_restore(flags);
		} else {
			while (smp_call_function_single((int)cpu, rcu_barrier_entrain, nullptr, 1) &&
			       cpu_online(cpu))
				schedule_timeout_uninterruptible(1);
		}
	}
	cpus_read_unlock();
	if (atomic_sub_and_test(2, &rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);
	rcu_seq_end(&rcu_state.barrier_sequence);
	mutex_unlock(&rcu_state.barrier_mutex);
}

/* ---- start-up and CPU hot-plug ---- */

/* The CPU hot-plug lock comes with the hot-plug state machine; while one
 * CPU runs and none comes or goes, holding it changes nothing. */
__weak void cpus_read_lock(void)
{
}

__weak void cpus_read_unlock(void)
{
}

int rcutree_prepare_cpu(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rcu_get_root();
	unsigned long flags;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->fqs_check_len = 0;
	rdp->force_count_seen = rcu_state.force_count;
	rdp->batch_limit = blimit;
	rdp->process_nesting = 1;
	if (!(atomic_read(&rdp->watch_count) & 1))
		atomic_inc(&rdp->watch_count);
	raw_spin_unlock_rcu_node(rnp);

	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);

	rnp = rdp->leaf;
	raw_spin_lock_rcu_node(rnp);
	rdp->ever_online = true;
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->qs_pending.b.norm = true;
	rdp->qs_wanted = false;
	rdp->irq_probe_pending = false;
	init_irq_work(&rdp->irq_probe, rcu_irq_probe_handler);
	rdp->irq_probe_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	WRITE_ONCE(rcu_state.online_cpus, rcu_state.online_cpus + 1);
	return 0;
}

void rcu_cpu_starting(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	if (rdp->started)
		return;
	rdp->started = true;
	struct rcu_node *rnp = rdp->leaf;
	unsigned long mask = rdp->leaf_bit;
	WRITE_ONCE(rnp->hotplug_seq, rnp->hotplug_seq + 1);
	WARN_ON_ONCE(!(rnp->hotplug_seq & 1));
	smp_mb();
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	unsigned long oldmask = rnp->exp_qsmaskinitnext;
	rnp->exp_qsmaskinitnext |= mask;
	oldmask ^= rnp->exp_qsmaskinitnext;
	if (oldmask)
		rcu_state.ncpus++;
	rcu_gpnum_ovf(rnp, rdp);
	rdp->online_seq = rcu_state.gp_seq;
	rdp->online_flags = rcu_state.gp_flags;
	WARN_ON_ONCE(rnp->qsmask & mask);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	smp_mb();
	WRITE_ONCE(rnp->hotplug_seq, rnp->hotplug_seq + 1);
	WARN_ON_ONCE(rnp->hotplug_seq & 1);
}

int rcutree_online_cpu(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ready_mask |= rdp->leaf_bit;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return 0;
	rcu_exp_cpu_online((int)cpu);
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ready_mask &= ~rdp->leaf_bit;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

int rcutree_dying_cpu(unsigned int)
{
	return 0;
}

void rcu_report_dead(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->leaf;
	unsigned long mask = rdp->leaf_bit;

	rcu_report_exp_rdp(this_rdp());
	WRITE_ONCE(rnp->hotplug_seq, rnp->hotplug_seq + 1);
	WARN_ON_ONCE(!(rnp->hotplug_seq & 1));
	smp_mb();
	unsigned long flags;
	spin_lock(&rcu_state.online_lock);
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->offline_seq = rcu_state.gp_seq;
	rdp->offline_flags = rcu_state.gp_flags;
	if (rnp->qsmask & mask) {
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	spin_unlock(&rcu_state.online_lock);
	smp_mb();
	WRITE_ONCE(rnp->hotplug_seq, rnp->hotplug_seq + 1);
	WARN_ON_ONCE(rnp->hotplug_seq & 1);
	rdp->started = false;
}

void rcutree_migrate_callbacks(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	if (rcu_segcblist_empty(&rdp->cblist))
		return;
	unsigned long flags;
	flags = local_irq_save();
	struct rcu_data *my_rdp = this_rdp();
	struct rcu_node *my_rnp = my_rdp->leaf;
	raw_spin_lock_rcu_node(my_rnp);
	bool needwake = rcu_advance_cbs(my_rnp, rdp) || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	needwake = needwake || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_disable(&rdp->cblist);
	check_cb_ovld_locked(my_rdp, my_rnp);
	raw_spin_unlock_irqrestore_rcu_node(my_rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist), rcu_segcblist_first_cb(&rdp->cblist));
}

int rcutree_dead_cpu(unsigned int)
{
	WRITE_ONCE(rcu_state.online_cpus, rcu_state.online_cpus - 1);
	return 0;
}

void rcu_scheduler_starting(void)
{
	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
}

int rcu_spawn_gp_kthread(void)
{
	if (kthread_prio < 0 || kthread_prio > 99) {
		int kp = kthread_prio < 0 ? 0 : 99;
		pr_alert("rcu: %s(): Limited prio to %d from %d\n", __func__, kp, kthread_prio);
		kthread_prio = kp;
	}
	rcu_scheduler_fully_active = true;
	struct task_struct *t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n", __func__))
		return 0;
	if (kthread_prio)
		sched_setscheduler_nocheck(t, SCHED_FIFO, kthread_prio);
	struct rcu_node *rnp = rcu_get_root();
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	rcu_gp_kthread_task = t;
	smp_store_release(&rcu_state.gp_kthread, t);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	wake_up_process(t);
	/* Requests made before the thread existed are in gp_flags. */
	rcu_gp_kthread_wake();
	/* The deferred-work runner carries expedited and sleepable grace
	 * periods until the system's workqueues do. */
	rcu_work_spawn();
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

void __init rcu_init(void)
{
	rcu_state.name = "rcu_sched";
	rcu_state.abbrev = 's';
	rcu_state.gp_seq = (unsigned long)(0L - 300L) << RCU_SEQ_CTR_SHIFT;
	rcu_state.exp_seq = 0;
	spin_lock_init(&rcu_state.online_lock);
	__mutex_init(&rcu_state.barrier_mutex, "&rcu_state.barrier_mutex", nullptr);
	__mutex_init(&rcu_state.exp_mutex, "&rcu_state.exp_mutex", nullptr);
	__mutex_init(&rcu_state.exp_wake_mutex, "&rcu_state.exp_wake_mutex", nullptr);
	init_completion(&rcu_state.barrier_completion);

	kfree_rcu_batch_init();
	pr_info("rcu: Hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();
	rcu_init_geometry();
	rcu_init_one();
	if (dump_tree)
		rcu_dump_rcu_node_tree();

	unsigned int cpu;
	for_each_possible_cpu(cpu)
		rcu_boot_init_percpu_data((int)cpu);
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);

	/* The CPUs online now: the boot CPU. */
	cpu = smp_processor_id();
	rcutree_prepare_cpu(cpu);
	rcu_cpu_starting(cpu);
	rcutree_online_cpu(cpu);

	if (qovld < 0)
		qovld_calc = 2 * qhimark;
	else
		qovld_calc = qovld;
	rcu_tree_stall_init();
}
