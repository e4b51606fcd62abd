/* The tick: each CPU's tick device (periodic, or one-shot driven by the
 * high-resolution timers or the low-resolution tickless handler), the
 * do-timer duty that advances jiffies, and tickless idle.  The idle loop
 * calls the tick_nohz_idle_* steps around its sleep; interrupt entry and
 * exit call tick_irq_enter and tick_nohz_irq_exit. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/hrtimer.h>
#include <vemar/cpumask.h>

struct clock_event_device;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC,
	TICKDEV_MODE_ONESHOT,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE,
	NOHZ_MODE_LOWRES,
	NOHZ_MODE_HIGHRES,
};

#define TS_FLAG_INIDLE (1U << 0)
#define TS_FLAG_STOPPED (1U << 1)
#define TS_FLAG_IDLE_ACTIVE (1U << 2)
#define TS_FLAG_DO_TIMER_LAST (1U << 3)
#define TS_FLAG_GOT_IDLE_TICK (1U << 4)

struct tick_sched {
	struct hrtimer sched_timer;
	unsigned long check_clocks;
	enum tick_nohz_mode nohz_mode;
	unsigned int flags;
	ktime_t last_tick;
	ktime_t next_tick;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	unsigned long last_jiffies;
	u64 timer_expires;
	u64 timer_expires_base;
	u64 next_timer;
	ktime_t idle_expires;
};

/* Broadcast control modes. */
enum tick_broadcast_mode {
	TICK_BROADCAST_OFF,
	TICK_BROADCAST_ON,
	TICK_BROADCAST_FORCE,
};
enum tick_broadcast_state {
	TICK_BROADCAST_EXIT,
	TICK_BROADCAST_ENTER,
};

__BEGIN_DECLS
extern int tick_do_timer_cpu;
extern ktime_t tick_next_period;
extern bool tick_nohz_enabled;
extern unsigned long tick_nohz_active;

void tick_init(void);
struct tick_device *tick_get_device(int cpu);
struct tick_sched *tick_get_tick_sched(int cpu);
bool tick_is_oneshot_available(void);
int tick_oneshot_mode_active(void);
int tick_program_event(ktime_t expires, int force);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
int tick_init_highres(void);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_check_new_device(struct clock_event_device *dev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_resume_oneshot(void);
void tick_suspend_local(void);
void tick_resume_local(void);

void tick_clock_notify(void);
void tick_oneshot_notify(void);
int tick_check_oneshot_change(int allow_nohz);
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(int cpu);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
void tick_nohz_idle_enter(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_nohz_idle_exit(void);
bool tick_nohz_tick_stopped(void);
bool tick_nohz_tick_stopped_cpu(int cpu);
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next);
bool tick_nohz_idle_got_tick(void);
ktime_t tick_nohz_get_next_hrtimer(void);
unsigned long tick_nohz_get_idle_calls(void);
unsigned long tick_nohz_get_idle_calls_cpu(int cpu);
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);

/* Broadcast, in its least form: no broadcast device exists on the
 * machines served so far, so every CPU keeps its own timer running. */
void tick_broadcast_init(void);
int tick_broadcast_oneshot_control(enum tick_broadcast_state state);
void tick_broadcast_control(enum tick_broadcast_mode mode);
int tick_receive_broadcast(void);
bool tick_check_broadcast_expired(void);
void tick_cleanup_dead_cpu(int cpu);
void tick_handover_do_timer(void);
__END_DECLS
