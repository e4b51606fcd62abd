/* The interrupt descriptor: one per allocated interrupt number, holding the
 * flow handler, the handler chain, the disable depth, the flags and the
 * counters.  Descriptors are created by the interrupt domains and looked up
 * by number on every interrupt; the root controller driver enters through
 * handle_domain_irq. */
#pragma once

#include <vemar/irq.h>
#include <vemar/atomic.h>
#include <vemar/spinlock.h>
#include <vemar/mutex.h>

#define NR_IRQS 64
#define IRQ_BITMAP_BITS 8260 /* NR_IRQS plus 8196: the most interrupts there can ever be */

struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

/* Embeds the wait-queue and RCU heads by their sizes: the sleeping and RCU
 * code own their layouts. */
struct irq_desc_waitq {
	spinlock_t lock;
	struct list_head head;
};
struct irq_desc_rcu {
	void *next;
	void (*func)(void *);
};

struct irq_desc {
	struct irq_shared_data irq_common_data;
	struct irq_data irq_data;
	unsigned int *kstat_irqs; /* per CPU */
	irq_flow_handler_t handle_irq;
	struct irq_handler_record *action;
	unsigned int status;
	unsigned int core_state;
	unsigned int depth;
	unsigned int wake_enable_count;
	unsigned int total_count;
	unsigned int window_count;
	unsigned long last_unhandled;
	unsigned int unhandled_count;
	atomic_t thread_handled_count;
	int thread_handled_seen;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled_mask;
	const struct cpumask *percpu_partition;
	const struct cpumask *affinity_hint;
	void *affinity_notifier;
	unsigned long oneshot_mask;
	atomic_t active_threads;
	struct irq_desc_waitq wait_for_threads;
	unsigned int action_count;
	unsigned int no_suspend_count;
	unsigned int cond_suspend_count;
	unsigned int force_resume_count;
	void *proc_dir;
	struct irq_desc_rcu free_rcu;
	void *kobj;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
};

/* Check modes of irq_get_desc_lock. */
#define IRQ_GET_DESC_CHECK_GLOBAL 1U
#define IRQ_GET_DESC_CHECK_PERCPU 3U

__BEGIN_DECLS
struct irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_next_irq(unsigned int offset);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
int early_irq_init(void);

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs_usr(unsigned int irq);
void kstat_incr_irq_this_cpu(unsigned int irq);

int handle_domain_irq(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs);
int handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs);
int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq);
int generic_handle_irq(unsigned int irq);
int handle_irq_desc(struct irq_desc *desc);
struct pt_regs *get_irq_regs(void);
struct pt_regs *set_irq_regs(struct pt_regs *new_regs);

extern struct cpumask irq_default_affinity;
__END_DECLS

#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs((irq), (from), (cnt), (node), nullptr, nullptr)
#define irq_alloc_desc_at(at, node) __irq_alloc_descs((int)(at), (at), 1, (node), nullptr, nullptr)

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return (struct irq_desc *)((char *)data->common - __builtin_offsetof(struct irq_desc, irq_common_data));
}
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc) { return desc->irq_common_data.handler_data; }
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }
static inline bool irq_desc_has_action(struct irq_desc *desc) { return desc->action != nullptr; }
static inline bool irq_settings_is_level(struct irq_desc *desc) { return desc->status & IRQ_LEVEL; }
static inline bool irq_is_percpu_devid(struct irq_desc *desc) { return desc->status & IRQ_PERCPU_DEVID; }
static inline void irq_desc_state_set(struct irq_desc *desc, u32 bits) { desc->irq_common_data.state |= bits; }
static inline void irq_desc_state_clear(struct irq_desc *desc, u32 bits) { desc->irq_common_data.state &= ~bits; }
static inline bool irq_desc_state(const struct irq_desc *desc, u32 bits) { return desc->irq_common_data.state & bits; }

static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}
