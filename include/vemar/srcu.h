/* Sleepable RCU: readers may block.  Each user has its own domain (an
 * srcu_struct), so a slow reader delays only that domain's grace periods.
 * Readers only increment per-CPU counters of the current index; a grace
 * period flips the index and waits until the old index's lock and unlock
 * counts agree over all CPUs. */
#pragma once

#include <vemar/types.h>
#include <vemar/mutex.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/rcupdate.h>
#include <vemar/rcu_segcblist.h>
#include <vemar/timer.h>

struct srcu_struct;

/* Deferred work for RCU (interim, until workqueues exist): items run in
 * order on one kernel thread, "rcu_gp"; a delayed item waits on a timer
 * first.  Items queued before the thread runs wait for it. */
struct rcu_gp_item {
	struct list_head entry;
	void (*func)(struct rcu_gp_item *w);
	struct timer_list timer;
	unsigned long pending; /* bit 0: queued or waiting on the timer */
};

__BEGIN_DECLS
void rcu_work_init(struct rcu_gp_item *w, void (*func)(struct rcu_gp_item *w));
/* Returns false when the item was already pending. */
bool rcu_work_queue(struct rcu_gp_item *w, unsigned long delay);
/* Queues at once an item whose timer has not fired yet. */
void rcu_work_expedite(struct rcu_gp_item *w);
/* Waits until the item has neither pending nor running work. */
void rcu_work_flush(struct rcu_gp_item *w);
bool rcu_work_is_pending(struct rcu_gp_item *w);
void rcu_work_spawn(void);
bool rcu_work_ready(void);
__END_DECLS

struct srcu_data {
	unsigned long lock_count[2];
	unsigned long unlock_count[2];
	spinlock_t lock;
	struct rcu_segcblist cblist;
	unsigned long gp_seq_needed;
	unsigned long gp_seq_needed_exp;
	bool invoking;
	struct rcu_gp_item work;
	struct rcu_head barrier_cb;
	int cpu;
	struct srcu_struct *ssp;
};

struct srcu_struct {
	struct mutex srcu_cb_mutex;
	spinlock_t lock;
	struct mutex srcu_gp_mutex;
	unsigned int idx;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long gp_seq_needed_exp;
	u64 last_gp_end;
	struct srcu_data *sda;
	unsigned long barrier_seq;
	struct mutex srcu_barrier_mutex;
	struct completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	struct rcu_gp_item work;
	struct list_head boot_entry;
};

__BEGIN_DECLS
int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
int __srcu_read_lock(struct srcu_struct *ssp);
void __srcu_read_unlock(struct srcu_struct *ssp, int idx);
void call_srcu(struct srcu_struct *ssp, struct rcu_head *head, rcu_callback_t func);
void synchronize_srcu(struct srcu_struct *ssp);
void synchronize_srcu_expedited(struct srcu_struct *ssp);
unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp);
bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie);
void srcu_barrier(struct srcu_struct *ssp);
unsigned long srcu_batches_completed(struct srcu_struct *ssp);
void srcutorture_get_gp_data(struct srcu_struct *ssp, int *flags, unsigned long *gp_seq);
bool srcu_readers_active(struct srcu_struct *ssp);
/* One step of the grace-period machine (what the domain's work runs). */
void process_srcu_step(struct srcu_struct *ssp);
__END_DECLS

static inline int srcu_read_lock(struct srcu_struct *ssp) { return __srcu_read_lock(ssp); }
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }
#define srcu_dereference(p, ssp) rcu_dereference(p)
