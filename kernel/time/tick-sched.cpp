/* The tick once the tick device runs one-shot: re-armed every period by
 * the high-resolution sched_timer or by the low-resolution tickless
 * handler, stopped while a CPU is idle with nothing due, restarted when it
 * leaves idle with the missed jiffies caught up.  Everything here runs on
 * the CPU that owns the tick_sched record, with interrupts off. */
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/timekeeping.h>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/percpu.h>
#include <vemar/irq_work.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <asm/irqflags.h>
#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);
bool tick_nohz_enabled = true;
unsigned long tick_nohz_active;

/* The scheduler's load average, sampled with the jiffies update (a weak
 * reference: the tests of the tick code link without the scheduler). */
extern "C" void calc_global_load(void) __weak;
/* The scheduler folds a CPU's load into the no-tick bins while its tick
 * is stopped. */
extern "C" void calc_load_nohz_start(void) __weak;
extern "C" void calc_load_nohz_stop(void) __weak;
/* The memory counters fold an idle CPU's deltas before its tick stops
 * (weak for the same reason). */
extern "C" void quiet_vmstat(void) __weak;
__BEGIN_DECLS
bool rcu_needs_cpu(u64 basemono, u64 *nextevt) __weak;
__END_DECLS

namespace {

ktime_t last_jiffies_update;
int sched_skew_tick;


inline bool ts_flag(const struct tick_sched *ts, unsigned int f)
{
	return ts->flags & f;
}
inline void ts_set(struct tick_sched *ts, unsigned int f)
{
	ts->flags |= f;
}
inline void ts_clear(struct tick_sched *ts, unsigned int f)
{
	ts->flags &= ~f;
}

/* RCU keeps the tick while this CPU has callbacks (weak: absent from
 * builds without RCU); no task waits for I/O and nothing asks to
 * reschedule yet. */
inline bool rcu_wants_tick(u64 basemono)
{
	u64 next;
	return rcu_needs_cpu && rcu_needs_cpu(basemono, &next);
}
inline bool need_resched(void)
{
	return false;
}
inline unsigned int nr_iowait_cpu(int cpu)
{
	return 0;
}

void tick_sched_handle(struct tick_sched *ts)
{
	/* A tick while nominally stopped: the idle task saw a jiffy. */
	if (ts_flag(ts, TS_FLAG_STOPPED)) {
		if (ts_flag(ts, TS_FLAG_INIDLE))
			ts->idle_jiffies++;
		ts->next_tick = 0;
	}
	update_process_times(tick_user_tick());
}

enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	if (in_hardirq())
		tick_sched_handle(ts);
	else
		ts->next_tick = 0;
	if (ts_flag(ts, TS_FLAG_STOPPED))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, TICK_PERIOD);
	return HRTIMER_RESTART;
}

void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;
	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);
	if (ts_flag(ts, TS_FLAG_STOPPED))
		return;
	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

void tick_nohz_switch_to_nohz(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (!tick_nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ktime_t next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward(&ts->sched_timer, ktime_get(), TICK_PERIOD);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

bool can_stop_idle_tick(int cpu, struct tick_sched *ts)
{
	if (!cpu_online((unsigned int)cpu)) {
		if (cpu == tick_do_timer_cpu)
			tick_do_timer_cpu = -1;
		ts->next_tick = 0;
		return false;
	}
	if (ts->nohz_mode == NOHZ_MODE_INACTIVE)
		return false;
	if (need_resched())
		return false;
	unsigned int pending = local_softirq_pending();
	if (pending) {
		static int ratelimit;
		constexpr unsigned int RCU_SOFTIRQ_BIT = 1U << 9;
		if (ratelimit < 10 && (pending & ~RCU_SOFTIRQ_BIT)) {
			pr_warn("NOHZ tick-stop error: Non-RCU local softirq work is pending, handler #%02x!!!\n",
				pending);
			ratelimit++;
		}
		return false;
	}
	return true;
}

ktime_t tick_nohz_next_event(struct tick_sched *ts, int cpu)
{
	u64 basemono, next_tick, delta, expires;
	unsigned long basejiff;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		basemono = (u64)last_jiffies_update;
		basejiff = jiffies;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	ts->last_jiffies = basejiff;
	ts->timer_expires_base = basemono;

	if (rcu_wants_tick(basemono) || irq_work_needs_cpu() || (local_softirq_pending() & (1U << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_NSEC;
	} else {
		u64 next_tmr = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tmr;
		/* RCU has no callbacks to wait for. */
		next_tick = next_tmr;
	}

	delta = next_tick - basemono;
	if (delta <= (u64)TICK_NSEC) {
		/* Nothing gained by stopping; a stopped tick is re-armed. */
		timer_clear_idle();
		if (!ts_flag(ts, TS_FLAG_STOPPED)) {
			ts->timer_expires = 0;
			return 0;
		}
	}

	delta = (u64)KTIME_MAX;
	if (cpu == tick_do_timer_cpu || (tick_do_timer_cpu == -1 && ts_flag(ts, TS_FLAG_DO_TIMER_LAST)))
		delta = timekeeping_max_deferment();
	if (delta < (u64)KTIME_MAX - basemono)
		expires = basemono + delta;
	else
		expires = (u64)KTIME_MAX;
	ts->timer_expires = expires < next_tick ? expires : next_tick;
	return (ktime_t)ts->timer_expires;
}

void tick_nohz_stop_tick(struct tick_sched *ts, int cpu)
{
	u64 basemono = ts->timer_expires_base;
	ktime_t tick = (ktime_t)ts->timer_expires;

	ts->timer_expires_base = 0;
	/* The duty goes with the stop; the next CPU that ticks takes it. */
	if (cpu == tick_do_timer_cpu) {
		tick_do_timer_cpu = -1;
		ts_set(ts, TS_FLAG_DO_TIMER_LAST);
	} else if (tick_do_timer_cpu != -1) {
		ts_clear(ts, TS_FLAG_DO_TIMER_LAST);
	}

	if (ts_flag(ts, TS_FLAG_STOPPED) && tick == ts->next_tick) {
		if (tick == KTIME_MAX || ts->next_tick == hrtimer_get_expires(&ts->sched_timer))
			return;
		struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);
		WARN_ON_ONCE(1);
		pr_warn("basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d timer->expires: %llu\n",
			(unsigned long long)basemono, (unsigned long long)ts->next_tick,
			(unsigned long long)dev->next_event, hrtimer_active(&ts->sched_timer),
			(unsigned long long)hrtimer_get_expires(&ts->sched_timer));
	}

	if (!ts_flag(ts, TS_FLAG_STOPPED)) {
		if (calc_load_nohz_start)
			calc_load_nohz_start();
		if (quiet_vmstat)
			quiet_vmstat();
		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts_set(ts, TS_FLAG_STOPPED);
	}
	ts->next_tick = tick;

	if (tick == KTIME_MAX) {
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
			hrtimer_cancel(&ts->sched_timer);
		return;
	}
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
		hrtimer_start(&ts->sched_timer, tick, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_set_expires(&ts->sched_timer, tick);
		tick_program_event(tick, 1);
	}
}

void tick_nohz_restart(struct tick_sched *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->last_tick);
	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD);
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), HRTIMER_MODE_ABS_PINNED_HARD);
	else
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	ts->next_tick = 0;
}

void tick_nohz_restart_sched_tick(struct tick_sched *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	if (calc_load_nohz_stop)
		calc_load_nohz_stop();
	timer_clear_idle();
	ts_clear(ts, TS_FLAG_STOPPED);
	tick_nohz_restart(ts, now);
}

void tick_nohz_account_idle_time(struct tick_sched *ts, ktime_t now)
{
	ts->idle_exittime = now;
	/* Idle ticks go to the CPU-time accounting once it exists. */
}

void tick_nohz_stop_idle(struct tick_sched *ts, ktime_t now)
{
	ktime_t delta = ktime_sub(now, ts->idle_entrytime);
	if (nr_iowait_cpu((int)smp_processor_id()) > 0)
		ts->iowait_sleeptime = ktime_add(ts->iowait_sleeptime, delta);
	else
		ts->idle_sleeptime = ktime_add(ts->idle_sleeptime, delta);
	ts->idle_entrytime = now;
	ts_clear(ts, TS_FLAG_IDLE_ACTIVE);
}

void tick_nohz_start_idle(struct tick_sched *ts)
{
	ts->idle_entrytime = ktime_get();
	ts_set(ts, TS_FLAG_IDLE_ACTIVE);
}

u64 get_cpu_sleep_time_us(struct tick_sched *ts, ktime_t *sleeptime, bool compute_delta, u64 *last_update_time)
{
	if (!tick_nohz_active)
		return ~0ULL;
	ktime_t now = ktime_get();
	ktime_t idle;
	if (last_update_time) {
		if (ts_flag(ts, TS_FLAG_IDLE_ACTIVE) && compute_delta) {
			*sleeptime = ktime_add(*sleeptime, ktime_sub(now, ts->idle_entrytime));
			ts->idle_entrytime = now;
		}
		*last_update_time = (u64)ktime_to_us(now);
		idle = *sleeptime;
	} else {
		idle = *sleeptime;
		if (ts_flag(ts, TS_FLAG_IDLE_ACTIVE) && compute_delta)
			idle = ktime_add(idle, ktime_sub(now, ts->idle_entrytime));
	}
	return (u64)ktime_to_us(idle);
}

int __init setup_tick_nohz(char *str)
{
	return kstrtobool(str, &tick_nohz_enabled) == 0;
}

int __init skew_tick(char *str)
{
	return kstrtoint(str, 0, &sched_skew_tick) == 0;
}

} // namespace

__setup("nohz=", setup_tick_nohz);
early_param("skew_tick", skew_tick);

void tick_do_update_jiffies64(ktime_t now)
{
	unsigned long ticks = 1;
	ktime_t delta, nextp;

	/* Most calls find nothing to do: check without the lock first. */
	if (now < smp_load_acquire(&tick_next_period))
		return;
	raw_spin_lock(&jiffies_lock);
	if (now < tick_next_period) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}
	write_seqcount_begin(&jiffies_seq);
	delta = ktime_sub(now, tick_next_period);
	if (delta >= TICK_PERIOD)
		ticks += (unsigned long)(delta / TICK_PERIOD);
	last_jiffies_update = ktime_add_ns(last_jiffies_update, (u64)TICK_NSEC * ticks);
	jiffies_64 += ticks;
	nextp = ktime_add_ns(last_jiffies_update, TICK_NSEC);
	smp_store_release(&tick_next_period, nextp);
	write_seqcount_end(&jiffies_seq);
	if (calc_global_load)
		calc_global_load();
	raw_spin_unlock(&jiffies_lock);
	update_wall_time();
}

ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;
	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0)
		last_jiffies_update = tick_next_period;
	period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	return period;
}

void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = (int)smp_processor_id();
	if (tick_do_timer_cpu == -1)
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);
	if (ts_flag(ts, TS_FLAG_INIDLE))
		ts_set(ts, TS_FLAG_GOT_IDLE_TICK);
}

void tick_nohz_activate(struct tick_sched *ts, int mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = (enum tick_nohz_mode)mode;
	if (!__atomic_fetch_or(&tick_nohz_active, 1UL, __ATOMIC_SEQ_CST))
		timers_update_nohz();
}

struct tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

void tick_clock_notify(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		__atomic_fetch_or(&per_cpu(tick_cpu_sched, cpu).check_clocks, 1UL, __ATOMIC_SEQ_CST);
}

void tick_oneshot_notify(void)
{
	__atomic_fetch_or(&this_cpu_ptr(&tick_cpu_sched)->check_clocks, 1UL, __ATOMIC_SEQ_CST);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (!(__atomic_fetch_and(&ts->check_clocks, ~1UL, __ATOMIC_SEQ_CST) & 1))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
	tick_nohz_switch_to_nohz();
	return 0;
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());
	if (sched_skew_tick) {
		u64 offset = (u64)(TICK_NSEC / 2) / num_possible_cpus();
		hrtimer_add_expires_ns(&ts->sched_timer, offset * smp_processor_id());
	}
	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD);
	hrtimer_start_range_ns(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer), 0,
			       HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

void tick_cancel_sched_timer(int cpu)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	memset(ts, 0, sizeof(*ts));
}

void tick_nohz_idle_enter(void)
{
	WARN_ON_ONCE(irqs_disabled());
	local_irq_disable();
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts_set(ts, TS_FLAG_INIDLE);
	tick_nohz_start_idle(ts);
	local_irq_enable();
}

void tick_nohz_idle_stop_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = (int)smp_processor_id();
	ktime_t expires;

	if (ts->timer_expires_base)
		expires = (ktime_t)ts->timer_expires;
	else if (can_stop_idle_tick(cpu, ts))
		expires = tick_nohz_next_event(ts, cpu);
	else
		return;

	ts->idle_calls++;
	if (expires > 0) {
		bool was_stopped = ts_flag(ts, TS_FLAG_STOPPED);
		tick_nohz_stop_tick(ts, cpu);
		ts->idle_sleeps++;
		ts->idle_expires = expires;
		if (!was_stopped && ts_flag(ts, TS_FLAG_STOPPED))
			ts->idle_jiffies = ts->last_jiffies;
	} else {
		tick_nohz_idle_retain_tick();
	}
}

void tick_nohz_idle_retain_tick(void)
{
	this_cpu_ptr(&tick_cpu_sched)->timer_expires_base = 0;
	timer_clear_idle();
}

void tick_nohz_idle_restart_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (ts_flag(ts, TS_FLAG_STOPPED)) {
		ktime_t now = ktime_get();
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
}

void tick_nohz_idle_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	WARN_ON_ONCE(!ts_flag(ts, TS_FLAG_INIDLE));
	WARN_ON_ONCE(ts->timer_expires_base);
	ts_clear(ts, TS_FLAG_INIDLE);

	bool idle_active = ts_flag(ts, TS_FLAG_IDLE_ACTIVE);
	bool tick_stopped = ts_flag(ts, TS_FLAG_STOPPED);
	if (!idle_active && !tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped) {
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
}

bool tick_nohz_tick_stopped(void)
{
	return ts_flag(this_cpu_ptr(&tick_cpu_sched), TS_FLAG_STOPPED);
}

bool tick_nohz_tick_stopped_cpu(int cpu)
{
	return ts_flag(&per_cpu(tick_cpu_sched, cpu), TS_FLAG_STOPPED);
}

ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	struct clock_event_device *dev = __this_cpu_read(tick_cpu_device.evtdev);
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = (int)smp_processor_id();
	ktime_t now = ts->idle_entrytime;

	WARN_ON_ONCE(!ts_flag(ts, TS_FLAG_INIDLE));
	*delta_next = ktime_sub(dev->next_event, now);
	if (!can_stop_idle_tick(cpu, ts))
		return *delta_next;
	ktime_t next_event = tick_nohz_next_event(ts, cpu);
	if (!next_event)
		return *delta_next;
	ktime_t hr = hrtimer_next_event_without(&ts->sched_timer);
	return ktime_sub(hr < next_event ? hr : next_event, now);
}

bool tick_nohz_idle_got_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (ts_flag(ts, TS_FLAG_GOT_IDLE_TICK)) {
		ts_clear(ts, TS_FLAG_GOT_IDLE_TICK);
		return true;
	}
	return false;
}

ktime_t tick_nohz_get_next_hrtimer(void)
{
	return __this_cpu_read(tick_cpu_device.evtdev)->next_event;
}

unsigned long tick_nohz_get_idle_calls(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->idle_calls;
}

unsigned long tick_nohz_get_idle_calls_cpu(int cpu)
{
	return per_cpu(tick_cpu_sched, cpu).idle_calls;
}

void tick_irq_enter(void)
{
	tick_check_oneshot_broadcast_this_cpu();
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	bool idle_active = ts_flag(ts, TS_FLAG_IDLE_ACTIVE);
	bool tick_stopped = ts_flag(ts, TS_FLAG_STOPPED);
	if (!idle_active && !tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped) {
		ts->idle_waketime = now;
		unsigned long flags = local_irq_save();
		/* Handlers of this interrupt see current jiffies. */
		tick_do_update_jiffies64(now);
		local_irq_restore(flags);
	}
}

void tick_nohz_irq_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	if (ts_flag(ts, TS_FLAG_INIDLE))
		tick_nohz_start_idle(ts);
}

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, !nr_iowait_cpu(cpu), last_update_time);
}

u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(cpu) > 0, last_update_time);
}
