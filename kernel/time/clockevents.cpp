/* Clock-event devices: registration, the state machine, nanosecond to
 * device-tick conversion, and one-shot programming with the bounded
 * minimum-delta retry.  clockevents_lock guards both device lists and every
 * tick-device change. */
#include <vemar/clockchips.h>
#include <vemar/clocksource.h>
#include <vemar/spinlock.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/math64.h>
#include "tick-internal.h"

namespace {

LIST_HEAD(clockevent_devices);
LIST_HEAD(clockevents_released);
DEFINE_RAW_SPINLOCK(clockevents_lock);

u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;
	u64 rnd;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	rnd = (u64)evt->mult - 1;

	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;
	/* Round the lower limit up, so that it stays above the hardware
	 * minimum; for devices faster than 1 GHz not the upper one, which
	 * must stay below the maximum. */
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	clc = div64_u64(clc, evt->mult);
	return clc > 1000 ? clc : 1000;
}

int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)clockevent_get_state(dev)))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

/* Programs delta nanoseconds ahead, converted to device ticks. */
inline int program_delta(struct clock_event_device *dev, s64 delta)
{
	u64 clc = ((u64)delta * dev->mult) >> dev->shift;
	return dev->set_next_event((unsigned long)clc, dev);
}

void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	u64 sec;
	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;
	/* The longest sleep the device can do, capped at 10 minutes for
	 * devices with more than 32 bits of range. */
	sec = dev->max_delta_ticks;
	sec /= freq;
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xffffffffUL)
		sec = 600;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

void clockevents_notify_released(void)
{
	while (!list_empty(&clockevents_released)) {
		struct clock_event_device *dev =
			list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == per_cpu(tick_cpu_device, cpu).evtdev ? -EAGAIN : -EBUSY;
}

int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;
	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

} // namespace

u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	dev->state_use_accessors = state;
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

int clockevents_program_min_delta(struct clock_event_device *dev)
{
	for (int i = 1; i <= 10; i++) {
		s64 delta = (s64)dev->min_delta_ns * i;
		dev->next_event = ktime_add_ns(ktime_get(), (u64)delta);
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		if (program_delta(dev, delta) == 0)
			return 0;
	}
	return -ETIME;
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;
	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)clockevent_get_state(dev));

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = ktime_sub(expires, ktime_get());
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;
	if ((u64)delta > dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if ((u64)delta < dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;
	int rc = program_delta(dev, delta);
	return rc && force ? clockevents_program_min_delta(dev) : rc;
}

void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	if (dev->cpumask == cpu_all_mask) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags = local_irq_save();
	int ret = tick_broadcast_update_freq(dev, freq);
	if (ret == -ENODEV) {
		clockevents_config(dev, freq);
		if (clockevent_state_oneshot(dev))
			ret = clockevents_program_event(dev, dev->next_event, false);
		else if (clockevent_state_periodic(dev))
			ret = __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		else
			ret = 0;
	}
	local_irq_restore(flags);
	return ret;
}

/* One CPU runs so far, so the unbind runs here rather than through a
 * cross-CPU call to the owner of the tick device. */
int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&clockevents_lock, flags);
	int ret = __clockevents_try_unbind(ced, cpu);
	if (ret == -EAGAIN)
		ret = clockevents_replace(ced);
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
	return ret;
}

void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev)
{
	if (old) {
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (newdev) {
		BUG_ON(!clockevent_state_detached(newdev));
		clockevents_shutdown(newdev);
	}
}

void clockevents_handle_noop(struct clock_event_device *dev)
{
}

void clockevents_suspend(void)
{
	struct clock_event_device *dev;
	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume(void)
{
	struct clock_event_device *dev;
	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

/* A dead CPU's own devices leave the lists and its tick device is empty;
 * the CPU registers its timer again when it comes back. */
void tick_cleanup_dead_cpu(int cpu)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&clockevents_lock, flags);
	struct tick_device *td = tick_get_device(cpu);
	struct list_head *const heads[] = { &clockevents_released, &clockevent_devices };
	for (struct list_head *head : heads) {
		for (struct list_head *n = head->next, *next; n != head; n = next) {
			next = n->next;
			struct clock_event_device *dev = list_entry(n, struct clock_event_device, list);
			if (dev->cpumask == cpumask_of((unsigned)cpu) && !tick_is_broadcast_device(dev))
				list_del(n);
		}
	}
	td->evtdev = nullptr;
	td->mode = TICKDEV_MODE_PERIODIC;
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}
