/* The tick devices: which clock-event device each CPU uses for its tick,
 * the periodic tick (real or emulated in one-shot mode), and the do-timer
 * duty, held by one CPU at a time, that advances jiffies and wall time. */
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/timekeeping.h>
#include <vemar/timer.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/bug.h>
#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);
ktime_t tick_next_period;
/* -2 until the first CPU sets up its tick device and takes the duty; -1
 * when a tickless CPU gave it up and the next ticking CPU takes it. */
int tick_do_timer_cpu = -2;

namespace {

constexpr int TICK_DO_TIMER_BOOT = -2;


void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_period = ktime_add_ns(tick_next_period, TICK_NSEC);
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}
	update_process_times(tick_user_tick());
}

inline bool tick_device_is_functional(struct clock_event_device *dev)
{
	return !(dev->features & CLOCK_EVT_FEAT_DUMMY);
}

void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
		       const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}
	td->evtdev = newdev;
	/* A global device would have its interrupt steered here; the devices
	 * served so far are all per CPU. */
	if (tick_device_uses_broadcast(newdev, cpu))
		return;
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, cpumask_of((unsigned int)cpu)))
		return true;
	/* A global device may not replace a device private to this CPU. */
	if (curdev && cpumask_equal(curdev->cpumask, cpumask_of((unsigned int)cpu)))
		return false;
	return true;
}

bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	/* A CPU-local device beats a global one even at a lower rating. */
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

} // namespace

struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

bool tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return false;
	if (!(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return true;
	return tick_broadcast_oneshot_available();
}

void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = (int)smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);
	/* The timer code took the device over (high resolution, tickless). */
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add_ns(next, TICK_NSEC);
		if (!clockevents_program_event(dev, next, false))
			return;
		/* The next tick is already past: account it now, unless the
		 * clock is jiffies itself, which only the tick moves. */
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	tick_set_periodic_handler(dev, broadcast);
	if (!tick_device_is_functional(dev))
		return;
	if ((dev->features & CLOCK_EVT_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}
	ktime_t next;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		next = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next = ktime_add_ns(next, TICK_NSEC);
	}
}

bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, (int)smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev)) {
		tick_install_broadcast_device(newdev, cpu);
		return;
	}
	/* The broadcast device is shut down and kept, not handed back. */
	if (tick_is_broadcast_device(curdev)) {
		clockevents_shutdown(curdev);
		curdev = nullptr;
	}
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_install_replacement(struct clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_suspend_local(void)
{
	clockevents_shutdown(__this_cpu_read(tick_cpu_device.evtdev));
}

void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	bool bc = tick_resume_check_broadcast();
	clockevents_tick_resume(td->evtdev);
	if (!bc) {
		if (td->mode == TICKDEV_MODE_PERIODIC)
			tick_setup_periodic(td->evtdev, 0);
		else
			tick_resume_oneshot();
	}
	hrtimers_resume_local();
}

void tick_init(void)
{
	tick_broadcast_init();
}

/* The dying CPU hands the jiffies update to a CPU that stays. */
void tick_handover_do_timer(void)
{
	if (tick_do_timer_cpu == (int)smp_processor_id())
		tick_do_timer_cpu = (int)cpumask_first(cpu_online_mask);
}
