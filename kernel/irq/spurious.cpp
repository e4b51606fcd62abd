/* Spurious interrupts and resend: after every chain run the combined result
 * is counted here in windows of 100000; a line that is practically never
 * handled is reported ("nobody cared") and disabled.  Interrupts lost while
 * a line was disabled are resent by the chip or from a tasklet. */
#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/bitmap.h>
#include <vemar/dump_stack.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <asm/processor.h>
#include "internals.h"

extern "C" volatile unsigned long jiffies;

/* The poller's timer comes with the timer wheel; until then a disabled
 * line stays off without being polled. */
__BEGIN_DECLS
void irq_spurious_poll_start(void) __weak;
__END_DECLS

bool noirqdebug;
int irqfixup;

namespace {

constexpr unsigned int POLL_SPURIOUS_IRQ_INTERVAL = 30; /* jiffies: 0.1 s */
int bad_irq_budget = 100;
atomic_t irq_poll_active;
int irq_poll_cpu = -1;

DECLARE_BITMAP(irqs_resend, IRQ_BITMAP_BITS);

void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD))
		pr_err("irq event %d: bogus return value %x\n", irq, action_ret);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	pr_err("handlers:\n");
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irq_handler_record *a = desc->action; a; a = a->next) {
		pr_err("[<%p>] %ps", (void *)a->handler, (void *)a->handler);
		if (a->thread_fn)
			pr_cont(" threaded [<%p>] %ps", (void *)a->thread_fn, (void *)a->thread_fn);
		pr_cont("\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

bool try_one_irq(struct irq_desc *desc, bool force)
{
	bool ret = false;
	raw_spin_lock(&desc->lock);
	if ((desc->status & (IRQ_PER_CPU | IRQ_NESTED | IRQ_POLLED)) ||
	    (irq_desc_state(desc, ST_DISABLED) && !force))
		goto out;
	{
		struct irq_handler_record *action = desc->action;
		if (!action || !(action->flags & REQ_SHARED) || (action->flags & REQ_TIMER_BIT))
			goto out;
	}
	if (irq_desc_in_progress(desc)) {
		desc->core_state |= IRQS_PENDING;
		goto out;
	}
	desc->core_state |= IRQS_POLLING;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = true;
	} while ((desc->core_state & IRQS_PENDING) && desc->action);
	desc->core_state &= ~IRQS_POLLING;
out:
	raw_spin_unlock(&desc->lock);
	return ret;
}

bool misrouted_irq(unsigned int irq)
{
	bool ok = false;
	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = (int)smp_processor_id();
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc || i == irq)
			continue;
		if (try_one_irq(desc, false))
			ok = true;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

void resend_irqs(struct tasklet_struct *)
{
	for (;;) {
		unsigned long irq = find_next_bit(irqs_resend, (unsigned long)nr_irqs, 0);
		if (irq >= (unsigned long)nr_irqs)
			break;
		clear_bit(irq, irqs_resend);
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);
		if (!desc)
			continue;
		unsigned long f = local_irq_save();
		desc->handle_irq(desc);
		local_irq_restore(f);
	}
}

struct tasklet_struct resend_tasklet = { .next = nullptr, .state = 0, .count = ATOMIC_INIT(0),
					 .use_callback = true, .callback = resend_irqs, .data = 0 };

int __init irqfixup_setup(char *)
{
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}

int __init irqpoll_setup(char *)
{
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}

int __init irqdebug_setup(char *)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}

} // namespace

__setup("irqfixup", irqfixup_setup);
__setup("irqpoll", irqpoll_setup);
__setup("noirqdebug", irqdebug_setup);

bool irq_wait_for_poll(struct irq_desc *desc)
{
	if (WARN_ONCE(irq_poll_cpu == (int)smp_processor_id(), "irq poll in progress on cpu %d for irq %d\n",
		      (int)smp_processor_id(), desc->irq_data.irq))
		return false;
	do {
		raw_spin_unlock(&desc->lock);
		while (irq_desc_in_progress(desc))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irq_desc_in_progress(desc));
	return !irq_desc_state(desc, ST_DISABLED) && desc->action;
}

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	if ((desc->core_state & IRQS_POLLING) || (desc->status & IRQ_POLLED))
		return;
	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		if (bad_irq_budget > 0) {
			bad_irq_budget--;
			__report_bad_irq(desc, action_ret);
		}
		return;
	}
	constexpr int SPURIOUS_DEFERRED = (int)0x80000000;
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			if (!(desc->thread_handled_seen & SPURIOUS_DEFERRED)) {
				desc->thread_handled_seen |= SPURIOUS_DEFERRED;
				return;
			}
			int handled = atomic_read(&desc->thread_handled_count) | SPURIOUS_DEFERRED;
			if (handled != desc->thread_handled_seen) {
				action_ret = IRQ_HANDLED;
				desc->thread_handled_seen = handled;
			} else {
				action_ret = IRQ_UNHANDLED;
			}
		} else {
			desc->thread_handled_seen &= ~SPURIOUS_DEFERRED;
		}
	}
	unsigned int irq = irq_desc_get_irq(desc);
	if (unlikely(action_ret == IRQ_UNHANDLED)) {
		if ((long)(jiffies - (desc->last_unhandled + POLL_SPURIOUS_IRQ_INTERVAL)) > 0)
			desc->unhandled_count = 1;
		else
			desc->unhandled_count++;
		desc->last_unhandled = jiffies;
	}
	if (unlikely(irqfixup)) {
		bool search = action_ret == IRQ_UNHANDLED;
		if (irqfixup >= 2 && (irq == 0 || (desc->action && (desc->action->flags & REQ_IRQPOLL))))
			search = true;
		if (search && misrouted_irq(irq) && action_ret == IRQ_UNHANDLED)
			desc->unhandled_count--;
	}
	if (likely(!desc->unhandled_count))
		return;
	if (likely(++desc->window_count < 100000))
		return;
	desc->window_count = 0;
	if (unlikely(desc->unhandled_count > 99900)) {
		__report_bad_irq(desc, action_ret);
		pr_emerg("Disabling IRQ #%d\n", irq);
		desc->core_state |= IRQS_SPURIOUS_OFF;
		desc->depth++;
		irq_disable(desc);
		if (irq_spurious_poll_start)
			irq_spurious_poll_start();
	}
	desc->unhandled_count = 0;
}

int check_irq_resend(struct irq_desc *desc, bool inject)
{
	if (desc->status & IRQ_LEVEL) {
		desc->core_state &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->core_state & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->core_state & IRQS_PENDING) && !inject)
		return 0;
	desc->core_state &= ~IRQS_PENDING;
	struct irq_chip *chip = desc->irq_data.chip;
	int done = chip->irq_retrigger ? chip->irq_retrigger(&desc->irq_data)
				       : irq_chip_retrigger_hierarchy(&desc->irq_data);
	if (!done) {
		unsigned int irq = irq_desc_get_irq(desc);
		if (desc->status & IRQ_NESTED) {
			if (!desc->parent_irq)
				return -EINVAL;
			irq = (unsigned int)desc->parent_irq;
		}
		set_bit(irq, irqs_resend);
		tasklet_schedule(&resend_tasklet);
	}
	desc->core_state |= IRQS_REPLAY;
	return 0;
}
