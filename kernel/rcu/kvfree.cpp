/* Batched freeing after a grace period (kvfree_rcu): each CPU collects
 * pointers into page-sized blocks, one channel for slab memory and one for
 * vmalloc memory; a drain 6 jiffies after the first object moves what was
 * collected into a batch, and the batch is freed as a whole once a grace
 * period has passed.  Objects that find no block ride on their own
 * rcu_head; head-less objects without a block wait synchronously. */
#define MODULE_PARAM_PREFIX "rcutree."

#include "rcu.h"

#include <vemar/slab.h>
#include <vemar/gfp.h>
#include <vemar/vmalloc.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/spinlock.h>
#include <vemar/moduleparam.h>
#include <vemar/printk.h>
#include <vemar/preempt.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <asm/irqflags.h>

namespace {

int rcu_min_cached_objs = 5;
int rcu_delay_page_cache_fill_msec = 5000;
constexpr unsigned long KFREE_DRAIN_JIFFIES = 300 / 50;
constexpr int FREE_N_CHANNELS = 2;
constexpr int KFREE_N_BATCHES = 2;

struct kvfree_rcu_bulk_data {
	struct kvfree_rcu_bulk_data *next;
	unsigned long used;
	void *records[];
};
constexpr unsigned long KVFREE_BULK_MAX_ENTR = (4096 - sizeof(struct kvfree_rcu_bulk_data)) / sizeof(void *);
static_assert(KVFREE_BULK_MAX_ENTR == 510);

struct kfree_rcu_cpu;

struct kfree_rcu_cpu_work {
	struct rcu_head rcu;
	struct rcu_gp_item work;
	struct kvfree_rcu_bulk_data *bulk_head_free[FREE_N_CHANNELS];
	struct rcu_head *head_free;
	struct kfree_rcu_cpu *krcp;
};

struct kfree_rcu_cpu {
	struct rcu_head *head;
	struct kvfree_rcu_bulk_data *bulk_head[FREE_N_CHANNELS];
	struct kfree_rcu_cpu_work krw_arr[KFREE_N_BATCHES];
	raw_spinlock_t lock;
	struct timer_list drain_timer;
	bool drain_pending;
	bool initialized;
	int count;
	struct rcu_gp_item refill_work;
	atomic_t refill_running;
	struct kvfree_rcu_bulk_data *spare_blocks;
	int spare_count;
};

DEFINE_PER_CPU(struct kfree_rcu_cpu, krc);

struct kvfree_rcu_bulk_data *get_cached_bnode(struct kfree_rcu_cpu *krcp)
{
	struct kvfree_rcu_bulk_data *b = krcp->spare_blocks;
	if (!b)
		return nullptr;
	krcp->spare_blocks = b->next;
	krcp->spare_count--;
	return b;
}

bool put_cached_bnode(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *b)
{
	if (krcp->spare_count >= rcu_min_cached_objs)
		return false;
	b->next = krcp->spare_blocks;
	krcp->spare_blocks = b;
	krcp->spare_count++;
	return true;
}

void kfree_rcu_work(struct rcu_gp_item *w)
{
	struct kfree_rcu_cpu_work *krwp = container_of(w, struct kfree_rcu_cpu_work, work);
	struct kfree_rcu_cpu *krcp = krwp->krcp;
	struct kvfree_rcu_bulk_data *bulk[FREE_N_CHANNELS];
	unsigned long flags;

	spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		bulk[i] = krwp->bulk_head_free[i];
		krwp->bulk_head_free[i] = nullptr;
	}
	struct rcu_head *head = krwp->head_free;
	krwp->head_free = nullptr;
	spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		for (struct kvfree_rcu_bulk_data *b = bulk[i], *n; b; b = n) {
			n = b->next;
			if (i == 0) {
				kmem_cache_free_bulk(nullptr, b->used, b->records);
			} else {
				for (unsigned long j = 0; j < b->used; j++)
					vfree(b->records[j]);
			}
			spin_lock_irqsave(&krcp->lock, flags);
			bool kept = put_cached_bnode(krcp, b);
			spin_unlock_irqrestore(&krcp->lock, flags);
			if (!kept)
				free_page((unsigned long)b);
			cond_resched();
		}
	}
	for (struct rcu_head *h = head, *n; h; h = n) {
		n = h->next;
		unsigned long offset = (unsigned long)h->func;
		if (WARN_ON_ONCE(offset >= 4096))
			continue;
		kvfree((char *)h - offset);
		cond_resched();
	}
}

/* The batch's grace period has passed: free it in process context. */
void kfree_rcu_batch_gp_done(struct rcu_head *rhp)
{
	struct kfree_rcu_cpu_work *krwp = container_of(rhp, struct kfree_rcu_cpu_work, rcu);
	rcu_work_queue(&krwp->work, 0);
}

bool need_offload_krc(struct kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < FREE_N_CHANNELS; i++)
		if (krcp->bulk_head[i])
			return true;
	return !!krcp->head;
}

void kfree_rcu_monitor_locked(struct kfree_rcu_cpu *krcp)
{
	krcp->drain_pending = false;
	for (int i = 0; i < KFREE_N_BATCHES; i++) {
		struct kfree_rcu_cpu_work *krwp = &krcp->krw_arr[i];
		bool busy = krwp->head_free || krwp->bulk_head_free[0] || krwp->bulk_head_free[1] ||
			    rcu_work_is_pending(&krwp->work);
		if (busy || !need_offload_krc(krcp))
			continue;
		for (int j = 0; j < FREE_N_CHANNELS; j++) {
			krwp->bulk_head_free[j] = krcp->bulk_head[j];
			krcp->bulk_head[j] = nullptr;
		}
		krwp->head_free = krcp->head;
		krcp->head = nullptr;
		krcp->count = 0;
		call_rcu(&krwp->rcu, kfree_rcu_batch_gp_done);
	}
	if (need_offload_krc(krcp)) {
		krcp->drain_pending = true;
		mod_timer(&krcp->drain_timer, jiffies + KFREE_DRAIN_JIFFIES);
	}
}

void kfree_rcu_monitor(struct timer_list *t)
{
	struct kfree_rcu_cpu *krcp = container_of(t, struct kfree_rcu_cpu, drain_timer);
	unsigned long flags;
	spin_lock_irqsave(&krcp->lock, flags);
	kfree_rcu_monitor_locked(krcp);
	spin_unlock_irqrestore(&krcp->lock, flags);
}

void fill_page_cache_func(struct rcu_gp_item *w)
{
	struct kfree_rcu_cpu *krcp = container_of(w, struct kfree_rcu_cpu, refill_work);
	for (int i = 0; i < rcu_min_cached_objs; i++) {
		auto *b = (struct kvfree_rcu_bulk_data *)__get_free_page(GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
		if (!b)
			break;
		unsigned long flags;
		spin_lock_irqsave(&krcp->lock, flags);
		bool kept = put_cached_bnode(krcp, b);
		spin_unlock_irqrestore(&krcp->lock, flags);
		if (!kept) {
			free_page((unsigned long)b);
			break;
		}
	}
	atomic_set(&krcp->refill_running, 0);
}

void run_page_cache_worker(struct kfree_rcu_cpu *krcp)
{
	if (rcu_scheduler_active == RCU_SCHEDULER_RUNNING && !atomic_xchg(&krcp->refill_running, 1))
		rcu_work_queue(&krcp->refill_work, 0);
}

void schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp)
{
	if (rcu_scheduler_active == RCU_SCHEDULER_RUNNING && !krcp->drain_pending) {
		krcp->drain_pending = true;
		mod_timer(&krcp->drain_timer, jiffies + KFREE_DRAIN_JIFFIES);
	}
}

} // namespace

module_param(rcu_min_cached_objs, int, 0444);
module_param(rcu_delay_page_cache_fill_msec, int, 0444);

void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	void *obj = head ? (void *)ptr : ptr;
	bool can_sleep = !head;
	unsigned long flags;
	flags = local_irq_save();
	struct kfree_rcu_cpu *krcp = this_cpu_ptr(&krc);
	spin_lock(&krcp->lock);
	if (!krcp->initialized)
		goto fallback;
	{
		int idx = is_vmalloc_addr(obj) ? 1 : 0;
		struct kvfree_rcu_bulk_data *b = krcp->bulk_head[idx];
		if (!b || b->used == KVFREE_BULK_MAX_ENTR) {
			b = get_cached_bnode(krcp);
			if (!b && can_sleep && !irqs_disabled_flags(flags)) {
				spin_unlock(&krcp->lock);
				local_irq_restore(flags);
				b = (struct kvfree_rcu_bulk_data *)__get_free_page(GFP_KERNEL | __GFP_NORETRY |
										   __GFP_NOWARN);
				flags = local_irq_save();
				krcp = this_cpu_ptr(&krc);
				spin_lock(&krcp->lock);
			}
			if (!b)
				goto fallback;
			b->used = 0;
			b->next = krcp->bulk_head[idx];
			krcp->bulk_head[idx] = b;
		}
		b->records[b->used++] = obj;
		goto queued;
	}
fallback:
	run_page_cache_worker(krcp);
	if (!head) {
		spin_unlock(&krcp->lock);
		local_irq_restore(flags);
		might_sleep();
		synchronize_rcu();
		kvfree(obj);
		return;
	}
	head->func = (rcu_callback_t)((char *)head - (char *)obj);
	head->next = krcp->head;
	krcp->head = head;
queued:
	krcp->count++;
	schedule_delayed_monitor_work(krcp);
	spin_unlock(&krcp->lock);
	local_irq_restore(flags);
}

void kfree_rcu_scheduler_running(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long flags;
		spin_lock_irqsave(&krcp->lock, flags);
		if (need_offload_krc(krcp))
			schedule_delayed_monitor_work(krcp);
		spin_unlock_irqrestore(&krcp->lock, flags);
	}
}

void kfree_rcu_batch_init(void)
{
	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100000) {
		rcu_delay_page_cache_fill_msec = rcu_delay_page_cache_fill_msec < 0 ? 0 : 100000;
		pr_info("rcu: Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n",
			rcu_delay_page_cache_fill_msec);
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		spin_lock_init(&krcp->lock);
		for (int i = 0; i < KFREE_N_BATCHES; i++) {
			krcp->krw_arr[i].krcp = krcp;
			rcu_work_init(&krcp->krw_arr[i].work, kfree_rcu_work);
		}
		timer_setup(&krcp->drain_timer, kfree_rcu_monitor, 0);
		rcu_work_init(&krcp->refill_work, fill_page_cache_func);
		krcp->initialized = true;
	}
}
