/* Workqueue records shared by the workqueue code and its tests: worker
 * pools, workers, the links between a workqueue and a pool, and the
 * workqueue itself.  Nobody outside kernel/workqueue.cpp changes them. */
#pragma once

#include <vemar/workqueue.h>
#include <vemar/spinlock.h>
#include <vemar/mutex.h>
#include <vemar/wait.h>
#include <vemar/idr.h>

struct worker_pool;
struct pool_workqueue;
struct wq_flusher;

/* Worker flags; the not-running mask keeps a worker out of the pool's
 * running count. */
enum : unsigned int {
	WORKER_DIE = 0x2,
	WORKER_IDLE = 0x4,
	WORKER_PREP = 0x8,
	WORKER_CPU_INTENSIVE = 0x40,
	WORKER_UNBOUND = 0x80,
	WORKER_REBOUND = 0x100,
	WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND,
};
static_assert(WORKER_NOT_RUNNING == 0x1c8);

/* Pool flags. */
enum : unsigned int {
	POOL_MANAGER_ACTIVE = 0x1,
	POOL_DISASSOCIATED = 0x4,
};

enum {
	NR_STD_WORKER_POOLS = 2,
	BUSY_WORKER_HASH_ORDER = 6,
	UNBOUND_POOL_HASH_ORDER = 6,
	WQ_UNBOUND_MAX_ACTIVE_MIN = 512,
	MIN_NR_IDLE_WORKERS = 2,
	MAX_IDLE_WORKERS_RATIO = 4,
	IDLE_WORKER_TIMEOUT = 90000, /* 300 s at 300 Hz */
	MAYDAY_INITIAL_TIMEOUT = 3,
	MAYDAY_INTERVAL = 30,
	CREATE_COOLDOWN = 300,
	RESCUER_NICE_LEVEL = -20,
	HIGHPRI_NICE_LEVEL = -20,
	WORKER_DESC_LEN = 24,
	PWQ_ALIGN = 256,
};

struct worker {
	union {
		struct list_head entry;
		struct hlist_node hentry;
	};
	struct work_item *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	int current_color;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue *rescue_wq;
	work_func_t last_func;
};

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;
	struct timer_list idle_timer;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node;
	int refcnt;
	/* Touched by every sleep and wake-up of a worker: padded away from
	 * the fields above (the allocator promises no 64-byte alignment). */
	char __pad_running[64];
	atomic_t nr_running;
	char __pad_running_end[60];
	struct rcu_head rcu;
};

/* Allocated 256-byte aligned (pwq_cache, the per-CPU allocation), so that
 * the low 8 bits of its address hold the work data word's flags. */
struct pool_workqueue {
	struct worker_pool *pool;
	struct workqueue *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head inactive_works;
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_item unbound_release_work;
	struct rcu_head rcu;
};

struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

/* Only one memory node exists: the per-node table has one slot. */
constexpr int WQ_NR_NODES = 1;

struct workqueue {
	struct list_head pwqs;
	struct list_head list;
	struct mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	void *wq_dev;
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	/* Read by every queueing: padded away from the flush state. */
	char __pad_flags[64];
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs; /* per-CPU cookie */
	struct pool_workqueue *numa_pwq_tbl[WQ_NR_NODES];
};

__BEGIN_DECLS
/* The pool an item last ran on, or null (pool lock not held). */
struct worker_pool *wq_get_work_pool(struct work_item *work);
/* The per-CPU pools of a CPU: [0] nice 0, [1] nice -20. */
struct worker_pool *wq_cpu_pools(int cpu);
extern bool wq_online;
__END_DECLS
