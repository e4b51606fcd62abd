/* One-shot operation of the tick device: programming the next event, and
 * the switch away from the periodic tick to the handler of the
 * high-resolution timers or of the low-resolution tickless tick. */
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/hrtimer.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <asm/irqflags.h>
#include "tick-internal.h"

int tick_program_event(ktime_t expires, int force)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);

	if (expires == KTIME_MAX) {
		/* Nothing to wait for: stop the device rather than program it
		 * for a far future. */
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}
	if (clockevent_state_oneshot_stopped(dev))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return clockevents_program_event(dev, expires, force);
}

void tick_resume_oneshot(void)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *))
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	struct clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	tick_broadcast_switch_to_oneshot();
	return 0;
}

int tick_oneshot_mode_active(void)
{
	unsigned long flags = local_irq_save();
	int ret = __this_cpu_read(tick_cpu_device.mode) == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}
