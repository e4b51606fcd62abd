/* Clock-event devices: programmable timers that interrupt at a requested
 * moment (the architected timer of each CPU, SoC timers, the software
 * broadcast device).  Drivers fill a clock_event_device and register it;
 * kernel/time/clockevents.cpp converts deadlines to device ticks and drives
 * the device's state machine, and the tick layer picks each CPU's device. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/list.h>
#include <vemar/cpumask.h>

struct module;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED,
	CLOCK_EVT_STATE_SHUTDOWN,
	CLOCK_EVT_STATE_PERIODIC,
	CLOCK_EVT_STATE_ONESHOT,
	CLOCK_EVT_STATE_ONESHOT_STOPPED,
};

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
#define CLOCK_EVT_FEAT_KTIME 0x000004
#define CLOCK_EVT_FEAT_C3STOP 0x000008
#define CLOCK_EVT_FEAT_DUMMY 0x000010
#define CLOCK_EVT_FEAT_DYNIRQ 0x000020
#define CLOCK_EVT_FEAT_PERCPU 0x000040
#define CLOCK_EVT_FEAT_HRTIMER 0x000080

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *dev);
	int (*set_next_event)(unsigned long evt, struct clock_event_device *dev);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries;
	int (*set_state_periodic)(struct clock_event_device *dev);
	int (*set_state_oneshot)(struct clock_event_device *dev);
	int (*set_state_oneshot_stopped)(struct clock_event_device *dev);
	int (*set_state_shutdown)(struct clock_event_device *dev);
	int (*tick_resume)(struct clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *dev);
	void (*resume)(struct clock_event_device *dev);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list;
	struct module *owner;
} __aligned(64);

static inline enum clock_event_state clockevent_get_state(struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}
static inline bool clockevent_state_detached(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

__BEGIN_DECLS
void clockevents_register_device(struct clock_event_device *dev);
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt);
int clockevents_update_freq(struct clock_event_device *ce, u32 freq);
int clockevents_unbind_device(struct clock_event_device *ced, int cpu);
void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *newdev);
void clockevents_handle_noop(struct clock_event_device *dev);
void clockevents_suspend(void);
void clockevents_resume(void);
__END_DECLS
