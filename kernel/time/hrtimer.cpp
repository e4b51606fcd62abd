/* High-resolution timers.  Per CPU, eight clock bases (monotonic, real,
 * boot, TAI; hard and soft) each hold a time-ordered queue; the earliest
 * expiry over them, in monotonic time, programs the tick device once the
 * CPU runs in high-resolution mode.  Before that, the periodic tick runs
 * expired timers with jiffy resolution.  Timers are ordered by their hard
 * expiry and run once their soft expiry has passed. */
#include <vemar/hrtimer.h>
#include <vemar/timekeeping.h>
#include <vemar/tick.h>
#include <vemar/percpu.h>
#include <vemar/bug.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <asm/processor.h>
#include "tick-internal.h"

unsigned int hrtimer_resolution = (unsigned int)TICK_NSEC;

namespace {

constexpr unsigned int HRTIMER_ACTIVE_HARD = 0x0f;
constexpr unsigned int HRTIMER_ACTIVE_SOFT = 0xf0;
constexpr unsigned int HRTIMER_ACTIVE_ALL = 0xff;

bool hrtimer_hres_enabled = true;

struct clock_base_desc {
	int clockid;
	ktime_t (*get_time)(void);
};

constexpr clock_base_desc base_desc[HRTIMER_MAX_CLOCK_BASES] = {
	{ CLOCK_MONOTONIC, ktime_get }, { CLOCK_REALTIME, ktime_get_real },
	{ CLOCK_BOOTTIME, ktime_get_boottime }, { CLOCK_TAI, ktime_get_clocktai },
	{ CLOCK_MONOTONIC, ktime_get }, { CLOCK_REALTIME, ktime_get_real },
	{ CLOCK_BOOTTIME, ktime_get_boottime }, { CLOCK_TAI, ktime_get_clocktai },
};

/* Clock id to base index; -1 marks ids without a base. */
constexpr int hrtimer_clock_to_base_table[16] = {
	HRTIMER_BASE_REALTIME, HRTIMER_BASE_MONOTONIC, -1, -1, -1, -1, -1, HRTIMER_BASE_BOOTTIME,
	-1, -1, -1, HRTIMER_BASE_TAI, -1, -1, -1, -1,
};

DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

inline bool __hrtimer_hres_active(const struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

int hrtimer_clockid_to_base(int clock_id)
{
	if (clock_id >= 0 && clock_id < 16 && hrtimer_clock_to_base_table[clock_id] >= 0)
		return hrtimer_clock_to_base_table[clock_id];
	WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
	return HRTIMER_BASE_MONOTONIC;
}

/* Timers never move between CPUs yet, so a timer's base is stable while
 * its CPU base's lock is held. */
struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);
		raw_spin_lock_irqsave(&base->cpu_base->lock, *flags);
		if (base == timer->base)
			return base;
		raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		cpu_relax();
	}
}

inline void unlock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	raw_spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

inline void seq_barrier(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

template <typename Fn>
inline void for_each_active_base(struct hrtimer_cpu_base *cpu_base, unsigned int active, Fn fn)
{
	while (active) {
		unsigned int idx = (unsigned int)__builtin_ctz(active);
		active &= ~(1U << idx);
		fn(&cpu_base->clock_base[idx]);
	}
}

ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude,
				  unsigned int active, ktime_t expires_next)
{
	for_each_active_base(cpu_base, active, [&](struct hrtimer_clock_base *base) {
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer = container_of(next, struct hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				return;
			timer = container_of(next, struct hrtimer, node);
		}
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
		if (expires < expires_next) {
			expires_next = expires;
			if (exclude)
				return;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	});
	/* A clock set backwards can leave an expiry before the monotonic
	 * zero point. */
	return expires_next < 0 ? 0 : expires_next;
}

ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base, unsigned int active_mask)
{
	struct hrtimer *next_timer = nullptr;
	ktime_t expires_next = KTIME_MAX;

	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		cpu_base->softirq_next_timer = nullptr;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
		next_timer = cpu_base->softirq_next_timer;
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = next_timer;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, expires_next);
	}
	return expires_next;
}

ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t expires_next, soft = KTIME_MAX;
	if (!cpu_base->softirq_activated) {
		soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
		cpu_base->softirq_expires_next = soft;
	}
	expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
	if (expires_next > soft) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);
	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, struct hrtimer *next_timer, ktime_t expires_next)
{
	cpu_base->expires_next = expires_next;
	/* After a hang the device keeps the delay it was given. */
	if (!__hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, int skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, cpu_base->next_timer, expires_next);
}

void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(expires < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;
		if (timer_cpu_base->softirq_activated)
			return;
		if (expires >= timer_cpu_base->softirq_expires_next)
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (expires >= timer_cpu_base->expires_next || !reprogram)
			return;
	}
	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	/* The interrupt handler reprograms on its way out. */
	if (cpu_base->in_hrtirq)
		return;
	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, timer, expires);
}

bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base)
{
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, int reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;
	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, 1);
}

int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return 0;
	bool reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases) && !keep_local;
	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	__remove_hrtimer(timer, base, state, reprogram);
	return 1;
}

bool __hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode,
			      struct hrtimer_clock_base *base)
{
	/* The CPU's own next timer: re-evaluate once instead of reprogramming
	 * for the removal and again for the insertion. */
	bool force_local = base->cpu_base == this_cpu_ptr(&hrtimer_bases) && base->cpu_base->next_timer == timer;

	remove_hrtimer(timer, base, true, force_local);
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	bool first = enqueue_hrtimer(timer, base);
	if (!force_local)
		return first;
	hrtimer_force_reprogram(base->cpu_base, 1);
	return false;
}

void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base, struct hrtimer *timer,
		   unsigned long *flags)
{
	base->running = timer;
	seq_barrier(&base->seq);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, 0);
	enum hrtimer_restart (*fn)(struct hrtimer *) = timer->function;

	raw_spin_unlock_irqrestore(&cpu_base->lock, *flags);
	enum hrtimer_restart restart = fn(timer);
	raw_spin_lock_irqsave(&cpu_base->lock, *flags);

	/* A callback that re-armed itself is queued already. */
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base);
	seq_barrier(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long *flags,
			  unsigned int active_mask)
{
	for_each_active_base(cpu_base, cpu_base->active_bases & active_mask, [&](struct hrtimer_clock_base *base) {
		ktime_t basenow = ktime_add(now, base->offset);
		struct timerqueue_node *node;
		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);
			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, flags);
		}
	});
}

void hrtimer_update_softirq_timer(struct hrtimer_cpu_base *cpu_base, bool reprogram)
{
	ktime_t expires = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
	if (expires == KTIME_MAX)
		return;
	hrtimer_reprogram(cpu_base->softirq_next_timer, reprogram);
}

void hrtimer_run_softirq(struct softirq_action *h)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, &flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	hrtimer_update_softirq_timer(cpu_base, true);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void raise_soft_if_due(struct hrtimer_cpu_base *cpu_base, ktime_t now)
{
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
}

void retrigger_next_event(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);
	if (!__hrtimer_hres_active(base) && !tick_nohz_active)
		return;
	raw_spin_lock(&base->lock);
	hrtimer_update_base(base);
	if (__hrtimer_hres_active(base))
		hrtimer_force_reprogram(base, 0);
	else
		hrtimer_update_next_event(base);
	raw_spin_unlock(&base->lock);
}

void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);
	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;
	tick_setup_sched_timer();
	retrigger_next_event();
}

int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}

} // namespace

__setup("highres=", setup_hrtimer_hres);

void hrtimer_init(struct hrtimer *timer, int clock_id, enum hrtimer_mode mode)
{
	struct hrtimer_cpu_base *cpu_base = raw_cpu_ptr(&hrtimer_bases);
	bool softtimer = mode & HRTIMER_MODE_SOFT;
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;

	memset(timer, 0, sizeof(*timer));
	/* A relative expiry does not follow wall-clock changes. */
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += hrtimer_clockid_to_base(clock_id);
	timer->is_soft = softtimer;
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->base = &cpu_base->clock_base[base];
	timerqueue_init(&timer->node);
}

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode)
{
	unsigned long flags;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);
	struct hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (__hrtimer_start_range_ns(timer, tim, delta_ns, mode, base))
		hrtimer_reprogram(timer, true);
	unlock_hrtimer_base(timer, &flags);
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));
	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = (ktime_t)hrtimer_resolution;
	if (delta >= interval) {
		orun = (u64)(delta / interval);
		hrtimer_add_expires_ns(timer, (u64)interval * orun);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	hrtimer_add_expires_ns(timer, (u64)interval);
	return orun;
}

bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;
	do {
		base = READ_ONCE(timer->base);
		seq = READ_ONCE(base->seq.sequence);
		smp_rmb();
		if (timer->state != HRTIMER_STATE_INACTIVE || base->running == timer)
			return true;
		smp_rmb();
	} while (READ_ONCE(base->seq.sequence) != seq || base != READ_ONCE(timer->base));
	return false;
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	unsigned long flags;
	int ret = -1;
	if (!hrtimer_active(timer))
		return 0;
	struct hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (base->running != timer)
		ret = remove_hrtimer(timer, base, false, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;
	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			cpu_relax();
	} while (ret < 0);
	return ret;
}

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	unsigned long flags;
	lock_hrtimer_base(timer, &flags);
	ktime_t rem = ktime_sub(hrtimer_get_expires(timer), timer->base->get_time());
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

ktime_t hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires = KTIME_MAX;
	unsigned long flags;
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	if (!__hrtimer_hres_active(cpu_base))
		expires = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

ktime_t hrtimer_next_event_without(const struct hrtimer *exclude)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires = KTIME_MAX;
	unsigned long flags;
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	if (__hrtimer_hres_active(cpu_base)) {
		if (!cpu_base->softirq_activated)
			expires = __hrtimer_next_event_base(cpu_base, exclude,
							    cpu_base->active_bases & HRTIMER_ACTIVE_SOFT, KTIME_MAX);
		expires = __hrtimer_next_event_base(cpu_base, exclude, cpu_base->active_bases & HRTIMER_ACTIVE_HARD,
						    expires);
	}
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
	for (;;) {
		cpu_base->in_hrtirq = 1;
		cpu_base->expires_next = KTIME_MAX;
		raise_soft_if_due(cpu_base, now);
		__hrtimer_run_queues(cpu_base, now, &flags, HRTIMER_ACTIVE_HARD);
		expires_next = hrtimer_update_next_event(cpu_base);
		cpu_base->expires_next = expires_next;
		cpu_base->in_hrtirq = 0;
		raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

		if (!tick_program_event(expires_next, 0)) {
			cpu_base->hang_detected = 0;
			return;
		}
		/* The next event is already in the past: run again. */
		raw_spin_lock_irqsave(&cpu_base->lock, flags);
		now = hrtimer_update_base(cpu_base);
		cpu_base->nr_retries++;
		if (++retries >= 3)
			break;
	}

	/* Three passes did not catch up: give the system the time spent (at
	 * most 100 ms) to make progress before the next interrupt. */
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	delta = ktime_sub(now, entry_time);
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	expires_next = ktime_add(now, delta > 100 * NSEC_PER_MSEC ? 100 * NSEC_PER_MSEC : delta);
	tick_program_event(expires_next, 1);
	static bool once;
	if (!once) {
		once = true;
		pr_warn("hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
	}
}

void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;

	if (__hrtimer_hres_active(cpu_base))
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	raise_soft_if_due(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, &flags, HRTIMER_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

extern "C" void timerfd_clock_was_set(void) __weak;

/* One CPU runs so far: re-evaluating it is re-evaluating all. */
void clock_was_set(unsigned int bases)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	if (__hrtimer_hres_active(cpu_base) || tick_nohz_active) {
		/* The base lock is also the timer interrupt's: take it with
		 * interrupts off (a set from process context deadlocked when
		 * the tick came in between). */
		unsigned long flags = local_irq_save();
		retrigger_next_event();
		local_irq_restore(flags);
	}
	/* Timer descriptors armed to learn of a set real-time clock (a weak
	 * reference: the image always has them, the timer core's host tests
	 * stay without the file layer). */
	if (timerfd_clock_was_set)
		timerfd_clock_was_set();
}

/* Interim: without the system workqueue the re-evaluation runs at once;
 * its callers hold no time lock. */
void clock_was_set_delayed(void)
{
	clock_was_set(CLOCK_SET_WALL);
}

void hrtimers_resume_local(void)
{
	retrigger_next_event();
}

int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];
		clock_b->cpu_base = cpu_base;
		clock_b->index = (unsigned int)i;
		clock_b->clockid = base_desc[i].clockid;
		clock_b->get_time = base_desc[i].get_time;
		clock_b->offset = 0;
		clock_b->running = nullptr;
		seqcount_init(&clock_b->seq);
		timerqueue_init_head(&clock_b->active);
	}
	raw_spin_lock_init(&cpu_base->lock);
	cpu_base->cpu = cpu;
	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->in_hrtirq = 0;
	cpu_base->hang_detected = 0;
	cpu_base->softirq_activated = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	return 0;
}

void __init hrtimers_init(void)
{
	hrtimers_prepare_cpu(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}
