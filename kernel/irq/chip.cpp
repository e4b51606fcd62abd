/* Flow handlers and chip helpers: which chip operations run in which order
 * around the handler chain for each kind of line, the calls that start,
 * stop, enable, disable, mask and unmask a line while keeping the state
 * flags true to what the chip was told, the setters drivers bind chips and
 * flow handlers with, and the forwarding calls of hierarchies. */
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/percpu.h>
#include "internals.h"

namespace {

inline struct irq_chip *chip_of(struct irq_desc *desc) { return desc->irq_data.chip; }
inline bool st(struct irq_desc *desc, u32 bits) { return irq_desc_state(desc, bits); }

irqreturn_t bad_chained_irq(int irq, void *)
{
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_UNHANDLED;
}

/* The may-run test, descriptor lock held. */
bool irq_may_run(struct irq_desc *desc)
{
	if (!st(desc, ST_IN_PROGRESS | ST_WAKEUP_ARMED))
		return true;
	/* Suspend wake-up sources do not exist here, so an armed line is never
	 * claimed by the suspend check. */
	if (!(desc->core_state & IRQS_POLLING))
		return false;
	return irq_wait_for_poll(desc);
}

void mask_ack_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irq_desc_state_set(desc, ST_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

void cond_unmask_irq(struct irq_desc *desc)
{
	if (!st(desc, ST_DISABLED) && st(desc, ST_MASKED) && !desc->oneshot_mask)
		unmask_irq(desc);
}

void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	if (!(desc->core_state & IRQS_ONESHOT_MODE)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (!st(desc, ST_DISABLED) && st(desc, ST_MASKED) && !desc->oneshot_mask) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & CHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

/* No handler or disabled: remember it for the enable path. */
bool irq_no_action_or_disabled(struct irq_desc *desc)
{
	if (unlikely(!desc->action || st(desc, ST_DISABLED))) {
		desc->core_state |= IRQS_PENDING;
		return true;
	}
	return false;
}

/* fasteoi flow, shared by its variants. */
template <bool MaskFirst, bool Ack>
void fasteoi_flow(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	raw_spin_lock(&desc->lock);
	if (MaskFirst)
		mask_ack_irq(desc);
	if (!irq_may_run(desc))
		goto out;
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (irq_no_action_or_disabled(desc)) {
		mask_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (desc->core_state & IRQS_ONESHOT_MODE)
		mask_irq(desc);
	if (Ack && chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	raw_spin_unlock(&desc->lock);
	return;
out:
	if (!(chip->flags & CHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
	raw_spin_unlock(&desc->lock);
}

void startup_core(struct irq_desc *desc, int &ret)
{
	WARN_ON_ONCE(!st(desc, ST_ACTIVATED));
	struct irq_chip *chip = chip_of(desc);
	if (chip->irq_startup) {
		ret = (int)chip->irq_startup(&desc->irq_data);
		irq_desc_state_clear(desc, ST_DISABLED | ST_MASKED);
	} else {
		irq_enable(desc);
	}
	irq_desc_state_set(desc, ST_STARTED);
}

void __irq_do_set_handler(struct irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		struct irq_data *irq_data = &desc->irq_data;
		/* The outermost level that has a chip takes the handler. */
		while (irq_data) {
			if (irq_data->chip != &no_irq_chip)
				break;
			if (WARN_ON(is_chained))
				return;
			irq_data = irq_data->parent;
		}
		if (WARN_ON(!irq_data || irq_data->chip == &no_irq_chip))
			return;
	}
	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irq_desc_state_set(desc, ST_DISABLED);
		if (is_chained)
			desc->action = nullptr;
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;
	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);
		if (type != TRIGGER_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		desc->status |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		desc->action = &chained_action;
		irq_activate_and_startup(desc, true);
	}
}

} // namespace

struct irq_handler_record chained_action = { .handler = bad_chained_irq };

/* ---- the built-in chips ------------------------------------------------ */

namespace {
void noop(struct irq_data *) {}
unsigned int noop_ret(struct irq_data *) { return 0; }
void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	print_irq_desc(data->irq, desc);
	irq_err_count++;
}
} // namespace

struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = CHIP_SKIP_SET_WAKE,
};

struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = CHIP_SKIP_SET_WAKE,
};

/* ---- setters --------------------------------------------------------------- */

int irq_set_chip(unsigned int irq, struct irq_chip *chip)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc_off(unsigned int base, unsigned int offset, struct msi_desc *entry)
{
	unsigned long flags;
	struct irq_desc *desc = __irq_get_desc_lock(base + offset, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data.msi_desc = entry;
	/* The MSI layer records the base in its descriptor when it exists. */
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return;
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	desc->status &= ~((unsigned int)clr & IRQF_MODIFY_MASK);
	desc->status |= (unsigned int)set & IRQF_MODIFY_MASK;
	u32 trigger = irqd_get_trigger_type(&desc->irq_data);
	irq_desc_state_clear(desc, ST_NO_BALANCING | ST_PER_CPU | ST_TRIGGER_MASK | ST_LEVEL | ST_MOVE_IN_CONTEXT);
	if (desc->status & IRQ_NOBALANCE)
		irq_desc_state_set(desc, ST_NO_BALANCING);
	if (desc->status & IRQ_PER_CPU)
		irq_desc_state_set(desc, ST_PER_CPU);
	if (desc->status & IRQ_MOVE_IN_CONTEXT)
		irq_desc_state_set(desc, ST_MOVE_IN_CONTEXT);
	if (desc->status & IRQ_LEVEL)
		irq_desc_state_set(desc, ST_LEVEL);
	u32 tmp = desc->status & TRIGGER_SENSE_MASK;
	irq_desc_state_set(desc, tmp ? tmp : trigger);
	irq_put_desc_unlock(desc, flags);
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

/* ---- line control ------------------------------------------------------------ */

void mask_irq(struct irq_desc *desc)
{
	if (st(desc, ST_MASKED))
		return;
	if (chip_of(desc)->irq_mask) {
		chip_of(desc)->irq_mask(&desc->irq_data);
		irq_desc_state_set(desc, ST_MASKED);
	}
}

void unmask_irq(struct irq_desc *desc)
{
	if (!st(desc, ST_MASKED))
		return;
	if (chip_of(desc)->irq_unmask) {
		chip_of(desc)->irq_unmask(&desc->irq_data);
		irq_desc_state_clear(desc, ST_MASKED);
	}
}

void unmask_threaded_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	if (chip->flags & CHIP_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

void irq_enable(struct irq_desc *desc)
{
	if (!st(desc, ST_DISABLED)) {
		unmask_irq(desc);
		return;
	}
	irq_desc_state_clear(desc, ST_DISABLED);
	if (chip_of(desc)->irq_enable) {
		chip_of(desc)->irq_enable(&desc->irq_data);
		irq_desc_state_clear(desc, ST_MASKED);
	} else {
		unmask_irq(desc);
	}
}

namespace {
void __irq_disable(struct irq_desc *desc, bool mask)
{
	if (st(desc, ST_DISABLED)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irq_desc_state_set(desc, ST_DISABLED);
	if (chip_of(desc)->irq_disable) {
		chip_of(desc)->irq_disable(&desc->irq_data);
		irq_desc_state_set(desc, ST_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}
} // namespace

void irq_disable(struct irq_desc *desc)
{
	__irq_disable(desc, desc->status & IRQ_NOLAZY);
}

void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu)
{
	if (chip_of(desc)->irq_enable)
		chip_of(desc)->irq_enable(&desc->irq_data);
	else
		chip_of(desc)->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled_mask);
}

void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu)
{
	if (chip_of(desc)->irq_disable)
		chip_of(desc)->irq_disable(&desc->irq_data);
	else
		chip_of(desc)->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled_mask);
}

int irq_activate(struct irq_desc *desc)
{
	if (st(desc, ST_MANAGED))
		return 0;
	return irq_domain_activate_irq(&desc->irq_data, false);
}

int irq_activate_and_startup(struct irq_desc *desc, bool resend)
{
	if (!st(desc, ST_MANAGED))
		WARN_ON(irq_activate(desc));
	return irq_startup(desc, resend, true);
}

int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	int ret = 0;
	desc->depth = 0;
	if (st(desc, ST_STARTED)) {
		irq_enable(desc);
	} else if (!st(desc, ST_MANAGED)) {
		if (chip_of(desc)->flags & CHIP_AFFINITY_PRE_STARTUP) {
			irq_setup_affinity(desc);
			startup_core(desc, ret);
		} else {
			startup_core(desc, ret);
			irq_setup_affinity(desc);
		}
	} else {
		irq_desc_state_clear(desc, ST_MANAGED_SHUTDOWN);
		if (!cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask)) {
			WARN_ON_ONCE(force);
			irq_desc_state_set(desc, ST_MANAGED_SHUTDOWN);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(&desc->irq_data, false))) {
			irq_desc_state_set(desc, ST_MANAGED_SHUTDOWN);
			return 0;
		}
		irq_do_set_affinity(&desc->irq_data, &desc->irq_common_data.affinity, false);
		startup_core(desc, ret);
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

void irq_shutdown(struct irq_desc *desc)
{
	if (!st(desc, ST_STARTED))
		return;
	desc->depth = 1;
	if (chip_of(desc)->irq_shutdown) {
		chip_of(desc)->irq_shutdown(&desc->irq_data);
		irq_desc_state_set(desc, ST_DISABLED | ST_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irq_desc_state_clear(desc, ST_STARTED);
}

void irq_shutdown_and_deactivate(struct irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

namespace {
template <bool Online>
void irq_cpu_onoffline(void)
{
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		struct irq_chip *chip = chip_of(desc);
		auto op = Online ? chip->irq_cpu_online : chip->irq_cpu_offline;
		if (op && (!(chip->flags & CHIP_ONOFFLINE_ENABLED) || !st(desc, ST_DISABLED)))
			op(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	}
}
} // namespace

void irq_cpu_online(void) { irq_cpu_onoffline<true>(); }
void irq_cpu_offline(void) { irq_cpu_onoffline<false>(); }

/* ---- setting the trigger ------------------------------------------------------ */

int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = chip_of(desc);
	if (!chip || !chip->irq_set_type)
		return 0;
	bool unmask = false;
	if (chip->flags & CHIP_SET_TYPE_MASKED) {
		if (!st(desc, ST_MASKED))
			mask_irq(desc);
		if (!st(desc, ST_DISABLED))
			unmask = true;
	}
	flags &= TRIGGER_SENSE_MASK;
	int ret = chip->irq_set_type(&desc->irq_data, (unsigned int)flags);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irq_desc_state_clear(desc, ST_TRIGGER_MASK);
		irq_desc_state_set(desc, (u32)flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		desc->status = (desc->status & ~TRIGGER_SENSE_MASK) | (unsigned int)flags;
		irq_desc_state_clear(desc, ST_LEVEL);
		desc->status &= ~IRQ_LEVEL;
		if (flags & TRIGGER_LEVEL_MASK) {
			desc->status |= IRQ_LEVEL;
			irq_desc_state_set(desc, ST_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, irq_desc_get_irq(desc),
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

/* ---- flow handlers -------------------------------------------------------------- */

void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (irq_may_run(desc)) {
		desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
		if (!irq_no_action_or_disabled(desc)) {
			kstat_incr_irqs_this_cpu(desc);
			handle_irq_event(desc);
		}
	}
	raw_spin_unlock(&desc->lock);
}

void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (irq_may_run(desc)) {
		desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
		if (!irq_no_action_or_disabled(desc)) {
			desc->core_state &= ~IRQS_PENDING;
			irq_desc_state_set(desc, ST_IN_PROGRESS);
			raw_spin_unlock(&desc->lock);
			__handle_irq_event_percpu(desc);
			raw_spin_lock(&desc->lock);
			irq_desc_state_clear(desc, ST_IN_PROGRESS);
		}
	}
	raw_spin_unlock(&desc->lock);
}

void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (irq_may_run(desc)) {
		desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
		if (!irq_no_action_or_disabled(desc)) {
			kstat_incr_irqs_this_cpu(desc);
			handle_irq_event(desc);
			cond_unmask_irq(desc);
		}
	}
	raw_spin_unlock(&desc->lock);
}

void handle_fasteoi_irq(struct irq_desc *desc) { fasteoi_flow<false, false>(desc); }
void handle_fasteoi_ack_irq(struct irq_desc *desc) { fasteoi_flow<false, true>(desc); }
void handle_fasteoi_mask_irq(struct irq_desc *desc) { fasteoi_flow<true, false>(desc); }

void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || st(desc, ST_DISABLED) || !desc->action) {
		desc->core_state |= IRQS_PENDING;
		mask_ack_irq(desc);
		raw_spin_unlock(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	chip_of(desc)->irq_ack(&desc->irq_data);
	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			break;
		}
		/* An edge arrived while the chain ran and masked the line. */
		if (unlikely(desc->core_state & IRQS_PENDING) && !st(desc, ST_DISABLED) && st(desc, ST_MASKED))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while ((desc->core_state & IRQS_PENDING) && !st(desc, ST_DISABLED));
	raw_spin_unlock(&desc->lock);
}

void handle_percpu_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	irq_percpu_count(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irq_handler_record *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);
	irq_percpu_count(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		action->handler((int)irq, raw_cpu_ptr(action->percpu_dev_id));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled_mask);
		if (enabled)
			irq_percpu_disable(desc, cpu);
		static bool once;
		if (!once) {
			once = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irq_handler_record *action = desc->action;
	irq_percpu_count(desc);
	if (action)
		action->handler((int)irq_desc_get_irq(desc), action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = chip_of(desc);
	struct irq_handler_record *action = desc->action;
	irq_percpu_count(desc);
	if (action)
		action->handler((int)irq_desc_get_irq(desc), raw_cpu_ptr(action->percpu_dev_id));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	raw_spin_lock_irq(&desc->lock);
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (irq_no_action_or_disabled(desc)) {
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	irq_desc_state_set(desc, ST_IN_PROGRESS);
	raw_spin_unlock_irq(&desc->lock);
	irqreturn_t ret = IRQ_UNHANDLED;
	for (struct irq_handler_record *a = desc->action; a; a = a->next)
		ret |= a->thread_fn((int)irq, a->dev_id);
	if (!(desc->status & IRQ_NODEBUG))
		note_interrupt(desc, ret);
	raw_spin_lock_irq(&desc->lock);
	irq_desc_state_clear(desc, ST_IN_PROGRESS);
	raw_spin_unlock_irq(&desc->lock);
}

/* ---- hierarchy forwarding ------------------------------------------------------- */

void irq_chip_ack_parent(struct irq_data *data) { data->parent->chip->irq_ack(data->parent); }
void irq_chip_mask_parent(struct irq_data *data) { data->parent->chip->irq_mask(data->parent); }
void irq_chip_mask_ack_parent(struct irq_data *data) { data->parent->chip->irq_mask_ack(data->parent); }
void irq_chip_unmask_parent(struct irq_data *data) { data->parent->chip->irq_unmask(data->parent); }
void irq_chip_eoi_parent(struct irq_data *data) { data->parent->chip->irq_eoi(data->parent); }

void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent;
	return data->chip->irq_set_affinity ? data->chip->irq_set_affinity(data, dest, force) : -ENOSYS;
}

int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent;
	return data->chip->irq_set_type ? data->chip->irq_set_type(data, type) : -ENOSYS;
}

int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent;
	return data->chip->irq_set_vcpu_affinity ? data->chip->irq_set_vcpu_affinity(data, vcpu_info) : -ENOSYS;
}

int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent;
	if (data->chip->flags & CHIP_SKIP_SET_WAKE)
		return 0;
	return data->chip->irq_set_wake ? data->chip->irq_set_wake(data, on) : -ENOSYS;
}

int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent;
	return data->chip->irq_request_resources ? data->chip->irq_request_resources(data) : 0;
}

void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent; data; data = data->parent)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	for (; data; data = data->parent) {
		if (data->chip && data->chip->irq_compose_msi_msg) {
			data->chip->irq_compose_msi_msg(data, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

/* The chip's device has no runtime power management yet: nothing to take. */
int irq_chip_pm_get(struct irq_data *) { return 0; }
int irq_chip_pm_put(struct irq_data *) { return 0; }

/* ---- IPIs ------------------------------------------------------------------------ */

int __ipi_send_single(struct irq_desc *desc, unsigned int cpu)
{
	struct irq_data *data = irq_desc_get_irq_data(desc);
	struct irq_chip *chip = data->chip;
	if (!chip->ipi_send_single) {
		struct cpumask one;
		cpumask_clear(&one);
		cpumask_set_cpu(cpu, &one);
		chip->ipi_send_mask(data, &one);
		return 0;
	}
	chip->ipi_send_single(data, cpu);
	return 0;
}

int __ipi_send_mask(struct irq_desc *desc, const struct cpumask *dest)
{
	struct irq_data *data = irq_desc_get_irq_data(desc);
	struct irq_chip *chip = data->chip;
	if (chip->ipi_send_mask) {
		chip->ipi_send_mask(data, dest);
		return 0;
	}
	unsigned int cpu;
	for_each_cpu(cpu, dest)
		chip->ipi_send_single(data, cpu);
	return 0;
}

namespace {
bool ipi_send_verify(struct irq_chip *chip, struct irq_data *data, const struct cpumask *dest, unsigned int cpu)
{
	if (!chip || !data)
		return false;
	if (!chip->ipi_send_single && !chip->ipi_send_mask)
		return false;
	if (cpu >= nr_cpu_ids)
		return false;
	const struct cpumask *ipimask = &data->common->affinity;
	if (dest ? !cpumask_subset(dest, ipimask) : !cpumask_test_cpu(cpu, ipimask))
		return false;
	return true;
}
} // namespace

int ipi_send_single(unsigned int virq, unsigned int cpu)
{
	struct irq_desc *desc = irq_to_desc(virq);
	struct irq_data *data = desc ? &desc->irq_data : nullptr;
	if (WARN_ON_ONCE(!ipi_send_verify(data ? data->chip : nullptr, data, nullptr, cpu)))
		return -EINVAL;
	return __ipi_send_single(desc, cpu);
}

int ipi_send_mask(unsigned int virq, const struct cpumask *dest)
{
	struct irq_desc *desc = irq_to_desc(virq);
	struct irq_data *data = desc ? &desc->irq_data : nullptr;
	if (WARN_ON_ONCE(!ipi_send_verify(data ? data->chip : nullptr, data, dest, 0)))
		return -EINVAL;
	return __ipi_send_mask(desc, dest);
}
