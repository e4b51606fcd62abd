/* Installing and removing handlers (request_threaded_irq, free_irq and the
 * per-CPU and NMI forms), the sharing and oneshot rules, disable/enable
 * nesting, synchronisation with running handlers and wake-up set-up. */
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/dump_stack.h>
#include <vemar/init.h>
#include <vemar/sched.h>
#include <asm/processor.h>
#include "internals.h"

/* Kernel threads come with the process code; until then a threaded
 * handler cannot be installed (the request fails with the creation error). */
__BEGIN_DECLS
struct task_struct *irq_thread_create(struct irq_handler_record *action, bool secondary) __weak;
void irq_thread_stop(struct task_struct *t) __weak;
__END_DECLS

bool force_irqthreads;

namespace {

int __init setup_forced_irqthreads(char *)
{
	force_irqthreads = true;
	return 0;
}

irqreturn_t irq_default_primary_handler(int, void *)
{
	return IRQ_WAKE_THREAD;
}

irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_UNHANDLED;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_UNHANDLED;
}

int irq_setup_forced_threading(struct irq_handler_record *new_action)
{
	if (!force_irqthreads)
		return 0;
	if (new_action->flags & (REQ_NO_THREAD | REQ_PERCPU | REQ_ONESHOT))
		return 0;
	if (new_action->handler == irq_default_primary_handler)
		return 0;
	new_action->thread_flags |= 1UL << THREAD_FORCED;
	new_action->flags |= REQ_ONESHOT;
	if (new_action->handler && new_action->thread_fn) {
		struct irq_handler_record *sec = (struct irq_handler_record *)kzalloc(sizeof(struct irq_handler_record), GFP_KERNEL);
		if (!sec)
			return -ENOMEM;
		sec->handler = irq_forced_secondary_handler;
		sec->thread_fn = new_action->thread_fn;
		sec->dev_id = new_action->dev_id;
		sec->irq = new_action->irq;
		sec->name = new_action->name;
		new_action->secondary = sec;
	}
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

int setup_irq_thread(struct irq_handler_record *new_action, bool secondary)
{
	if (!irq_thread_create)
		return -ENOSYS;
	struct task_struct *t = irq_thread_create(new_action, secondary);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	new_action->thread = t;
	new_action->thread_flags |= 1UL << THREAD_AFFINITY;
	return 0;
}

void stop_irq_thread(struct irq_handler_record *action)
{
	if (action && action->thread) {
		if (irq_thread_stop)
			irq_thread_stop(action->thread);
		action->thread = nullptr;
	}
}

void irq_release_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;
	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}

void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (d->parent)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & CHIP_NMI;
}

} // namespace

early_param("threadirqs", setup_forced_irqthreads);

irqreturn_t no_action(int, void *)
{
	return IRQ_UNHANDLED;
}

/* ---- affinity on start-up ------------------------------------------------------ */

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = data->chip;
	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	struct cpumask tmp;
	if (!cpumask_and(&tmp, mask, cpu_online_mask))
		cpumask_copy(&tmp, mask);
	int ret = chip->irq_set_affinity(data, force ? mask : &tmp, force);
	if (ret == IRQ_SET_MASK_OK || ret == IRQ_SET_MASK_OK_DONE) {
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		ret = 0;
	} else if (ret == IRQ_SET_MASK_OK_NOCOPY) {
		ret = 0;
	}
	return ret;
}

int irq_setup_affinity(struct irq_desc *desc)
{
	if (!desc->irq_data.chip->irq_set_affinity || irq_desc_state(desc, ST_PER_CPU))
		return 0;
	struct cpumask set;
	if (!irq_desc_state(desc, ST_AFFINITY_SET) || !cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask))
		cpumask_copy(&set, &irq_default_affinity);
	else
		cpumask_copy(&set, &desc->irq_common_data.affinity);
	struct cpumask mask;
	if (!cpumask_and(&mask, cpu_online_mask, &set))
		cpumask_copy(&mask, cpu_online_mask);
	return irq_do_set_affinity(&desc->irq_data, &mask, false);
}

/* ---- the thread side ------------------------------------------------------------ */

namespace {
/* Oneshot lines stay masked until every woken thread is done. */
void irq_finalize_oneshot(struct irq_desc *desc, struct irq_handler_record *action)
{
	if (!(desc->core_state & IRQS_ONESHOT_MODE) || action->handler == irq_forced_secondary_handler)
		return;
	for (;;) {
		chip_bus_lock(desc);
		raw_spin_lock_irq(&desc->lock);
		if (unlikely(irq_desc_in_progress(desc))) {
			raw_spin_unlock_irq(&desc->lock);
			chip_bus_sync_unlock(desc);
			cpu_relax();
			continue;
		}
		break;
	}
	if (!(__atomic_load_n(&action->thread_flags, __ATOMIC_ACQUIRE) & (1UL << THREAD_RUN))) {
		desc->oneshot_mask &= ~action->thread_mask;
		if (!desc->oneshot_mask && !irq_desc_state(desc, ST_DISABLED) && irq_desc_state(desc, ST_MASKED))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}
} // namespace

/* One run of a threaded handler, as the interrupt thread makes it after
 * being woken: clears the run bit, calls the thread function, finishes
 * the oneshot protocol and ends the accounting of the run. */
irqreturn_t irq_thread_run(struct irq_desc *desc, struct irq_handler_record *action)
{
	if (!(__atomic_fetch_and(&action->thread_flags, ~(1UL << THREAD_RUN), __ATOMIC_SEQ_CST) & (1UL << THREAD_RUN)))
		return IRQ_UNHANDLED;
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->thread_handled_count);
	irq_finalize_oneshot(desc, action);
	if (atomic_dec_and_test(&desc->active_threads)) {
		/* Sleepers on wait_for_threads come with the wait queues. */
	}
	return ret;
}

/* ---- installing ----------------------------------------------------------------- */

int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irq_handler_record *new_action)
{
	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	new_action->irq = irq;
	if (!(new_action->flags & TRIGGER_SENSE_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	bool nested = desc->status & IRQ_NESTED;
	int ret = 0;
	if (nested) {
		if (!new_action->thread_fn)
			return -EINVAL;
		new_action->handler = irq_nested_primary_handler;
	} else {
		if (!(desc->status & IRQ_NOTHREAD)) {
			ret = irq_setup_forced_threading(new_action);
			if (ret)
				return ret;
		}
		if (new_action->thread_fn) {
			ret = setup_irq_thread(new_action, false);
			if (ret)
				return ret;
			if (new_action->secondary) {
				ret = setup_irq_thread(new_action->secondary, true);
				if (ret)
					goto out_thread;
			}
		}
	}
	if (desc->irq_data.chip->flags & CHIP_ONESHOT_SAFE)
		new_action->flags &= ~REQ_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	if (!desc->action && desc->irq_data.chip->irq_request_resources) {
		ret = desc->irq_data.chip->irq_request_resources(&desc->irq_data);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
			       new_action->name, irq, desc->irq_data.chip->name);
			goto out_bus;
		}
	}
	{
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		struct irq_handler_record *old = desc->action, **old_ptr = &desc->action;
		bool shared = old != nullptr;
		unsigned long thread_mask = 0;
		if (old) {
			if (desc->core_state & IRQS_IS_NMI) {
				pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
				       new_action->name, irq, desc->irq_data.chip->name);
				ret = -EINVAL;
				goto out_unlock;
			}
			unsigned int oldtype;
			if (irq_desc_state(desc, ST_DEFAULT_TRIGGER_SET)) {
				oldtype = irqd_get_trigger_type(&desc->irq_data);
			} else {
				oldtype = new_action->flags & REQ_TRIGGER_MASK;
				irqd_set_trigger_type(&desc->irq_data, oldtype);
			}
			if (!((old->flags & new_action->flags) & REQ_SHARED) ||
			    (oldtype != (new_action->flags & REQ_TRIGGER_MASK)) ||
			    ((old->flags ^ new_action->flags) & REQ_ONESHOT) ||
			    ((old->flags ^ new_action->flags) & REQ_PERCPU)) {
				if (!(new_action->flags & REQ_PROBE_SHARED)) {
					pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
					       new_action->flags, new_action->name, old->flags, old->name);
					dump_stack();
				}
				ret = -EBUSY;
				goto out_unlock;
			}
			do {
				thread_mask |= old->thread_mask;
				old_ptr = &old->next;
				old = *old_ptr;
			} while (old);
		}
		if (new_action->flags & REQ_ONESHOT) {
			if (thread_mask == ~0UL) {
				ret = -EBUSY;
				goto out_unlock;
			}
			new_action->thread_mask = 1UL << __builtin_ctzl(~thread_mask);
		} else if (new_action->handler == irq_default_primary_handler &&
			   !(desc->irq_data.chip->flags & CHIP_ONESHOT_SAFE)) {
			pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
			       new_action->name, irq);
			ret = -EINVAL;
			goto out_unlock;
		}
		if (!shared) {
			if (new_action->flags & REQ_TRIGGER_MASK) {
				ret = __irq_set_trigger(desc, new_action->flags & REQ_TRIGGER_MASK);
				if (ret)
					goto out_unlock;
			}
			ret = irq_activate(desc);
			if (ret)
				goto out_unlock;
			desc->core_state &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_OFF | IRQS_ONESHOT_MODE | IRQS_WAITING);
			irq_desc_state_clear(desc, ST_IN_PROGRESS);
			if (new_action->flags & REQ_PERCPU) {
				irq_desc_state_set(desc, ST_PER_CPU);
				desc->status |= IRQ_PER_CPU;
				if (new_action->flags & REQ_NO_DEBUG)
					desc->status |= IRQ_NODEBUG;
			}
			if (noirqdebug)
				desc->status |= IRQ_NODEBUG;
			if (new_action->flags & REQ_ONESHOT)
				desc->core_state |= IRQS_ONESHOT_MODE;
			if (new_action->flags & REQ_NOBALANCING) {
				desc->status |= IRQ_NOBALANCE;
				irq_desc_state_set(desc, ST_NO_BALANCING);
			}
			if (!(new_action->flags & REQ_NO_AUTOEN) && !(desc->status & IRQ_NOAUTOEN)) {
				irq_startup(desc, true, false);
			} else {
				WARN_ON_ONCE(new_action->flags & REQ_SHARED);
				desc->depth = 1;
			}
		} else if (new_action->flags & REQ_TRIGGER_MASK) {
			unsigned int nmsk = new_action->flags & REQ_TRIGGER_MASK;
			unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);
			if (nmsk != omsk)
				pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
		}
		*old_ptr = new_action;
		desc->action_count++;
		desc->window_count = 0;
		desc->unhandled_count = 0;
		if (shared && (desc->core_state & IRQS_SPURIOUS_OFF)) {
			desc->core_state &= ~IRQS_SPURIOUS_OFF;
			__enable_irq(desc);
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		chip_bus_sync_unlock(desc);
		mutex_unlock(&desc->request_mutex);
		/* The threads are woken by their creator; /proc/irq entries come
		 * with the proc file system. */
		return 0;
	out_unlock:
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		if (!desc->action)
			irq_release_resources(desc);
	}
out_bus:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	stop_irq_thread(new_action);
	stop_irq_thread(new_action->secondary);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((irqflags & REQ_SHARED) && !dev_id) || ((irqflags & REQ_SHARED) && (irqflags & REQ_NO_AUTOEN)) ||
	    (!(irqflags & REQ_SHARED) && (irqflags & REQ_COND_SUSPEND)) ||
	    ((irqflags & REQ_NO_SUSPEND) && (irqflags & REQ_COND_SUSPEND)))
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if ((desc->status & IRQ_NOREQUEST) || WARN_ON(irq_is_percpu_devid(desc)))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}
	struct irq_handler_record *action = (struct irq_handler_record *)kzalloc(sizeof(struct irq_handler_record), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status & IRQ_NESTED) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : 1;
	}
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev_id);
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return 0;
	int canrequest = 0;
	if (!(desc->status & IRQ_NOREQUEST)) {
		if (!desc->action || (irqflags & desc->action->flags & REQ_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

/* ---- removing ---------------------------------------------------------------------- */

namespace {
struct irq_handler_record *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = desc->irq_data.irq;
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irq_handler_record *action, **action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}
	*action_ptr = action->next;
	desc->action_count--;
	if (!desc->action) {
		desc->status &= ~IRQ_NOLAZY;
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	__synchronize_hardirq(desc, true);
	if (action->flags & REQ_SHARED) {
		unsigned long f = local_irq_save();
		action->handler((int)irq, dev_id);
		local_irq_restore(f);
	}
	stop_irq_thread(action);
	stop_irq_thread(action->secondary);
	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	return action;
}
} // namespace

const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_is_percpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->affinity_notifier))
		desc->affinity_notifier = nullptr;
	struct irq_handler_record *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

/* ---- disable / enable nesting -------------------------------------------------------- */

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", desc->irq_data.irq);
		break;
	case 1:
		if (desc->core_state & IRQS_SUSPEND)
			goto err_out;
		desc->status |= IRQ_NOPROBE;
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

namespace {
int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}
} // namespace

void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	bool inprogress;
	do {
		while (irq_desc_in_progress(desc))
			cpu_relax();
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irq_desc_in_progress(desc);
		if (!inprogress && sync_chip) {
			struct irq_data *d = &desc->irq_data;
			while (d && !d->chip->irq_get_irqchip_state)
				d = d->parent;
			bool active = false;
			if (d && !d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &active))
				inprogress = active;
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->active_threads);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	__synchronize_hardirq(desc, true);
	/* Threads exist only with the process code; with none active there is
	 * nothing to wait for. */
	while (atomic_read(&desc->active_threads))
		cpu_relax();
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_is_percpu_devid(desc)))
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irq_handler_record *a = desc->action; a; a = a->next) {
		if (a->dev_id == dev_id) {
			if (a->thread)
				__irq_wake_thread(desc, a);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	auto tell = [&](unsigned int v) {
		struct irq_chip *c = desc->irq_data.chip;
		if (c->flags & CHIP_SKIP_SET_WAKE)
			return 0;
		return c->irq_set_wake ? c->irq_set_wake(&desc->irq_data, v) : -ENXIO;
	};
	if (desc->core_state & IRQS_IS_NMI) {
		ret = -EINVAL;
	} else if (on) {
		if (desc->wake_enable_count++ == 0) {
			ret = tell(on);
			if (ret)
				desc->wake_enable_count = 0;
			else
				irq_desc_state_set(desc, ST_WAKEUP);
		}
	} else {
		if (desc->wake_enable_count == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_enable_count == 0) {
			ret = tell(on);
			if (ret)
				desc->wake_enable_count = 1;
			else
				irq_desc_state_clear(desc, ST_WAKEUP);
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock((unsigned int)irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

namespace {
template <typename Op>
int irqchip_state_op(unsigned int irq, Op op, bool set)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int err = -EINVAL;
	for (struct irq_data *d = &desc->irq_data; d; d = d->parent) {
		struct irq_chip *chip = d->chip;
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			break;
		}
		if (set ? (bool)chip->irq_set_irqchip_state : (bool)chip->irq_get_irqchip_state) {
			err = op(chip, d);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}
} // namespace

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	return irqchip_state_op(irq, [&](struct irq_chip *c, struct irq_data *d) { return c->irq_get_irqchip_state(d, which, state); }, false);
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	return irqchip_state_op(irq, [&](struct irq_chip *c, struct irq_data *d) { return c->irq_set_irqchip_state(d, which, val); }, true);
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	for (struct irq_data *d = &desc->irq_data; d; d = d->parent)
		if (d->chip && d->chip->irq_set_vcpu_affinity)
			return d->chip->irq_set_vcpu_affinity(d, vcpu_info);
	return -ENOSYS;
}

bool irq_has_action(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->action;
}

bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && (desc->status & bitmask);
}

/* ---- per-CPU lines ---------------------------------------------------------------------- */

int setup_percpu_irq(unsigned int irq, struct irq_handler_record *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_is_percpu_devid(desc))
		return -EINVAL;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		irq_chip_pm_put(&desc->irq_data);
	return ret;
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST) || !irq_is_percpu_devid(desc))
		return -EINVAL;
	if (flags && flags != REQ_TIMER)
		return -EINVAL;
	struct irq_handler_record *action = (struct irq_handler_record *)kzalloc(sizeof(struct irq_handler_record), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)flags | REQ_PERCPU | REQ_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = dev_id;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
	}
	return ret;
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	type &= TRIGGER_SENSE_MASK;
	if (type == TRIGGER_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != TRIGGER_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return false;
	bool is_enabled = cpumask_test_cpu(cpu, desc->percpu_enabled_mask);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

namespace {
struct irq_handler_record *__free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	if (!desc)
		return nullptr;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irq_handler_record *action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	if (!cpumask_empty(desc->percpu_enabled_mask)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled_mask));
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	desc->action = nullptr;
	desc->action_count--;
	desc->core_state &= ~IRQS_IS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	irq_chip_pm_put(&desc->irq_data);
	return action;
}
} // namespace

void remove_percpu_irq(unsigned int irq, struct irq_handler_record *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc && irq_is_percpu_devid(desc))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

void free_percpu_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_is_percpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

/* ---- NMIs ----------------------------------------------------------------------------------- */

namespace {
const void *__cleanup_nmi(unsigned int, struct irq_desc *desc)
{
	const char *devname = nullptr;
	desc->core_state &= ~IRQS_IS_NMI;
	if (!WARN_ON(desc->action == nullptr)) {
		devname = desc->action->name;
		kfree(desc->action);
		desc->action = nullptr;
		desc->action_count--;
	}
	desc->status &= ~IRQ_NOLAZY;
	irq_shutdown_and_deactivate(desc);
	irq_release_resources(desc);
	irq_chip_pm_put(&desc->irq_data);
	return devname;
}
} // namespace

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (irqflags & (REQ_SHARED | REQ_COND_SUSPEND | REQ_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & REQ_PERCPU) || !handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (!(desc->status & IRQ_NOAUTOEN) && !(irqflags & REQ_NO_AUTOEN)) ||
	    (desc->status & IRQ_NOREQUEST) || WARN_ON(irq_is_percpu_devid(desc)) || !irq_supports_nmi(desc))
		return -EINVAL;
	struct irq_handler_record *action = (struct irq_handler_record *)kzalloc(sizeof(struct irq_handler_record), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)irqflags | REQ_NO_THREAD | REQ_NOBALANCING;
	action->name = name;
	action->dev_id = dev_id;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
		return ret;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->core_state |= IRQS_IS_NMI;
	if (!desc->irq_data.chip->irq_nmi_setup || desc->irq_data.chip->irq_nmi_setup(&desc->irq_data)) {
		__cleanup_nmi(irq, desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		return -EINVAL;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

const void *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(!(desc->core_state & IRQS_IS_NMI)) || WARN_ON(irq_is_percpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	if (desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	const void *devname = __cleanup_nmi(irq, desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return devname;
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *dev_id)
{
	if (!handler)
		return -EINVAL;
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST) || !irq_is_percpu_devid(desc) || !(desc->status & IRQ_NOAUTOEN) ||
	    !irq_supports_nmi(desc) || (desc->core_state & IRQS_IS_NMI))
		return -EINVAL;
	struct irq_handler_record *action = (struct irq_handler_record *)kzalloc(sizeof(struct irq_handler_record), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = REQ_PERCPU | REQ_NO_SUSPEND | REQ_NO_THREAD | REQ_NOBALANCING;
	action->name = name;
	action->percpu_dev_id = dev_id;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
		return ret;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->core_state |= IRQS_IS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

void free_percpu_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_is_percpu_devid(desc))
		return;
	if (WARN_ON(!(desc->core_state & IRQS_IS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}

int prepare_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (WARN(!(desc->core_state & IRQS_IS_NMI), KERN_ERR "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq)) {
		ret = -EINVAL;
	} else if (!desc->irq_data.chip->irq_nmi_setup) {
		ret = -EINVAL;
	} else {
		ret = desc->irq_data.chip->irq_nmi_setup(&desc->irq_data);
		if (ret)
			pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

void teardown_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(desc->core_state & IRQS_IS_NMI)) && desc->irq_data.chip->irq_nmi_teardown)
		desc->irq_data.chip->irq_nmi_teardown(&desc->irq_data);
	irq_put_desc_unlock(desc, flags);
}
