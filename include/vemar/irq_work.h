/* Interrupt-context work items: a small record whose function runs soon in
 * hard-interrupt context on a chosen CPU.  Queueable from any context, NMI
 * included, without locks or allocation; queueing a pending item is a no-op.
 * Used by printk to defer console output and log-reader wake-ups. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/llist.h>

#define IRQW_PENDING 0x01U
#define IRQW_BUSY 0x02U
#define IRQW_LAZY 0x04U
#define IRQW_TYPE_SHIFT 4
#define IRQW_TYPE_IRQ_WORK 2U
#define IRQW_CLAIMED (IRQW_PENDING | IRQW_BUSY | (IRQW_TYPE_IRQ_WORK << IRQW_TYPE_SHIFT))
static_assert(IRQW_CLAIMED == 0x23);

struct irq_work {
	struct llist_node llnode;
	atomic_t flags;
	void (*func)(struct irq_work *work);
};

#define IRQ_WORK_INIT(_func) { { nullptr }, ATOMIC_INIT(0), (_func) }
#define IRQ_WORK_INIT_LAZY(_func) { { nullptr }, ATOMIC_INIT(IRQW_LAZY), (_func) }

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->llnode.next = nullptr;
	atomic_set(&work->flags, 0);
	work->func = func;
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQW_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->flags) & IRQW_BUSY;
}

__BEGIN_DECLS
bool irq_work_claim(struct irq_work *work);
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
void irq_work_run(void);
void irq_work_tick(void);
bool irq_work_needs_cpu(void);
void irq_work_single(void *arg);
void irq_work_sync(struct irq_work *work);
/* Raises the irq-work interrupt on this CPU (architecture; a no-op until
 * inter-processor interrupts exist). */
void arch_irq_work_raise(void);
/* Whether the periodic tick is stopped on this CPU (timer code). */
bool tick_nohz_tick_stopped(void);
__END_DECLS
