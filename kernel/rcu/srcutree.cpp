/* Sleepable RCU domains.  Readers count on per-CPU counters of the current
 * index (idx & 1); a grace period is a small machine driven by the
 * domain's work item: scan-1 waits until the inactive index has no
 * readers, the flip makes it the active one, scan-2 waits until the old
 * index drains.  A reader that entered before the flip stays counted on
 * its old index until it leaves.  Callbacks wait per CPU on segmented lists
 * and are invoked by each CPU's work item once their grace period ends. */
#define MODULE_PARAM_PREFIX "srcutree."

#include "rcu.h"

#include <vemar/srcu.h>
#include <vemar/slab.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/moduleparam.h>
#include <vemar/printk.h>
#include <vemar/interrupt.h>
#include <vemar/delay.h>
#include <vemar/ktime.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <asm/irqflags.h>

namespace {

unsigned long exp_holdoff = 25000;
unsigned long counter_wrap_check = ~0UL >> 2;
constexpr unsigned int SRCU_RETRY_CHECK_DELAY = 5;
constexpr int SRCU_STATE_IDLE = 0;
constexpr int SRCU_STATE_SCAN1 = 1;
constexpr int SRCU_STATE_SCAN2 = 2;

bool srcu_init_done;
DEFINE_SPINLOCK(srcu_boot_lock);
LIST_HEAD(srcu_boot_list);

inline u64 srcu_now(void)
{
	return ktime_get_mono_fast_ns();
}

unsigned long srcu_readers_lock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(ssp->sda[cpu].lock_count[idx]);
	return sum;
}

unsigned long srcu_readers_unlock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(ssp->sda[cpu].unlock_count[idx]);
	return sum;
}

/* Unlocks are summed first: a reader that migrates between its lock and
 * its unlock is then never seen as gone while it is still inside. */
bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx)
{
	unsigned long unlocks = srcu_readers_unlock_idx(ssp, idx);
	smp_mb();
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

unsigned long srcu_get_delay(struct srcu_struct *ssp)
{
	if (rcu_seq_lt(READ_ONCE(ssp->gp_seq), READ_ONCE(ssp->gp_seq_needed_exp)))
		return 0;
	return 1;
}

bool try_check_zero(struct srcu_struct *ssp, int idx, int trycount)
{
	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if ((--trycount + !srcu_get_delay(ssp)) <= 0)
			return false;
		udelay(SRCU_RETRY_CHECK_DELAY);
	}
}

void srcu_flip(struct srcu_struct *ssp)
{
	smp_mb();
	WRITE_ONCE(ssp->idx, ssp->idx + 1);
	smp_mb();
}

void srcu_invoke_callbacks(struct rcu_gp_item *w);
void process_srcu(struct rcu_gp_item *w);

void srcu_queue_gp_work(struct srcu_struct *ssp, unsigned long delay)
{
	if (READ_ONCE(srcu_init_done)) {
		rcu_work_queue(&ssp->work, delay);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&srcu_boot_lock, flags);
	if (list_empty(&ssp->boot_entry))
		list_add_tail(&ssp->boot_entry, &srcu_boot_list);
	spin_unlock_irqrestore(&srcu_boot_lock, flags);
}

void srcu_schedule_cbs_sdp(struct srcu_data *sdp, unsigned long delay)
{
	if (!rcu_work_queue(&sdp->work, delay) && !delay)
		rcu_work_expedite(&sdp->work);
}

int init_srcu_struct_fields(struct srcu_struct *ssp, bool is_static)
{
	__mutex_init(&ssp->srcu_cb_mutex, "&ssp->srcu_cb_mutex", nullptr);
	__mutex_init(&ssp->srcu_gp_mutex, "&ssp->srcu_gp_mutex", nullptr);
	__mutex_init(&ssp->srcu_barrier_mutex, "&ssp->srcu_barrier_mutex", nullptr);
	spin_lock_init(&ssp->lock);
	ssp->idx = 0;
	ssp->gp_seq = 0;
	ssp->barrier_seq = 0;
	init_completion(&ssp->srcu_barrier_completion);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 0);
	INIT_LIST_HEAD(&ssp->boot_entry);
	rcu_work_init(&ssp->work, process_srcu);
	if (!is_static) {
		ssp->sda = static_cast<struct srcu_data *>(kcalloc(nr_cpu_ids, sizeof(struct srcu_data), GFP_KERNEL));
		if (!ssp->sda)
			return -ENOMEM;
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = &ssp->sda[cpu];
		spin_lock_init(&sdp->lock);
		sdp->lock_count[0] = sdp->lock_count[1] = 0;
		sdp->unlock_count[0] = sdp->unlock_count[1] = 0;
		rcu_segcblist_init(&sdp->cblist);
		sdp->invoking = false;
		sdp->gp_seq_needed = ssp->gp_seq;
		sdp->gp_seq_needed_exp = ssp->gp_seq;
		sdp->cpu = (int)cpu;
		sdp->ssp = ssp;
		rcu_work_init(&sdp->work, srcu_invoke_callbacks);
	}
	ssp->gp_seq_needed_exp = 0;
	ssp->last_gp_end = srcu_now();
	smp_store_release(&ssp->gp_seq_needed, 0UL);
	return 0;
}

void srcu_gp_start(struct srcu_struct *ssp)
{
	struct srcu_data *sdp = &ssp->sda[raw_smp_processor_id()];
	WARN_ON_ONCE(rcu_seq_ge(ssp->gp_seq, ssp->gp_seq_needed));
	spin_lock(&sdp->lock);
	rcu_segcblist_advance(&sdp->cblist, rcu_seq_current(&ssp->gp_seq));
	(void)rcu_segcblist_accelerate(&sdp->cblist, rcu_seq_snap(&ssp->gp_seq));
	spin_unlock(&sdp->lock);
	smp_mb();
	rcu_seq_start(&ssp->gp_seq);
	WARN_ON_ONCE(rcu_seq_state(ssp->gp_seq) != SRCU_STATE_SCAN1);
}

void srcu_gp_end(struct srcu_struct *ssp)
{
	mutex_lock(&ssp->srcu_cb_mutex);
	spin_lock_irq(&ssp->lock);
	WARN_ON_ONCE(rcu_seq_state(ssp->gp_seq) != SRCU_STATE_SCAN2);
	unsigned long cbdelay = srcu_get_delay(ssp);
	WRITE_ONCE(ssp->last_gp_end, srcu_now());
	rcu_seq_end(&ssp->gp_seq);
	unsigned long gpseq = rcu_seq_current(&ssp->gp_seq);
	if (rcu_seq_lt(ssp->gp_seq_needed_exp, gpseq))
		WRITE_ONCE(ssp->gp_seq_needed_exp, gpseq);
	spin_unlock_irq(&ssp->lock);
	mutex_unlock(&ssp->srcu_gp_mutex);

	/* Every CPU with callbacks invokes the ready ones. */
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = &ssp->sda[cpu];
		unsigned long flags;
		spin_lock_irqsave(&sdp->lock, flags);
		bool has = !rcu_segcblist_empty(&sdp->cblist);
		if (!(gpseq & counter_wrap_check)) {
			if (rcu_seq_lt(sdp->gp_seq_needed + 100, gpseq))
				sdp->gp_seq_needed = gpseq;
			if (rcu_seq_lt(sdp->gp_seq_needed_exp + 100, gpseq))
				sdp->gp_seq_needed_exp = gpseq;
		}
		spin_unlock_irqrestore(&sdp->lock, flags);
		if (has)
			srcu_schedule_cbs_sdp(sdp, cbdelay);
	}
	mutex_unlock(&ssp->srcu_cb_mutex);

	spin_lock_irq(&ssp->lock);
	gpseq = rcu_seq_current(&ssp->gp_seq);
	if (!rcu_seq_state(gpseq) && rcu_seq_lt(gpseq, ssp->gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		srcu_queue_gp_work(ssp, 0);
	} else {
		spin_unlock_irq(&ssp->lock);
	}
}

void srcu_funnel_exp_start(struct srcu_struct *ssp, unsigned long s)
{
	unsigned long flags;
	spin_lock_irqsave(&ssp->lock, flags);
	if (rcu_seq_lt(ssp->gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->gp_seq_needed_exp, s);
	spin_unlock_irqrestore(&ssp->lock, flags);
}

void srcu_funnel_gp_start(struct srcu_struct *ssp, unsigned long s, bool do_norm)
{
	unsigned long flags;
	spin_lock_irqsave(&ssp->lock, flags);
	if (rcu_seq_lt(ssp->gp_seq_needed, s))
		smp_store_release(&ssp->gp_seq_needed, s);
	if (!do_norm && rcu_seq_lt(ssp->gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->gp_seq_needed_exp, s);
	if (!rcu_seq_done(&ssp->gp_seq, s) && rcu_seq_state(ssp->gp_seq) == SRCU_STATE_IDLE) {
		srcu_gp_start(ssp);
		spin_unlock_irqrestore(&ssp->lock, flags);
		srcu_queue_gp_work(ssp, srcu_get_delay(ssp));
		return;
	}
	spin_unlock_irqrestore(&ssp->lock, flags);
}

unsigned long srcu_gp_start_if_needed(struct srcu_struct *ssp, struct rcu_head *rhp, bool do_norm)
{
	int idx = __srcu_read_lock(ssp);
	unsigned long flags;
	flags = local_irq_save();
	struct srcu_data *sdp = &ssp->sda[raw_smp_processor_id()];
	spin_lock(&sdp->lock);
	if (rhp)
		rcu_segcblist_enqueue(&sdp->cblist, rhp);
	rcu_segcblist_advance(&sdp->cblist, rcu_seq_current(&ssp->gp_seq));
	unsigned long s = rcu_seq_snap(&ssp->gp_seq);
	(void)rcu_segcblist_accelerate(&sdp->cblist, s);
	bool needgp = false, needexp = false;
	if (rcu_seq_lt(sdp->gp_seq_needed, s)) {
		sdp->gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && rcu_seq_lt(sdp->gp_seq_needed_exp, s)) {
		sdp->gp_seq_needed_exp = s;
		needexp = true;
	}
	spin_unlock(&sdp->lock);
	local_irq_restore(flags);
	if (needgp)
		srcu_funnel_gp_start(ssp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, s);
	__srcu_read_unlock(ssp, idx);
	return s;
}

void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay)
{
	bool pushgp = true;
	spin_lock_irq(&ssp->lock);
	if (rcu_seq_ge(ssp->gp_seq, ssp->gp_seq_needed)) {
		if (!WARN_ON_ONCE(rcu_seq_state(ssp->gp_seq)))
			pushgp = false;
	} else if (!rcu_seq_state(ssp->gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irq(&ssp->lock);
	if (pushgp)
		srcu_queue_gp_work(ssp, delay);
}

void srcu_invoke_callbacks(struct rcu_gp_item *w)
{
	struct srcu_data *sdp = container_of(w, struct srcu_data, work);
	struct srcu_struct *ssp = sdp->ssp;
	struct rcu_cblist ready = RCU_CBLIST_INITIALIZER(ready);
	spin_lock_irq(&sdp->lock);
	rcu_segcblist_advance(&sdp->cblist, rcu_seq_current(&ssp->gp_seq));
	if (sdp->invoking || !rcu_segcblist_ready_cbs(&sdp->cblist)) {
		spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->invoking = true;
	rcu_segcblist_extract_done_cbs(&sdp->cblist, &ready);
	spin_unlock_irq(&sdp->lock);
	long len = ready.len;
	for (struct rcu_head *rhp = rcu_cblist_dequeue(&ready); rhp; rhp = rcu_cblist_dequeue(&ready)) {
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
	}
	WARN_ON_ONCE(ready.len);
	spin_lock_irq(&sdp->lock);
	rcu_segcblist_add_len(&sdp->cblist, -len);
	(void)rcu_segcblist_accelerate(&sdp->cblist, rcu_seq_snap(&ssp->gp_seq));
	sdp->invoking = false;
	bool more = rcu_segcblist_ready_cbs(&sdp->cblist);
	spin_unlock_irq(&sdp->lock);
	if (more)
		srcu_schedule_cbs_sdp(sdp, 0);
}

void process_srcu(struct rcu_gp_item *w)
{
	struct srcu_struct *ssp = container_of(w, struct srcu_struct, work);
	process_srcu_step(ssp);
	srcu_reschedule(ssp, srcu_get_delay(ssp));
}

bool srcu_might_be_idle(struct srcu_struct *ssp)
{
	unsigned long flags;
	flags = local_irq_save();
	struct srcu_data *sdp = &ssp->sda[raw_smp_processor_id()];
	bool pend = rcu_segcblist_pend_cbs(&sdp->cblist);
	local_irq_restore(flags);
	if (pend)
		return false;
	if (exp_holdoff == 0)
		return false;
	u64 t = srcu_now();
	u64 tlast = READ_ONCE(ssp->last_gp_end);
	if (t >= tlast && t < tlast + exp_holdoff)
		return false;
	unsigned long curseq = rcu_seq_current(&ssp->gp_seq);
	smp_mb();
	if (rcu_seq_lt(curseq, READ_ONCE(ssp->gp_seq_needed)))
		return false;
	smp_mb();
	return curseq == rcu_seq_current(&ssp->gp_seq);
}

void __synchronize_srcu(struct srcu_struct *ssp, bool do_norm)
{
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return;
	might_sleep();
	struct rcu_synchronize rcu;
	init_completion(&rcu.completion);
	rcu.head.func = wakeme_after_rcu;
	srcu_gp_start_if_needed(ssp, &rcu.head, do_norm);
	wait_for_completion(&rcu.completion);
	smp_mb();
}

void srcu_barrier_cb(struct rcu_head *rhp)
{
	struct srcu_data *sdp = container_of(rhp, struct srcu_data, barrier_cb);
	struct srcu_struct *ssp = sdp->ssp;
	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
}

} // namespace

module_param(exp_holdoff, ulong, 0444);
module_param(counter_wrap_check, ulong, 0444);

int init_srcu_struct(struct srcu_struct *ssp)
{
	return init_srcu_struct_fields(ssp, false);
}

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	if (WARN_ON(rcu_seq_lt(ssp->gp_seq, ssp->gp_seq_needed_exp) || srcu_readers_active(ssp)))
		return;
	rcu_work_flush(&ssp->work);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = &ssp->sda[cpu];
		rcu_work_flush(&sdp->work);
		if (WARN_ON(rcu_segcblist_n_cbs(&sdp->cblist)))
			return;
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(ssp->gp_seq)) != SRCU_STATE_IDLE) || WARN_ON(srcu_readers_active(ssp))) {
		pr_info("rcu: %s: Active srcu_struct %p state: %d\n", __func__, ssp,
			rcu_seq_state(READ_ONCE(ssp->gp_seq)));
		return;
	}
	kfree(ssp->sda);
	ssp->sda = nullptr;
}

int __srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = (int)(READ_ONCE(ssp->idx) & 1);
	unsigned long flags;
	flags = local_irq_save();
	ssp->sda[raw_smp_processor_id()].lock_count[idx]++;
	local_irq_restore(flags);
	smp_mb();
	return idx;
}

void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	smp_mb();
	unsigned long flags;
	flags = local_irq_save();
	ssp->sda[raw_smp_processor_id()].unlock_count[idx]++;
	local_irq_restore(flags);
}

bool srcu_readers_active(struct srcu_struct *ssp)
{
	unsigned long sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = &ssp->sda[cpu];
		sum += READ_ONCE(sdp->lock_count[0]) + READ_ONCE(sdp->lock_count[1]);
		sum -= READ_ONCE(sdp->unlock_count[0]) + READ_ONCE(sdp->unlock_count[1]);
	}
	return sum;
}

void process_srcu_step(struct srcu_struct *ssp)
{
	mutex_lock(&ssp->srcu_gp_mutex);
	if (rcu_seq_state(ssp->gp_seq) == SRCU_STATE_IDLE) {
		spin_lock_irq(&ssp->lock);
		if (rcu_seq_ge(ssp->gp_seq, ssp->gp_seq_needed)) {
			WARN_ON_ONCE(rcu_seq_state(ssp->gp_seq));
			spin_unlock_irq(&ssp->lock);
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		int state = rcu_seq_state(READ_ONCE(ssp->gp_seq));
		if (state == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		if (state != SRCU_STATE_IDLE) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
	}
	if (rcu_seq_state(READ_ONCE(ssp->gp_seq)) == SRCU_STATE_SCAN1) {
		int idx = (int)(READ_ONCE(ssp->idx) & 1);
		if (!try_check_zero(ssp, idx ^ 1, 1)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		srcu_flip(ssp);
		spin_lock_irq(&ssp->lock);
		rcu_seq_set_state(&ssp->gp_seq, SRCU_STATE_SCAN2);
		spin_unlock_irq(&ssp->lock);
	}
	if (rcu_seq_state(READ_ONCE(ssp->gp_seq)) == SRCU_STATE_SCAN2) {
		int idx = (int)(READ_ONCE(ssp->idx) & 1);
		if (!try_check_zero(ssp, idx ^ 1, 2)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		srcu_gp_end(ssp); /* Releases srcu_gp_mutex. */
	}
}

void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func)
{
	if (WARN_ON_ONCE((unsigned long)rhp & (sizeof(void *) - 1)))
		return;
	rhp->func = func;
	(void)srcu_gp_start_if_needed(ssp, rhp, true);
}

void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	__synchronize_srcu(ssp, rcu_gp_is_normal());
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp)
{
	smp_mb();
	return rcu_seq_snap(&ssp->gp_seq);
}

unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp)
{
	return srcu_gp_start_if_needed(ssp, nullptr, true);
}

bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie)
{
	if (!rcu_seq_done(&ssp->gp_seq, cookie))
		return false;
	smp_mb();
	return true;
}

void srcu_barrier(struct srcu_struct *ssp)
{
	unsigned long s = rcu_seq_snap(&ssp->barrier_seq);
	mutex_lock(&ssp->srcu_barrier_mutex);
	if (rcu_seq_done(&ssp->barrier_seq, s)) {
		smp_mb();
		mutex_unlock(&ssp->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&ssp->barrier_seq);
	reinit_completion(&ssp->srcu_barrier_completion);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 1);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = &ssp->sda[cpu];
		spin_lock_irq(&sdp->lock);
		atomic_inc(&ssp->srcu_barrier_cpu_cnt);
		sdp->barrier_cb.func = srcu_barrier_cb;
		if (!rcu_segcblist_entrain(&sdp->cblist, &sdp->barrier_cb))
			atomic_dec(&ssp->srcu_barrier_cpu_cnt);
		spin_unlock_irq(&sdp->lock);
	}
	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_barrier_completion);
	rcu_seq_end(&ssp->barrier_seq);
	mutex_unlock(&ssp->srcu_barrier_mutex);
}

unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return READ_ONCE(ssp->idx);
}

void srcutorture_get_gp_data(struct srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->gp_seq);
}

void __init srcu_init(void)
{
	pr_info("rcu: Hierarchical SRCU implementation.\n");
	if (exp_holdoff != 25000)
		pr_info("rcu: \tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	srcu_init_done = true;
	unsigned long flags;
	spin_lock_irqsave(&srcu_boot_lock, flags);
	while (!list_empty(&srcu_boot_list)) {
		struct srcu_struct *ssp = list_first_entry(&srcu_boot_list, struct srcu_struct, boot_entry);
		list_del_init(&ssp->boot_entry);
		spin_unlock_irqrestore(&srcu_boot_lock, flags);
		rcu_work_queue(&ssp->work, srcu_get_delay(ssp));
		spin_lock_irqsave(&srcu_boot_lock, flags);
	}
	spin_unlock_irqrestore(&srcu_boot_lock, flags);
}
