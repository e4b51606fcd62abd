/* Running a descriptor's handler chain from the flow handlers: each record
 * in order, results ORed, threads woken for IRQ_WAKE_THREAD, then the
 * spurious detector. */
#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/sched.h>
#include <asm/irqflags.h>
#include "internals.h"

/* Services of later subsystems: the thread wake-up (scheduler) and the
 * entropy pool.  Without them nothing is woken or mixed. */
__BEGIN_DECLS
int wake_up_process(struct task_struct *p) __weak;
void add_interrupt_randomness(int irq) __weak;
__END_DECLS

void __irq_wake_thread(struct irq_desc *desc, struct irq_handler_record *action)
{
	if (!action->thread)
		return;
	if (__atomic_fetch_or(&action->thread_flags, 1UL << THREAD_RUN, __ATOMIC_SEQ_CST) & (1UL << THREAD_RUN))
		return;
	desc->oneshot_mask |= action->thread_mask;
	atomic_inc(&desc->active_threads);
	if (wake_up_process)
		wake_up_process(action->thread);
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_UNHANDLED;
	unsigned int irq = desc->irq_data.irq;
	for (struct irq_handler_record *action = desc->action; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);
		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();
		if (res == IRQ_WAKE_THREAD) {
			if (unlikely(!action->thread_fn)) {
				if (!(__atomic_fetch_or(&action->thread_flags, 1UL << THREAD_WARNED, __ATOMIC_SEQ_CST) &
				      (1UL << THREAD_WARNED)))
					pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
						irq, action->name);
			} else {
				__irq_wake_thread(desc, action);
			}
		}
		retval |= res;
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);
	if (add_interrupt_randomness)
		add_interrupt_randomness((int)desc->irq_data.irq);
	if (!(desc->status & IRQ_NODEBUG))
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	desc->core_state &= ~IRQS_PENDING;
	irq_desc_state_set(desc, ST_IN_PROGRESS);
	raw_spin_unlock(&desc->lock);
	irqreturn_t ret = handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irq_desc_state_clear(desc, ST_IN_PROGRESS);
	return ret;
}
