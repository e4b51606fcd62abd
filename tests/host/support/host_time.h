/* Host layer for the time code: a machine with a manual 1 GHz counter (the
 * clock source "manual") and one CPU's manual one-shot timer (the
 * clock-event device "manual_timer").  Tests move the counter with
 * run_until, which delivers every timer interrupt that falls due on the
 * way, between irq_enter and irq_exit as the exception entry does. */
#pragma once

#include <vemar/clocksource.h>
#include <vemar/clockchips.h>
#include <vemar/timekeeping.h>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/tick.h>
#include <vemar/jiffies.h>
#include <vemar/interrupt.h>
#include "host_support.h"

struct manual_machine {
	static inline u64 counter;
	static inline bool armed;
	static inline u64 deadline;
	static inline unsigned long interrupts;

	static u64 read(struct clocksource *) { return counter; }
	static int set_next_event(unsigned long delta, struct clock_event_device *)
	{
		armed = true;
		deadline = counter + delta;
		return 0;
	}
	static int shutdown(struct clock_event_device *)
	{
		armed = false;
		return 0;
	}

	static inline struct clocksource cs = {
		.read = read,
		.mask = CLOCKSOURCE_MASK(56),
		.name = "manual",
		.rating = 300,
		.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	};
	static inline struct clock_event_device ced = {
		.set_next_event = set_next_event,
		.features = CLOCK_EVT_FEAT_ONESHOT,
		.set_state_oneshot_stopped = shutdown,
		.set_state_shutdown = shutdown,
		.name = "manual_timer",
		.rating = 450,
		.irq = -1,
	};

	/* Start-up as start_kernel does it, then the registry's boot steps. */
	static void boot(bool with_timer = true)
	{
		host_set_cpus_online(1);
		tick_init();
		init_timers();
		hrtimers_init();
		timekeeping_init();
		clocksource_register_hz(&cs, 1000000000);
		if (with_timer) {
			ced.cpumask = cpumask_of(0);
			clockevents_config_and_register(&ced, 1000000000, 15, 0x7fffffff);
		}
		init_jiffies_clocksource();
		clocksource_done_booting();
	}

	/* Counter time in nanoseconds (1 GHz). */
	static void run_until(u64 t)
	{
		while (armed && deadline <= t) {
			counter = deadline;
			armed = false;
			interrupts++;
			irq_enter();
			ced.event_handler(&ced);
			irq_exit();
		}
		counter = t;
	}

	static void run_for(u64 ns) { run_until(counter + ns); }
};
