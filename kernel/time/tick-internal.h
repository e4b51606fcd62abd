/* What the time code's parts share among themselves and no one else: the
 * per-CPU tick devices, and the tick-period constant. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/jiffies.h>
#include <vemar/percpu.h>
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/interrupt.h>

/* Whether the interrupt being handled came from user mode: the machine
 * tells (a weak reference: the time code's tests run without it, and
 * their ticks interrupt the kernel). */
extern "C" bool irq_from_user_mode(void) __weak;

/* Whether the tick's time is user time. */
static inline int tick_user_tick(void)
{
	return irq_from_user_mode && irq_from_user_mode();
}

/* One tick period: 10^9 / HZ, rounded to nearest. */
#define TICK_PERIOD ((ktime_t)TICK_NSEC)

__BEGIN_DECLS
DECLARE_PER_CPU(struct tick_device, tick_cpu_device);
DECLARE_PER_CPU(struct tick_sched, tick_cpu_sched);

void tick_nohz_activate(struct tick_sched *ts, int mode);
void tick_sched_do_timer(struct tick_sched *ts, ktime_t now);
void tick_do_update_jiffies64(ktime_t now);
ktime_t tick_init_jiffy_update(void);
void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast);
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu);
bool tick_is_broadcast_device(struct clock_event_device *dev);
void tick_install_broadcast_device(struct clock_event_device *dev, int cpu);
bool tick_broadcast_oneshot_available(void);
bool tick_broadcast_oneshot_active(void);
void tick_broadcast_switch_to_oneshot(void);
int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq);
void tick_suspend_broadcast(void);
bool tick_resume_check_broadcast(void);
void tick_check_oneshot_broadcast_this_cpu(void);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event);
int clockevents_program_min_delta(struct clock_event_device *dev);
__END_DECLS

/* The wheel's bucket for an expiry at base clock clk (exposed for tests). */
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry);
