/* Records of the tree RCU grace-period machine ("rcu_sched"), shared by
 * its files: the node tree, the per-CPU data and the state. */
#pragma once

#include "rcu.h"

#include <vemar/rcu_segcblist.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>
#include <vemar/mutex.h>
#include <vemar/irq_work.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>

struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long hotplug_seq;
	unsigned long exp_qsmask;
	unsigned long exp_qsmaskinit;
	unsigned long exp_qsmaskinitnext;
	unsigned long overload_mask;
	unsigned long ready_mask;
	unsigned long parent_bit;
	int cpu_lo;
	int cpu_hi;
	u8 parent_bit_no;
	u8 level;
	struct rcu_node *parent;
	raw_spinlock_t force_lock;
	raw_spinlock_t exp_req_lock;
	unsigned long exp_seq_requested;
	struct waitqueue_head exp_wq[4];
	struct rcu_gp_item exp_work;
	bool exp_need_flush;
};

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	union rcu_noqs qs_pending;
	bool qs_wanted;
	bool ever_online;
	bool seq_wrapped;
	bool exp_qs_deferred;
	bool started;
	struct rcu_node *leaf;
	unsigned long leaf_bit;
	unsigned long gp_ticks;
	struct irq_work defer_qs_iw;
	bool defer_qs_iw_pending;
	struct rcu_segcblist cblist;
	long fqs_check_len;
	long invoked_count;
	unsigned long force_count_seen;
	long batch_limit;
	int watch_snap;
	long process_nesting;
	long irq_nesting;
	atomic_t watch_count;
	bool heavy_qs_wanted;
	bool urgent_qs_wanted;
	struct rcu_head barrier_cb;
	int exp_watch_snap;
	unsigned int softirq_count_snap;
	struct irq_work irq_probe;
	bool irq_probe_pending;
	unsigned long irq_probe_seq;
	unsigned long offline_seq;
	unsigned long offline_flags;
	unsigned long online_seq;
	unsigned long online_flags;
	unsigned long last_resched;
	unsigned int rcu_softirq_count;
	int cpu;
};

/* Grace-period flags. */
#define RCU_GP_FLAG_INIT 0x1
#define RCU_GP_FLAG_FQS 0x2
#define RCU_GP_FLAG_OVLD 0x4

enum rcu_gp_state : u16 {
	RCU_GP_IDLE = 0,
	RCU_GP_WAIT_GPS = 1,
	RCU_GP_DONE_GPS = 2,
	RCU_GP_ONOFF = 3,
	RCU_GP_INIT = 4,
	RCU_GP_WAIT_FQS = 5,
	RCU_GP_DOING_FQS = 6,
	RCU_GP_CLEANUP = 7,
	RCU_GP_CLEANED = 8,
};

struct rcu_state {
	struct rcu_node node[RCU_NUM_NODES_MAX];
	struct rcu_node *level[RCU_MAX_LVLS + 1];
	int ncpus;
	int online_cpus;

	unsigned long gp_seq;
	unsigned long gp_max;
	struct task_struct *gp_kthread;
	struct waitqueue_head gp_wq;
	u16 gp_flags;
	u16 gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;

	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence;

	unsigned long exp_seq;
	struct waitqueue_head expedited_wq;
	struct mutex exp_mutex;
	struct mutex exp_wake_mutex;
	int ncpus_snap;

	bool overloaded;
	bool overloaded_next;
	unsigned long force_deadline;
	unsigned long kick_deadline;
	unsigned long force_count;
	unsigned long gp_start;
	unsigned long gp_end_time;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long stall_deadline;
	unsigned long resched_deadline;
	unsigned long force_count_at_start;
	const char *name;
	char abbrev;
	raw_spinlock_t online_lock;
};

extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_to_sched_qs;
extern bool rcu_kick_kthreads;
extern long qovld_calc;

#define rcu_get_root() (&rcu_state.node[0])
#define rcu_first_leaf_node() (rcu_state.level[rcu_num_lvls - 1])
#define rcu_is_leaf_node(rnp) ((rnp)->level == rcu_num_lvls - 1)
#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_first_leaf_node(); (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define for_each_leaf_node_possible_cpu(rnp, cpu)                                      \
	for ((cpu) = cpumask_next((rnp)->cpu_lo - 1, cpu_possible_mask);               \
	     (cpu) <= (rnp)->cpu_hi; (cpu) = cpumask_next((cpu), cpu_possible_mask))
#define leaf_node_cpu_bit(rnp, cpu) (1UL << ((cpu) - (rnp)->cpu_lo))

/* Node locks order every access made under them after what the previous
 * holder did, on any CPU: reports and grace-period changes depend on it. */
static inline void raw_spin_lock_rcu_node(struct rcu_node *rnp)
{
	spin_lock(&rnp->lock);
	smp_mb();
}
static inline void raw_spin_unlock_rcu_node(struct rcu_node *rnp)
{
	spin_unlock(&rnp->lock);
}
#define raw_spin_lock_irqsave_rcu_node(rnp, flags) \
	do {                                        \
		spin_lock_irqsave(&(rnp)->lock, flags); \
		smp_mb();                           \
	} while (0)
#define raw_spin_unlock_irqrestore_rcu_node(rnp, flags) spin_unlock_irqrestore(&(rnp)->lock, flags)
static inline void raw_spin_lock_irq_rcu_node(struct rcu_node *rnp)
{
	spin_lock_irq(&rnp->lock);
	smp_mb();
}
static inline void raw_spin_unlock_irq_rcu_node(struct rcu_node *rnp)
{
	spin_unlock_irq(&rnp->lock);
}
static inline bool raw_spin_trylock_rcu_node(struct rcu_node *rnp)
{
	bool locked = spin_trylock(&rnp->lock);
	if (locked)
		smp_mb();
	return locked;
}

/* Waits on a wait queue with a time limit in jiffies; evaluates to the
 * jiffies left (0 on time-out) with the condition re-tested last. */
#define rcu_wait_event_timeout(wq, condition, state, timeout)                                    \
	({                                                                                        \
		long __t = (long)(timeout);                                                        \
		if (!(condition))                                                                  \
			__t = ___wait_event(wq, condition, state, 0, __t,                          \
					    __ret = schedule_timeout(__ret);                       \
					    if (!__ret) break;);                                   \
		(condition) && !__t ? 1 : __t;                                                     \
	})

__BEGIN_DECLS
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags);
void rcu_gp_kthread_wake(void);
void rcu_report_exp_rdp(struct rcu_data *rdp);
void rcu_exp_handler(void *unused);
void rcu_exp_cpu_online(int cpu);
void rcu_check_cpu_stall(struct rcu_data *rdp);
void rcu_stall_panic_check(void);
void rcu_stall_record_gp_start(void);
void rcu_stall_kick_kthreads(void);
void rcu_force_quiescent_state(void);
bool rcu_is_cpu_rrupt_from_idle(void);
const char *gp_state_getname(u16 gs);
void rcu_exp_init_nodes(void);
void rcu_wait_gp_from_idle(void);
__END_DECLS
