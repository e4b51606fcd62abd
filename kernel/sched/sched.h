/* The scheduler's inside: run queues, the class table and the per-class
 * queues, shared by the files of kernel/sched and nobody else.  Every run
 * queue is protected by its raw spinlock, taken with interrupts off; a
 * task's pi_lock is always taken before any run-queue lock. */
#pragma once

#include <vemar/sched.h>
#include <vemar/list.h>
#include <vemar/rbtree.h>
#include <vemar/percpu.h>
#include <vemar/atomic.h>
#include <vemar/bitmap.h>
#include <vemar/kernel.h>
#include <vemar/rcuwait.h>
#include <vemar/stop_machine.h>
#include <vemar/signal_group.h>
#include <vemar/rcupdate.h>
#include <vemar/mutex.h>
#include "cpudeadline.h"

/* Enqueue, dequeue and wake flags. */
#define ENQUEUE_WAKEUP 0x01
#define ENQUEUE_RESTORE 0x02
#define ENQUEUE_MOVE 0x04
#define ENQUEUE_NOCLOCK 0x08
#define ENQUEUE_HEAD 0x10
#define ENQUEUE_REPLENISH 0x20
#define ENQUEUE_MIGRATED 0x40
#define DEQUEUE_SLEEP 0x01
#define DEQUEUE_SAVE 0x02
#define DEQUEUE_MOVE 0x04
#define DEQUEUE_NOCLOCK 0x08
#define WF_EXEC 0x02
#define WF_FORK 0x04
#define WF_TTWU 0x08
#define WF_SYNC 0x10
#define WF_MIGRATED 0x20

/* How a new affinity mask is installed: refuse tasks marked
 * no-set-affinity, the narrowing and widening of migration pinning, a
 * request from user space (which drops any kept user mask). */
#define SCA_CHECK 0x01
#define SCA_MIGRATE_DISABLE 0x02
#define SCA_MIGRATE_ENABLE 0x04
#define SCA_USER 0x08

#define RQCF_REQ_SKIP 0x1
#define RQCF_ACT_SKIP 0x2
#define RQCF_UPDATED 0x4

#define NICE_0_LOAD_SHIFT 20
#define NICE_0_LOAD (1UL << NICE_0_LOAD_SHIFT)
#define SCHED_FIXEDPOINT_SHIFT 10
#define SCHED_CAPACITY_SCALE 1024UL
#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765
static_assert(NICE_0_LOAD == 1024UL * 1024UL);

/* Scheduler features: bit numbers in sysctl_sched_features. */
enum sched_feature : unsigned {
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_HRTICK_DL,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_SIS_UTIL,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_LATENCY_WARN,
	__SCHED_FEAT_ALT_PERIOD,
	__SCHED_FEAT_BASE_SLICE,
	__SCHED_FEAT_NR,
};
#define SCHED_FEATURES_DEFAULT 0x37e563bU
__BEGIN_DECLS
extern unsigned int sysctl_sched_features;
__END_DECLS
#define sched_feat(x) (!!(sysctl_sched_features & (1U << __SCHED_FEAT_##x)))

/* The lock cookie of a run-queue holder. */
struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct sched_avg avg;
	struct {
		raw_spinlock_t lock;
		int nr;
		unsigned long load_avg;
		unsigned long util_avg;
		unsigned long runnable_avg;
	} removed __aligned(64);
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;
	struct rq *rq;
};

#define MAX_RT_PRIO_WORDS BITS_TO_LONGS(MAX_RT_PRIO + 1)
struct rt_prio_array {
	DECLARE_BITMAP(bitmap, MAX_RT_PRIO + 1); /* bit MAX_RT_PRIO: delimiter */
	struct list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	/* Tasks queued, and those of them that may run elsewhere: with more
	 * than one task and one of them movable the CPU is overloaded. */
	unsigned int rt_nr_total;
	unsigned int rt_nr_migratory;
	int overloaded;
	int highest_prio;
	int rt_queued;
	u64 rt_time;
	u64 rt_runtime;
};

/* A CPU's deadline tasks: queued entities by absolute deadline (equal ones
 * in arrival order), the earliest queued and the earliest pushable
 * deadline, the tasks that could run elsewhere, and the bandwidths of the
 * CPU's active tasks (running: queued, or blocked before their 0-lag
 * time) and of all its deadline tasks (this).  extra_bw is the share of
 * the limit nobody admitted (reclaimable); bw_ratio the limit's inverse
 * with 8 fractional bits. */
struct dl_rq {
	struct rb_root_cached root;
	unsigned int dl_nr_running;
	struct {
		u64 curr;
		u64 next;
	} earliest_dl;
	unsigned int dl_nr_migratory;
	int overloaded;
	struct rb_root_cached pushable_dl_tasks_root;
	u64 running_bw;
	u64 this_bw;
	u64 extra_bw;
	u64 bw_ratio;
};

/* Scheduling-domain flags; sd_flag_debug holds their names and meta bits. */
#define SD_BALANCE_NEWIDLE 0x0001
#define SD_BALANCE_EXEC 0x0002
#define SD_BALANCE_FORK 0x0004
#define SD_BALANCE_WAKE 0x0008
#define SD_WAKE_AFFINE 0x0010
#define SD_ASYM_CPUCAPACITY 0x0020
#define SD_ASYM_CPUCAPACITY_FULL 0x0040
#define SD_SHARE_CPUCAPACITY 0x0080
#define SD_SHARE_PKG_RESOURCES 0x0100
#define SD_SERIALIZE 0x0200
#define SD_ASYM_PACKING 0x0400
#define SD_PREFER_SIBLING 0x0800
#define SD_OVERLAP 0x1000
#define SD_NUMA 0x2000
#define SD_FLAG_CNT 14
/* Meta bits: the flag must be set in the child, in the parent, and it
 * needs more than one group to mean anything. */
#define SDF_SHARED_CHILD 0x1
#define SDF_SHARED_PARENT 0x2
#define SDF_NEEDS_GROUPS 0x4
#define SD_DEGENERATE_GROUPS_MASK 0x3fef
#define TOPOLOGY_SD_FLAGS 0x2580
#define SD_INIT_FLAGS 0x0817
/* A topology level whose spans may overlap (NUMA levels past the first). */
#define SDTL_OVERLAP 0x01

struct sd_flag_debug {
	unsigned int meta_flags;
	const char *name;
};

/* Idle types a balance runs under: idle, busy, newly idle. */
#define CPU_MAX_IDLE_TYPES 3

struct sched_domain_shared {
	atomic_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
	int nr_idle_scan;
};

struct sched_group_capacity {
	atomic_t ref;
	unsigned long capacity;
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;
	int imbalance;
	int id;
	cpumask_t cpumask; /* the CPUs that may balance for the group */
};

struct sched_group {
	struct sched_group *next; /* circular */
	atomic_t ref;
	unsigned int group_weight;
	struct sched_group_capacity *sgc;
	int asym_prefer_cpu;
	cpumask_t cpumask;
};

struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups;
	unsigned long min_interval;
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	int nohz_idle;
	int flags;
	int level;
	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	u64 max_newidle_lb_cost;
	unsigned long lb_cost_decay_at;
	u64 avg_scan_cost;
	/* Balancing statistics, per idle type, then per kind of move. */
	unsigned int lb_count[CPU_MAX_IDLE_TYPES];
	unsigned int lb_failed[CPU_MAX_IDLE_TYPES];
	unsigned int lb_balanced[CPU_MAX_IDLE_TYPES];
	unsigned int lb_imbalance[CPU_MAX_IDLE_TYPES];
	unsigned int lb_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_hot_gained[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyg[CPU_MAX_IDLE_TYPES];
	unsigned int lb_nobusyq[CPU_MAX_IDLE_TYPES];
	unsigned int alb_count, alb_failed, alb_pushed;
	unsigned int sbe_count, sbe_balanced, sbe_pushed;
	unsigned int sbf_count, sbf_balanced, sbf_pushed;
	unsigned int ttwu_wake_remote, ttwu_move_affine, ttwu_move_balance;
	const char *name;
	union {
		void *private_; /* while built: the level's build storage */
		struct rcu_head rcu; /* while freed */
	};
	struct sched_domain_shared *shared;
	unsigned int span_weight;
	cpumask_t span;
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd) { return &sd->span; }
static inline struct cpumask *sched_group_span(struct sched_group *sg) { return &sg->cpumask; }
static inline struct cpumask *group_balance_mask(struct sched_group *sg) { return &sg->sgc->cpumask; }

typedef const struct cpumask *(*sched_domain_mask_f)(int cpu);
typedef int (*sched_domain_flags_f)(void);

/* One build's storage of a topology level: a domain, shared record, group
 * and capacity record per CPU, each claimed by the build that keeps it. */
struct sd_data {
	struct sched_domain **sd;
	struct sched_domain_shared **sds;
	struct sched_group **sg;
	struct sched_group_capacity **sgc;
};

struct sched_domain_topology_level {
	sched_domain_mask_f mask;
	sched_domain_flags_f sd_flags;
	int flags;
	int numa_level;
	struct sd_data data;
	const char *name;
};

/* A partition's attributes: the level above which wake-up and new-idle
 * balancing stop (-1: the default). */
struct sched_domain_attr {
	int relax_domain_level;
};

/* Deadline bandwidth of a root domain: what one CPU may admit (bw, a
 * ratio scaled by 2^20, or all ones for no limit) and what is admitted. */
struct dl_bw {
	raw_spinlock_t lock;
	u64 bw;
	u64 total_bw;
};

/* A partition of the CPUs: the real-time and deadline classes' state that
 * spans it.  Counted: each attached run queue and each sched_get_rd. */
struct root_domain {
	atomic_t refcount;
	atomic_t rto_count;
	struct rcu_head rcu;
	cpumask_t span;
	cpumask_t online;
	int overload;
	int overutilized;
	cpumask_t dlo_mask;
	atomic_t dlo_count;
	struct dl_bw dl_bw;
	struct cpudl cpudl;
	u64 visit_gen;
	/* The real-time push state and the CPUs overloaded with real-time
	 * tasks. */
	raw_spinlock_t rto_lock;
	int rto_loop;
	int rto_cpu;
	atomic_t rto_loop_next;
	atomic_t rto_loop_start;
	cpumask_t rto_mask;
	unsigned long max_cpu_capacity;
};

struct rq {
	raw_spinlock_t lock;
	unsigned int nr_running;
	unsigned int ttwu_pending;
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	unsigned int nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;
	struct mm_struct *prev_mm;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	u64 lost_idle_time;
	atomic_t nr_iowait;
	struct root_domain *rd;
	struct sched_domain *sd; /* the bottom of the CPU's domain chain */
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	struct balance_callback *balance_callback;
	int cpu;
	int online;
	struct list_head cfs_tasks;
	struct sched_avg avg_rt;
	struct sched_avg avg_dl;
	u64 idle_stamp;
	u64 avg_idle;
	unsigned long wake_stamp;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;
	u64 prev_irq_time;
	unsigned long calc_load_update;
	long calc_load_active;
	unsigned long long rq_cpu_time;
	unsigned long long rq_sched_info_run_delay;
	unsigned long rq_sched_info_pcount;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	unsigned int nr_pinned;
	/* CPU going down: the hot-plug thread waiting for the queue to empty,
	 * and the stopper work that pushes the running task away. */
	struct rcuwait hotplug_wait;
	struct cpu_stop_work push_work;
	bool push_busy; /* push_work is queued for a task leaving the CPU */
	/* The remote wake list: tasks queued by other CPUs, in order. */
	struct __call_single_node *wake_list;
	/* Times the idle task's loop went round (the idle loop's own count). */
	unsigned long idle_loops;
};

/* One operations table per class; see the class files for each slot. */
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int flags);
	struct task_struct *(*pick_task)(struct rq *rq);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*set_cpus_allowed)(struct task_struct *p, const struct cpumask *newmask, u32 flags);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *task);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p, int type);
};
static_assert(sizeof(struct sched_class) == 26 * sizeof(void *));

/* The five classes in one array, lowest first: a class placed later is
 * above one placed earlier, so comparing pointers compares priority. */
__BEGIN_DECLS
extern const struct sched_class __sched_classes[5];
__END_DECLS
#define idle_sched_class (__sched_classes[0])
#define fair_sched_class (__sched_classes[1])
#define rt_sched_class (__sched_classes[2])
#define dl_sched_class (__sched_classes[3])
#define stop_sched_class (__sched_classes[4])
#define __begin_sched_classes (&__sched_classes[0])
#define __end_sched_classes (&__sched_classes[5])
#define sched_class_above(a, b) ((a) > (b))
#define for_class_range(class, _from, _to) for (class = (_from); class != (_to); class--)
#define for_each_class(class) for_class_range (class, __end_sched_classes - 1, __begin_sched_classes - 1)

DECLARE_PER_CPU(struct rq, runqueues);
#define cpu_rq(cpu) (&per_cpu(runqueues, (cpu)))
#define this_rq() this_cpu_ptr(&runqueues)
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

/* A CPU's domains, bottom up; read under the RCU read lock. */
#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

/* Shortcuts into each CPU's chain, refreshed when the chain is attached:
 * the last-level-cache domain (its size, first CPU and shared record), the
 * lowest NUMA domain, the highest packing domain and the lowest domain that
 * holds every capacity. */
DECLARE_PER_CPU(struct sched_domain *, sd_llc);
DECLARE_PER_CPU(int, sd_llc_size);
DECLARE_PER_CPU(int, sd_llc_id);
DECLARE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DECLARE_PER_CPU(struct sched_domain *, sd_numa);
DECLARE_PER_CPU(struct sched_domain *, sd_asym_packing);
DECLARE_PER_CPU(struct sched_domain *, sd_asym_cpucapacity);

__BEGIN_DECLS
extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_tunable_scaling;
extern const unsigned int normalized_sysctl_sched_latency;
extern const unsigned int normalized_sysctl_sched_min_granularity;
extern const unsigned int normalized_sysctl_sched_wakeup_granularity;
extern int sched_rr_timeslice;
extern int sched_schedstats;
extern struct root_domain def_root_domain;
extern const u32 runnable_avg_yN_inv[32];
__END_DECLS
#define sched_nr_latency 8U
#define RR_TIMESLICE 30
#define LOAD_AVG_PERIOD 32
#define LOAD_AVG_MAX 47742
#define PELT_MIN_DIVIDER (LOAD_AVG_MAX - 1024)

static inline bool task_on_rq_queued(const struct task_struct *p) { return p->on_rq == TASK_ON_RQ_QUEUED; }
static inline bool task_on_rq_migrating(const struct task_struct *p) { return READ_ONCE(p->on_rq) == TASK_ON_RQ_MIGRATING; }
static inline bool task_current(struct rq *rq, struct task_struct *p) { return rq->curr == p; }
static inline bool task_running(struct rq *, struct task_struct *p) { return p->on_cpu; }
static inline int rt_prio(int prio) { return prio < MAX_RT_PRIO; }
static inline int dl_prio(int prio) { return prio < 0; }
static inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
static inline bool dl_policy(int policy) { return policy == SCHED_DEADLINE; }
static inline bool idle_policy(int policy) { return policy == SCHED_IDLE; }
static inline bool fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH; }
static inline bool task_has_idle_policy(const struct task_struct *p) { return idle_policy((int)p->policy); }
static inline bool task_has_dl_policy(const struct task_struct *p) { return dl_policy((int)p->policy); }
static inline bool dl_task(const struct task_struct *p) { return dl_prio(p->prio); }
static inline unsigned long scale_load_down(unsigned long w)
{
	return w ? (w >> SCHED_FIXEDPOINT_SHIFT > 2 ? w >> SCHED_FIXEDPOINT_SHIFT : 2) : 0;
}
static inline unsigned long scale_load(unsigned long w) { return w << SCHED_FIXEDPOINT_SHIFT; }
static inline u64 rq_clock(struct rq *rq) { return rq->clock; }
static inline u64 rq_clock_task(struct rq *rq) { return rq->clock_task; }
static inline u64 rq_clock_pelt(struct rq *rq) { return rq->clock_pelt - rq->lost_idle_time; }
static inline u64 cfs_rq_clock_pelt(struct cfs_rq *cfs_rq) { return rq_clock_pelt(cfs_rq->rq); }
static inline u32 get_pelt_divider(const struct sched_avg *avg) { return PELT_MIN_DIVIDER + avg->period_contrib; }
static inline void add_nr_running(struct rq *rq, unsigned int count)
{
	unsigned int prev = rq->nr_running;
	rq->nr_running = prev + count;
	if (prev < 2 && rq->nr_running >= 2 && rq->rd)
		WRITE_ONCE(rq->rd->overload, 1);
}
static inline void sub_nr_running(struct rq *rq, unsigned int count) { rq->nr_running -= count; }

__BEGIN_DECLS
/* Locking of run queues (core.cpp). */
void raw_spin_rq_lock_nested(struct rq *rq, int subclass);
bool raw_spin_rq_trylock(struct rq *rq);
void raw_spin_rq_unlock(struct rq *rq);
static inline void raw_spin_rq_lock(struct rq *rq) { raw_spin_rq_lock_nested(rq, 0); }
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf);
void __task_rq_unlock(struct rq *rq, struct rq_flags *rf);
void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf);
void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf);

void update_rq_clock(struct rq *rq);
void resched_curr(struct rq *rq);
void resched_cpu(int cpu);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);
void put_prev_task(struct rq *rq, struct task_struct *prev);
void set_next_task(struct rq *rq, struct task_struct *next);
void set_task_cpu(struct task_struct *p, unsigned int cpu);
void set_load_weight(struct task_struct *p, bool update_load);
void __setscheduler_prio(struct task_struct *p, int prio);
int normal_prio(struct task_struct *p);
void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq));
extern struct balance_callback balance_push_callback;
void balance_push_set(int cpu, bool on);
void calc_load_migrate(struct rq *rq);
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
int select_fallback_rq(int cpu, struct task_struct *p);
/* Policy changes (policy.cpp): the older calls' path with the priority
 * taken out of its record, the task a pid names (a reference held), and
 * whether the caller's effective user owns a task. */
int sched_setscheduler_prio(struct task_struct *p, int policy, int prio, bool check);
struct task_struct *sched_find_get_task(pid_t pid);
bool sched_check_same_owner(struct task_struct *p);
bool is_cpu_allowed(struct task_struct *p, int cpu);
int task_prio(const struct task_struct *p);
void sched_idle_loop_count(struct rq *rq);
void sched_idle_flush_wakeups(void);

/* The fair class (fair.cpp). */
void init_cfs_rq(struct cfs_rq *cfs_rq);
void init_sched_fair_class(void);
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
void reweight_task(struct task_struct *p, int prio);
void update_sysctl(void);
unsigned int get_update_sysctl_factor(unsigned int online_cpus);
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se);
int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se);

/* Load tracking (pelt.cpp). */
u64 decay_load(u64 val, u64 n);
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);
int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running);
void ___update_load_avg(struct sched_avg *sa, unsigned long load);
int __update_load_avg_blocked_se(u64 now, struct sched_entity *se);
int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se);
int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq);
int update_rt_rq_load_avg(u64 now, struct rq *rq, int running);
int update_dl_rq_load_avg(u64 now, struct rq *rq, int running);
void init_entity_runnable_average(struct sched_entity *se);
void post_init_entity_util_avg(struct task_struct *p);

/* The real-time, deadline, idle and stop classes. */
void init_rt_rq(struct rt_rq *rt_rq);
void init_dl_rq(struct dl_rq *dl_rq);
void rq_online_rt(struct rq *rq);
void rq_offline_rt(struct rq *rq);

/* The deadline class's bandwidth and parameters (deadline.cpp). */
struct sched_attr;
struct dl_bandwidth {
	raw_spinlock_t dl_runtime_lock;
	u64 dl_runtime;
	u64 dl_period;
};
extern struct dl_bandwidth def_dl_bandwidth;
extern unsigned int sysctl_sched_dl_period_max;
extern unsigned int sysctl_sched_dl_period_min;
#define BW_SHIFT 20
#define BW_UNIT (1 << BW_SHIFT)
#define RATIO_SHIFT 8
#define RUNTIME_INF ((u64)~0ULL)
unsigned long to_ratio(u64 period, u64 runtime);
void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime);
void init_dl_bw(struct dl_bw *dl_b);
void init_dl_rq_bw_ratio(struct dl_rq *dl_rq);
void init_dl_task_timer(struct sched_dl_entity *dl_se);
void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se);
void init_sched_dl_class(void);
void __dl_clear_params(struct task_struct *p);
bool __checkparam_dl(const struct sched_attr *attr);
void __setparam_dl(struct task_struct *p, const struct sched_attr *attr);
void __getparam_dl(struct task_struct *p, struct sched_attr *attr);
bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr);
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr);
int sched_dl_global_validate(void);
void sched_dl_do_global(void);
int dl_cpu_busy(int cpu, struct task_struct *p);
bool dl_cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial);
void dl_add_task_root_domain(struct task_struct *p);
void dl_clear_root_domain(struct root_domain *rd);
void dl_rebuild_rd_accounting(void);
bool dl_task_fits_root_domain(struct task_struct *p, const struct cpumask *mask);

/* Root domains and scheduling domains (topology.cpp). */
int init_rootdomain(struct root_domain *rd);
void init_defrootdomain(void);
void rq_attach_root(struct rq *rq, struct root_domain *rd);
void sched_get_rd(struct root_domain *rd);
void sched_put_rd(struct root_domain *rd);
void set_rq_online(struct rq *rq);
void set_rq_offline(struct rq *rq);
int sched_init_domains(const struct cpumask *cpu_map);
void partition_sched_domains_locked(int ndoms_new, cpumask_t doms_new[], struct sched_domain_attr *dattr_new);
void partition_sched_domains(int ndoms_new, cpumask_t doms_new[], struct sched_domain_attr *dattr_new);
cpumask_t *alloc_sched_domains(unsigned int ndoms);
void free_sched_domains(cpumask_t doms[], unsigned int ndoms);
int group_balance_cpu(struct sched_group *sg);
void set_sched_topology(struct sched_domain_topology_level *tl);
void asym_cpu_capacity_scan(void);
/* What the CPU topology code and the cpuset controller tell the domain
 * builder (weak forms in topology.cpp until they are built). */
unsigned long arch_scale_cpu_capacity(int cpu);
const struct cpumask *cpu_smt_mask(int cpu);
const struct cpumask *cpu_coregroup_mask(int cpu);
int arch_update_cpu_topology(void);
void cpuset_update_active_cpus(void);
void cpuset_force_rebuild(void);
int sched_cpu_domains_active(unsigned int cpu);
int sched_cpu_domains_inactive(unsigned int cpu);
extern struct mutex sched_domains_mutex;
extern struct sched_domain_topology_level default_topology[];
extern const struct sd_flag_debug sd_flag_debug[SD_FLAG_CNT];
extern int default_relax_domain_level;
extern int sched_domain_level_max;
extern bool sched_smp_initialized;
extern unsigned int sched_num_cpus_frozen;

/* The class slot functions, gathered into the table by classes.cpp. */
void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags);
void yield_task_fair(struct rq *rq);
bool yield_to_task_fair(struct rq *rq, struct task_struct *p);
void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags);
struct task_struct *__pick_next_task_fair(struct rq *rq);
void put_prev_task_fair(struct rq *rq, struct task_struct *prev);
void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first);
int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_fair(struct task_struct *p, int prev_cpu, int wake_flags);
struct task_struct *pick_task_fair(struct rq *rq);
void migrate_task_rq_fair(struct task_struct *p, int new_cpu);
void rq_online_fair(struct rq *rq);
void rq_offline_fair(struct rq *rq);
void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued);
void task_fork_fair(struct task_struct *p);
void task_dead_fair(struct task_struct *p);
void switched_from_fair(struct rq *rq, struct task_struct *p);
void switched_to_fair(struct rq *rq, struct task_struct *p);
void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio);
unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task);
void update_curr_fair(struct rq *rq);

void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags);
void yield_task_rt(struct rq *rq);
void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_rt(struct rq *rq);
void put_prev_task_rt(struct rq *rq, struct task_struct *p);
void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first);
int balance_rt(struct rq *rq, struct task_struct *p, struct rq_flags *rf);
int select_task_rq_rt(struct task_struct *p, int cpu, int flags);
struct task_struct *pick_task_rt(struct rq *rq);
void task_tick_rt(struct rq *rq, struct task_struct *p, int queued);
void switched_to_rt(struct rq *rq, struct task_struct *p);
void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio);
unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *task);
void update_curr_rt(struct rq *rq);

void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags);
void yield_task_dl(struct rq *rq);
void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_dl(struct rq *rq);
void put_prev_task_dl(struct rq *rq, struct task_struct *p);
void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first);
int balance_dl(struct rq *rq, struct task_struct *p, struct rq_flags *rf);
int select_task_rq_dl(struct task_struct *p, int cpu, int flags);
struct task_struct *pick_task_dl(struct rq *rq);
void task_tick_dl(struct rq *rq, struct task_struct *p, int queued);
void task_fork_dl(struct task_struct *p);
void migrate_task_rq_dl(struct task_struct *p, int new_cpu);
void task_woken_dl(struct rq *rq, struct task_struct *p);
void set_cpus_allowed_dl(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
void rq_online_dl(struct rq *rq);
void rq_offline_dl(struct rq *rq);
struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq);
void switched_from_dl(struct rq *rq, struct task_struct *p);
void switched_to_dl(struct rq *rq, struct task_struct *p);
void prio_changed_dl(struct rq *rq, struct task_struct *p, int oldprio);
void update_curr_dl(struct rq *rq);

void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags);
void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_idle(struct rq *rq);
void put_prev_task_idle(struct rq *rq, struct task_struct *prev);
void set_next_task_idle(struct rq *rq, struct task_struct *next, bool first);
int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_idle(struct task_struct *p, int cpu, int flags);
struct task_struct *pick_task_idle(struct rq *rq);
void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued);
void switched_to_idle(struct rq *rq, struct task_struct *p);
void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio);
void update_curr_idle(struct rq *rq);

void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags);
void yield_task_stop(struct rq *rq);
void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags);
struct task_struct *pick_next_task_stop(struct rq *rq);
void put_prev_task_stop(struct rq *rq, struct task_struct *prev);
void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool first);
int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
int select_task_rq_stop(struct task_struct *p, int cpu, int flags);
struct task_struct *pick_task_stop(struct rq *rq);
void task_tick_stop(struct rq *rq, struct task_struct *curr, int queued);
void switched_to_stop(struct rq *rq, struct task_struct *p);
void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio);
void update_curr_stop(struct rq *rq);
__END_DECLS

/* The group's running CPU-time counters, while its CPU timers are active
 * and the task has not passed its exit (its time then sits in the group's
 * dead-thread totals); otherwise none.  A bare task without a group
 * record charges only itself. */
static inline struct task_cputime_atomic *get_running_cputimer(struct task_struct *tsk)
{
	struct signal_group *sig = tsk->signal;
	if (likely(!sig || !READ_ONCE(sig->posix_cputimers.timers_active)))
		return nullptr;
	if (unlikely(!READ_ONCE(tsk->sighand)))
		return nullptr;
	return &sig->group_cputime;
}

static inline void account_group_user_time(struct task_struct *tsk, u64 cputime)
{
	struct task_cputime_atomic *c = get_running_cputimer(tsk);
	if (c)
		__atomic_fetch_add(&c->utime, cputime, __ATOMIC_RELAXED);
}

static inline void account_group_system_time(struct task_struct *tsk, u64 cputime)
{
	struct task_cputime_atomic *c = get_running_cputimer(tsk);
	if (c)
		__atomic_fetch_add(&c->stime, cputime, __ATOMIC_RELAXED);
}

static inline void account_group_exec_runtime(struct task_struct *tsk, u64 ns)
{
	struct task_cputime_atomic *c = get_running_cputimer(tsk);
	if (c)
		__atomic_fetch_add(&c->sum_exec_runtime, ns, __ATOMIC_RELAXED);
}
