/* Requesting interrupts and deferring work: the handler record, request
 * flags and request/free calls drivers use, per-CPU interrupts, the
 * hard-interrupt entry and exit counts, softirqs and tasklets. */
#pragma once

#include <vemar/types.h>
#include <vemar/irq.h>
#include <vemar/preempt.h>
#include <vemar/atomic.h>

/* Handler results, ORed over a shared chain. */
typedef int irqreturn_t;
#define IRQ_UNHANDLED 0
#define IRQ_HANDLED 1
#define IRQ_WAKE_THREAD 2
#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_UNHANDLED)

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* Request flags. */
#define REQ_TRIGGER_MASK 0x0000000fU
#define REQ_SHARED 0x00000080U
#define REQ_PROBE_SHARED 0x00000100U
#define REQ_TIMER_BIT 0x00000200U
#define REQ_PERCPU 0x00000400U
#define REQ_NOBALANCING 0x00000800U
#define REQ_IRQPOLL 0x00001000U
#define REQ_ONESHOT 0x00002000U
#define REQ_NO_SUSPEND 0x00004000U
#define REQ_FORCE_RESUME 0x00008000U
#define REQ_NO_THREAD 0x00010000U
#define REQ_EARLY_RESUME 0x00020000U
#define REQ_COND_SUSPEND 0x00040000U
#define REQ_NO_AUTOEN 0x00080000U
#define REQ_NO_DEBUG 0x00100000U
#define REQ_TIMER (REQ_TIMER_BIT | REQ_NO_SUSPEND | REQ_NO_THREAD)
static_assert(REQ_TIMER == 0x14200);

/* The number firmware layers give a device without an interrupt. */
#define IRQ_NOTCONNECTED (1U << 31)

/* thread_state bits. */
#define THREAD_RUN 0
#define THREAD_WARNED 1
#define THREAD_AFFINITY 2
#define THREAD_FORCED 3
#define THREAD_READY 4

struct task_struct;
struct device;

/* One requested handler; several on one descriptor share the line. */
struct irq_handler_record {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_dev_id;
	struct irq_handler_record *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irq_handler_record *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	void *dir;
} __aligned(8);

__BEGIN_DECLS
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long flags, const char *name, void *dev_id);
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			    const char *name, void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);
irqreturn_t no_action(int irq, void *dev_id);

void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void irq_wake_thread(unsigned int irq, void *dev_id);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
int irq_set_parent(int irq, int parent_irq);
int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

/* Per-CPU interrupts: requested once, enabled by each CPU for itself. */
int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			 const char *devname, void *percpu_dev_id);
int setup_percpu_irq(unsigned int irq, struct irq_handler_record *act);
void remove_percpu_irq(unsigned int irq, struct irq_handler_record *act);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
const void *free_nmi(unsigned int irq, void *dev_id);
int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *dev_id);
void free_percpu_nmi(unsigned int irq, void *percpu_dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);

/* Hard-interrupt accounting around a root handler. */
void irq_enter(void);
void irq_enter_rcu(void);
void irq_exit(void);
void irq_exit_rcu(void);
__END_DECLS

static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			      void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
static inline int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
				     void *percpu_dev_id)
{
	return __request_percpu_irq(irq, handler, 0, devname, percpu_dev_id);
}
static inline void enable_nmi(unsigned int irq) { enable_irq(irq); }
static inline void disable_nmi_nosync(unsigned int irq) { disable_irq_nosync(irq); }
static inline void enable_percpu_nmi(unsigned int irq, unsigned int type) { enable_percpu_irq(irq, type); }
static inline void disable_percpu_nmi(unsigned int irq) { disable_percpu_irq(irq); }

static inline bool in_irq(void) { return in_hardirq(); }
static inline bool in_softirq(void) { return preempt_count() & SOFTIRQ_MASK; }
static inline bool in_task(void) { return !in_interrupt(); }

/* ---- softirqs ---------------------------------------------------------- */

enum : unsigned int {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};
static_assert(NR_SOFTIRQS == 10);

#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)
#define MAX_SOFTIRQ_RESTART 10

struct softirq_action {
	void (*action)(struct softirq_action *);
};

/* The first field of the per-CPU irq_stat. */
struct irq_cpustat {
	unsigned int __softirq_pending;
} __aligned(64);

/* A deferred function run once in softirq context, never concurrently
 * with itself. */
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};
#define TASKLET_STATE_SCHED 0
#define TASKLET_STATE_RUN 1

__BEGIN_DECLS
extern const char *const softirq_to_name[NR_SOFTIRQS];
void open_softirq(int nr, void (*action)(struct softirq_action *));
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
void __raise_softirq_irqoff(unsigned int nr);
void do_softirq(void);
void __do_softirq(void);
unsigned int local_softirq_pending(void);
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
void _local_bh_enable(void);
void softirq_init(void);
int spawn_ksoftirqd(void);
/* The "softirq:dead" teardown: a dead CPU's tasklets move to this CPU. */
int takeover_tasklets(unsigned int cpu);

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);
void tasklet_unlock(struct tasklet_struct *t);
void tasklet_unlock_wait(struct tasklet_struct *t);
void tasklet_unlock_spin_wait(struct tasklet_struct *t);
__END_DECLS

static inline void local_bh_disable(void) { preempt_count_set(preempt_count() + SOFTIRQ_DISABLE_OFFSET); }
static inline void local_bh_enable(void) { __local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET); }

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!(__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED)))
		__tasklet_schedule(t);
}
static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!(__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED)))
		__tasklet_hi_schedule(t);
}
static inline void tasklet_disable_nosync(struct tasklet_struct *t) { atomic_inc(&t->count); }
static inline void tasklet_enable(struct tasklet_struct *t) { atomic_dec(&t->count); }
