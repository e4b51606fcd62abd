/* What the RCU flavours share inside kernel/rcu: grace-period sequence
 * numbers, the update controls and the interim deferred-work runner. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/atomic.h>
#include <vemar/list.h>
#include <vemar/timer.h>
#include <vemar/rcupdate.h>
#include <vemar/srcu.h>
#include <vemar/rcupdate_wait.h>

/* Sequence numbers: the low two bits are the state (0 idle), the rest
 * count grace periods; comparisons are wrap-safe signed differences. */
#define RCU_SEQ_CTR_SHIFT 2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

static inline bool rcu_seq_lt(unsigned long a, unsigned long b) { return (long)(a - b) < 0; }
static inline bool rcu_seq_ge(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
static inline bool rcu_seq_gt(unsigned long a, unsigned long b) { return (long)(a - b) > 0; }
static inline unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
static inline int rcu_seq_state(unsigned long s) { return (int)(s & RCU_SEQ_STATE_MASK); }

static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) + (unsigned long)newstate);
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb();
}

static inline unsigned long rcu_seq_endval(unsigned long *sp)
{
	return (*sp | RCU_SEQ_STATE_MASK) + 1;
}

static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb();
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

/* The value at which a grace period that starts after now has ended. */
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	smp_mb();
	return (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}

static inline unsigned long rcu_seq_current(unsigned long *sp)
{
	return READ_ONCE(*sp);
}

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s)
{
	return rcu_seq_ge(READ_ONCE(*sp), s);
}

static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long cur)
{
	return rcu_seq_lt(old, cur & ~RCU_SEQ_STATE_MASK);
}

static inline bool rcu_seq_new_gp(unsigned long old, unsigned long cur)
{
	return rcu_seq_lt((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, cur);
}

/* Geometry shared with sleepable RCU. */
#define RCU_NR_CPUS 256
#define RCU_FANOUT 64
#define RCU_FANOUT_LEAF 16
#define RCU_MAX_LVLS 2
#define RCU_NUM_NODES_MAX (1 + RCU_NR_CPUS / RCU_FANOUT_LEAF)

extern int rcu_num_lvls;
extern int rcu_num_nodes;
extern int num_rcu_lvl[RCU_MAX_LVLS];
extern int rcu_fanout_leaf;
extern bool rcu_fanout_exact;

/* Spread per level (CPUs or children per node), bottom-up balanced. */
void rcu_init_levelspread(int *levelspread, const int *levelcnt);

/* Update controls. */
extern int rcu_scheduler_active;
extern bool rcu_scheduler_fully_active;
extern int rcu_expedited;
extern int rcu_normal;
extern int rcu_normal_after_boot;
extern int rcu_cpu_stall_suppress;
extern int rcu_cpu_stall_timeout;
extern int rcu_cpu_stall_suppress_at_boot;
extern int rcu_task_stall_timeout;
#define RCU_SCHEDULER_INACTIVE 0
#define RCU_SCHEDULER_INIT 1
#define RCU_SCHEDULER_RUNNING 2

__BEGIN_DECLS
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
bool rcu_inkernel_boot_has_ended(void);
void rcu_early_boot_tests(void);
void kfree_rcu_scheduler_running(void);
void kfree_rcu_batch_init(void);
int rcu_jiffies_till_stall_check(void);
void rcu_tasks_print_banner(void);
void rcu_tree_stall_init(void);
__END_DECLS

