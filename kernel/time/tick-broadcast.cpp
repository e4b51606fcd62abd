/* The tick broadcast in its least form.  The machines served so far have
 * per-CPU timers that keep running in every idle state the kernel enters
 * ("always-on"), and no global timer: no broadcast device is installed, a
 * CPU's tick never comes from the broadcast, and a CPU whose timer would
 * stop in deep idle is refused that state. */
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/errno.h>
#include "tick-internal.h"

namespace {

struct tick_device tick_broadcast_device;
struct cpumask tick_broadcast_mask;
struct cpumask tick_broadcast_on;

} // namespace

void tick_broadcast_init(void)
{
	cpumask_clear(&tick_broadcast_mask);
	cpumask_clear(&tick_broadcast_on);
}

/* A device that is not taken as a CPU's tick device could serve as the
 * broadcast device; without the broadcast handlers it stays detached. */
void tick_install_broadcast_device(struct clock_event_device *dev, int cpu)
{
}

int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu)
{
	return 0;
}

bool tick_is_broadcast_device(struct clock_event_device *dev)
{
	return dev && dev == tick_broadcast_device.evtdev;
}

void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast)
{
	dev->event_handler = tick_handle_periodic;
}

bool tick_broadcast_oneshot_active(void)
{
	return tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT;
}

bool tick_broadcast_oneshot_available(void)
{
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	return bc && (bc->features & CLOCK_EVT_FEAT_ONESHOT);
}

void tick_broadcast_switch_to_oneshot(void)
{
}

int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq)
{
	return -ENODEV;
}

void tick_suspend_broadcast(void)
{
}

bool tick_resume_check_broadcast(void)
{
	return false;
}

void tick_check_oneshot_broadcast_this_cpu(void)
{
}

void tick_broadcast_control(enum tick_broadcast_mode mode)
{
}

int tick_broadcast_oneshot_control(enum tick_broadcast_state state)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 0;
	/* No broadcast and no wake-up device would wake this CPU. */
	return -EBUSY;
}

int tick_receive_broadcast(void)
{
	struct clock_event_device *evt = __this_cpu_read(tick_cpu_device.evtdev);
	if (!evt)
		return -ENODEV;
	if (!evt->event_handler)
		return -EINVAL;
	evt->event_handler(evt);
	return 0;
}

bool tick_check_broadcast_expired(void)
{
	return false;
}
