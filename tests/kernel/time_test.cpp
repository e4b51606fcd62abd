/* The time code on the machine: the tick at 300 Hz of guest time, timer
 * wheel and high-resolution timer expiry, an idle CPU stopping and resuming
 * its tick, and the log's clock following the counter.  The waits sleep in
 * WFI with interrupts on, as the idle task will. */
#include <vemar/ktest.h>
#include <vemar/jiffies.h>
#include <vemar/ktime.h>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/tick.h>
#include <vemar/sched.h>
#include <vemar/timekeeping.h>
#include <asm/arch_timer.h>
#include <asm/irqflags.h>

namespace {

/* Sleeps until done() or max_ns of guest time; false on the time-out. */
template <typename Done>
bool wait_for(Done done, s64 max_ns)
{
	ktime_t end = ktime_get() + max_ns;
	while (!done()) {
		if (ktime_get() > end)
			return false;
		/* The cases run on the idle task: like the idle loop, it lets
		 * whatever became runnable (the softirq thread, for one) run. */
		if (need_resched())
			schedule();
		else
			__asm__ volatile("wfi" ::: "memory");
	}
	return true;
}

/* A wheel timer on a case's stack is gone when the case returns, even
 * after a failed wait. */
struct timer_guard {
	struct timer_list *t;
	~timer_guard() { del_timer_sync(t); }
};

/* The scenario runs under -icount shift=0: guest time is exact. */
bool exact(void)
{
	return ktest_cmdline_has("time.exact");
}

/* How late an interrupt may run: tight with exact guest time, loose when
 * the host's load stretches it. */
s64 latency_bound(void)
{
	return exact() ? 100 * NSEC_PER_USEC : 100 * NSEC_PER_MSEC;
}

unsigned long wait_jiffy_edge(void)
{
	unsigned long j = jiffies;
	wait_for([&] { return jiffies != j; }, 100 * NSEC_PER_MSEC);
	return jiffies;
}

} // namespace

KTEST(time, tick_runs_at_300hz_of_guest_time)
{
	KT_ASSERT(!irqs_disabled());
	/* From one jiffy edge to the first wake-up (a tick: the only interrupt)
	 * at least a second later, less half a tick. */
	unsigned long j0 = wait_jiffy_edge();
	ktime_t t0 = ktime_get();
	KT_ASSERT(wait_for([&] { return ktime_get() >= t0 + NSEC_PER_SEC - TICK_NSEC / 2; }, 2 * NSEC_PER_SEC));
	unsigned long j1 = jiffies;
	ktime_t t1 = ktime_get();
	ktest_printf("ktest: time: %lu jiffies in %lld ns of guest time\n", j1 - j0, (long long)(t1 - t0));
	/* With one guest instruction per nanosecond the count is exact;
	 * without, the host's load can delay an interrupt by a tick. */
	if (exact()) {
		KT_EXPECT_EQ(j1 - j0, 300);
		KT_EXPECT(t1 - t0 >= NSEC_PER_SEC - TICK_NSEC && t1 - t0 <= NSEC_PER_SEC + TICK_NSEC);
	} else {
		/* Late wake-ups stretch the window, but jiffies follow it: never
		 * ahead of the guest time read after them, and a tick interrupt
		 * the host delivered late leaves them behind only until it
		 * comes (ten ticks' grace, far less than a wrong rate would
		 * need to catch up). */
		long expected = (long)((t1 - t0 + TICK_NSEC / 2) / TICK_NSEC);
		KT_EXPECT((long)(j1 - j0) <= expected + 1);
		KT_EXPECT(wait_for([&] { return (long)(jiffies - j0) >= expected - 1; }, 10 * TICK_NSEC));
	}
}

KTEST(time, runs_in_high_resolution_mode)
{
	KT_EXPECT(tick_oneshot_mode_active());
	KT_EXPECT_EQ(hrtimer_resolution, 1);
	KT_EXPECT(timekeeping_valid_for_hres());
	KT_EXPECT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_HIGHRES);
}

namespace {

struct wheel_probe {
	struct timer_list t;
	volatile unsigned long fired_jiffies;
	volatile ktime_t fired_at;
};

void wheel_probe_fn(struct timer_list *t)
{
	wheel_probe *p = container_of(t, wheel_probe, t);
	p->fired_at = ktime_get();
	p->fired_jiffies = jiffies;
}

} // namespace

KTEST(time, wheel_timer_fires_within_one_tick)
{
	wheel_probe p = {};
	timer_setup(&p.t, wheel_probe_fn, 0);
	timer_guard guard{&p.t};
	unsigned long j0 = wait_jiffy_edge();
	ktime_t t0 = ktime_get();
	mod_timer(&p.t, j0 + 30);
	KT_ASSERT(wait_for([&] { return p.fired_at != 0; }, NSEC_PER_SEC));
	/* Level 0 rounds up by one jiffy: it fires at j0 + 31, never early. */
	if (exact())
		KT_EXPECT_EQ(p.fired_jiffies, j0 + 31);
	else
		KT_EXPECT(p.fired_jiffies >= j0 + 31);
	s64 dt = p.fired_at - t0;
	ktest_printf("ktest: time: wheel timer of 30 jiffies fired after %lld ns\n", (long long)dt);
	/* In guest time only when it is exact: a host under load delays the
	 * tick that moved jiffies to j0, and t0 with it. */
	if (exact())
		KT_EXPECT(dt >= 30 * TICK_NSEC && dt <= 31 * TICK_NSEC + latency_bound());
	KT_EXPECT(!timer_pending(&p.t));
}

namespace {

struct hr_probe {
	struct hrtimer t;
	volatile ktime_t fired_at;
	volatile int order;
};

volatile int hr_sequence;

enum hrtimer_restart hr_probe_fn(struct hrtimer *t)
{
	hr_probe *p = container_of(t, hr_probe, t);
	p->fired_at = ktime_get();
	hr_sequence = hr_sequence + 1;
	p->order = hr_sequence;
	return HRTIMER_NORESTART;
}

struct hr_periodic {
	struct hrtimer t;
	volatile int runs;
};

enum hrtimer_restart hr_periodic_fn(struct hrtimer *t)
{
	hr_periodic *p = container_of(t, hr_periodic, t);
	p->runs = p->runs + 1;
	if (p->runs >= 5)
		return HRTIMER_NORESTART;
	hrtimer_forward_now(t, 700 * NSEC_PER_USEC);
	return HRTIMER_RESTART;
}

} // namespace

KTEST(time, hrtimers_fire_within_their_slack_in_order)
{
	/* Soft expiries and slack in microseconds; each must run between its
	 * soft and hard expiry (plus the interrupt's own latency), and in the
	 * order of the hard expiries. */
	struct row {
		s64 soft_us, slack_us;
		int order;
	};
	const row rows[] = { { 5000, 1000, 3 }, { 2000, 0, 1 }, { 3000, 500, 2 } };
	hr_probe p[3];
	ktime_t t0;
	/* A host that stops the virtual CPU for longer than the latency bound
	 * makes a round late; that passes, a timer programmed wrong is late
	 * in every round. */
	for (int attempt = 0;; attempt++) {
		for (hr_probe &q : p)
			q = {};
		hr_sequence = 0;
		/* Armed with interrupts off: a host stall between two starts
		 * would otherwise let an earlier-armed timer fire before a
		 * later one with an earlier expiry exists. */
		unsigned long flags = local_irq_save();
		t0 = ktime_get();
		for (int i = 0; i < 3; i++) {
			hrtimer_init(&p[i].t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
			p[i].t.function = hr_probe_fn;
			hrtimer_start_range_ns(&p[i].t, t0 + rows[i].soft_us * NSEC_PER_USEC,
					       rows[i].slack_us * NSEC_PER_USEC, HRTIMER_MODE_ABS_HARD);
		}
		local_irq_restore(flags);
		KT_ASSERT(wait_for([&] { return hr_sequence == 3; }, NSEC_PER_SEC));
		bool in_time = true;
		for (int i = 0; i < 3; i++)
			in_time &= p[i].fired_at - (t0 + rows[i].soft_us * NSEC_PER_USEC) <=
				   rows[i].slack_us * NSEC_PER_USEC + latency_bound();
		if (in_time || attempt == 2)
			break;
	}
	for (int i = 0; i < 3; i++) {
		s64 late = p[i].fired_at - (t0 + rows[i].soft_us * NSEC_PER_USEC);
		ktest_printf("ktest: time: hrtimer %d fired %lld ns after its soft expiry (slack %lld us)\n", i,
			     (long long)late, (long long)rows[i].slack_us);
		KT_EXPECT(late >= 0);
		KT_EXPECT(late <= rows[i].slack_us * NSEC_PER_USEC + latency_bound());
		KT_EXPECT_EQ(p[i].order, rows[i].order);
		KT_EXPECT(!hrtimer_active(&p[i].t));
	}

	/* A callback that forwards itself and asks for a restart re-arms. */
	hr_periodic per = {};
	hrtimer_init(&per.t, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	per.t.function = hr_periodic_fn;
	ktime_t s = ktime_get();
	hrtimer_start(&per.t, 700 * NSEC_PER_USEC, HRTIMER_MODE_REL_HARD);
	KT_ASSERT(wait_for([&] { return per.runs == 5; }, NSEC_PER_SEC));
	KT_EXPECT(ktime_get() - s >= 5 * 700 * NSEC_PER_USEC);
	KT_EXPECT_EQ(hrtimer_cancel(&per.t), 0);
}

KTEST(time, idle_cpu_stops_and_resumes_its_tick)
{
	struct tick_sched *ts = tick_get_tick_sched(0);
	/* Callbacks waiting for a grace period keep the tick running: let
	 * those queued by start-up run first. */
	ktest_rcu_barrier();
	wheel_probe p = {};
	timer_setup(&p.t, wheel_probe_fn, 0);
	timer_guard guard{&p.t};
	unsigned long j0 = wait_jiffy_edge();
	mod_timer(&p.t, j0 + 60); /* 200 ms */
	unsigned long sleeps0 = ts->idle_sleeps;
	unsigned int wakeups = 0;
	bool stopped_seen = false;

	/* The idle loop's steps around its sleep. */
	tick_nohz_idle_enter();
	while (!p.fired_at) {
		local_irq_disable();
		tick_nohz_idle_stop_tick();
		if (tick_nohz_tick_stopped())
			stopped_seen = true;
		__asm__ volatile("wfi" ::: "memory");
		local_irq_enable();
		wakeups++;
		/* As the idle loop does: leave the idle section to run what
		 * became runnable. */
		if (need_resched()) {
			local_irq_disable();
			tick_nohz_idle_exit();
			local_irq_enable();
			schedule();
			tick_nohz_idle_enter();
		}
		if (wakeups > 1000)
			break;
	}
	local_irq_disable();
	tick_nohz_idle_exit();
	local_irq_enable();

	ktest_printf("ktest: time: 60 jiffies of idle took %u wake-ups\n", wakeups);
	KT_EXPECT(p.fired_at != 0);
	KT_EXPECT(stopped_seen);
	KT_EXPECT(ts->idle_sleeps > sleeps0);
	/* A ticking CPU would have woken 60 times. */
	KT_EXPECT(wakeups <= 5);
	KT_EXPECT(!tick_nohz_tick_stopped());
	/* Jiffies caught up on the way out and keep advancing (the rate is the
	 * tick-rate case's; a second of grace covers a host that stalls the
	 * virtual CPU). */
	KT_EXPECT(jiffies - j0 >= 61);
	unsigned long j1 = jiffies;
	KT_EXPECT(wait_for([&] { return jiffies - j1 >= 10; }, NSEC_PER_SEC));
}

namespace {

/* The counter, local_clock and ktime_get read together with interrupts
 * off.  The host may still stop the virtual CPU between two reads (the
 * counter runs on meanwhile): a trio is kept only when the counter read
 * after it is within 100 us of the one before, so that the three describe
 * one instant. */
struct clock_trio {
	u64 counter;
	u64 local;
	ktime_t kt;
	bool tight;
};

clock_trio read_clock_trio(u64 rate)
{
	clock_trio t = {};
	for (int attempt = 0; attempt < 100 && !t.tight; attempt++) {
		unsigned long flags = local_irq_save();
		u64 before = arch_timer_read_counter();
		t.local = local_clock();
		t.kt = ktime_get();
		u64 after = arch_timer_read_counter();
		local_irq_restore(flags);
		t.counter = before;
		t.tight = (after - before) * 1000000000ULL / rate < 100 * NSEC_PER_USEC;
	}
	return t;
}

} // namespace

KTEST(time, log_clock_follows_the_counter)
{
	u64 rate = arch_timer_get_cntfrq();
	clock_trio t0 = read_clock_trio(rate);
	KT_ASSERT(t0.tight);
	KT_ASSERT(wait_for([&] { return ktime_get() - t0.kt >= 50 * NSEC_PER_MSEC; }, NSEC_PER_SEC));
	clock_trio t1 = read_clock_trio(rate);
	KT_ASSERT(t1.tight);
	u64 counter_ns = (t1.counter - t0.counter) * 1000000000ULL / rate;
	s64 diff = (s64)(t1.local - t0.local) - (s64)counter_ns;
	KT_EXPECT(diff > -(s64)NSEC_PER_MSEC && diff < (s64)NSEC_PER_MSEC);
	s64 kdiff = (s64)(t1.local - t0.local) - (t1.kt - t0.kt);
	KT_EXPECT(kdiff > -(s64)NSEC_PER_MSEC && kdiff < (s64)NSEC_PER_MSEC);
	KT_EXPECT(t1.local - t0.local >= 50 * NSEC_PER_MSEC - NSEC_PER_MSEC);
}
