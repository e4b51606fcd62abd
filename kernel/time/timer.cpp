/* The timer wheel.  Each CPU has a standard and a deferrable base; a base
 * is 9 levels of 64 buckets, level n with a granularity of 8^n jiffies.  A
 * timer goes into the bucket its expiry rounds up to at the first level
 * whose range holds its delta, so it never fires early and at most one
 * granularity late.  Expiry touches one level-0 bucket per jiffy and level n
 * only every 8^n jiffies. */
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/spinlock.h>
#include <vemar/bitops.h>
#include <vemar/find.h>
#include <vemar/bug.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/irq_work.h>
#include <vemar/init.h>
#include <asm/processor.h>
#include "tick-internal.h"

/* The scheduler's share of every tick (a weak reference: the tests of the
 * timer code link without the scheduler). */
extern "C" void scheduler_tick(void) __weak;
extern "C" void rcu_sched_clock_irq(int user) __weak;
extern "C" void account_process_tick(struct task_struct *p, int user_tick) __weak;
extern "C" void run_posix_cpu_timers(void) __weak;

namespace {

constexpr unsigned int LVL_CLK_SHIFT = 3;
constexpr unsigned long LVL_CLK_DIV = 1UL << LVL_CLK_SHIFT;
constexpr unsigned long LVL_CLK_MASK = LVL_CLK_DIV - 1;
constexpr unsigned int LVL_BITS = 6;
constexpr unsigned int LVL_SIZE = 1U << LVL_BITS;
constexpr unsigned long LVL_MASK = LVL_SIZE - 1;
constexpr unsigned int LVL_DEPTH = 9;
constexpr unsigned int WHEEL_SIZE = LVL_SIZE * LVL_DEPTH;

constexpr unsigned int lvl_shift(unsigned int n) { return n * LVL_CLK_SHIFT; }
constexpr unsigned long lvl_gran(unsigned int n) { return 1UL << lvl_shift(n); }
constexpr unsigned int lvl_offs(unsigned int n) { return n * LVL_SIZE; }
/* The first delta that no longer fits level n - 1. */
constexpr unsigned long lvl_start(unsigned int n) { return (LVL_SIZE - 1UL) << ((n - 1) * LVL_CLK_SHIFT); }

constexpr unsigned long WHEEL_TIMEOUT_CUTOFF = lvl_start(LVL_DEPTH);
constexpr unsigned long WHEEL_TIMEOUT_MAX = WHEEL_TIMEOUT_CUTOFF - lvl_gran(LVL_DEPTH - 1);
constexpr unsigned long NEXT_TIMER_MAX_DELTA = (1UL << 30) - 1;
static_assert(WHEEL_TIMEOUT_CUTOFF == 0x3f000000 && WHEEL_TIMEOUT_MAX == 0x3e000000);
static_assert(lvl_start(1) == 63 && lvl_start(2) == 504 && lvl_start(8) == 132120576);
static_assert(WHEEL_SIZE == 576 && (WHEEL_SIZE - 1) <= (TIMER_ARRAYMASK >> TIMER_ARRAYSHIFT));

constexpr unsigned int MOD_TIMER_PENDING_ONLY = 0x01;
constexpr unsigned int MOD_TIMER_REDUCE = 0x02;
constexpr unsigned int MOD_TIMER_NOTPENDING = 0x04;

enum { BASE_STD, BASE_DEF, NR_BASES };

struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer;
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	unsigned long pending_map[WHEEL_SIZE / 64];
	struct hlist_head vectors[WHEEL_SIZE];
} __aligned(64);

DEFINE_PER_CPU(struct timer_base, timer_bases[NR_BASES]);

/* Set once tickless operation exists: enqueueing must then wake an idle
 * CPU whose tick is stopped. */
bool timers_nohz_active;

inline unsigned int timer_get_idx(const struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

inline void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

inline unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	/* Round up: the bucket's expiry is at or after the timer's. */
	expires = (expires >> lvl_shift(lvl)) + 1;
	*bucket_expiry = expires << lvl_shift(lvl);
	return lvl_offs(lvl) + (unsigned int)(expires & LVL_MASK);
}

inline struct timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	struct timer_base *base = per_cpu_ptr(&timer_bases[BASE_STD], cpu);
	if (tflags & TIMER_DEFERRABLE)
		base = per_cpu_ptr(&timer_bases[BASE_DEF], cpu);
	return base;
}

inline struct timer_base *get_timer_this_cpu_base(u32 tflags)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	if (tflags & TIMER_DEFERRABLE)
		base = this_cpu_ptr(&timer_bases[BASE_DEF]);
	return base;
}

inline struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

/* Without timer migration every timer stays on the CPU that arms it. */
inline struct timer_base *get_target_base(struct timer_base *base, unsigned int tflags)
{
	return get_timer_this_cpu_base(tflags);
}

void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = READ_ONCE(jiffies);
	if ((long)(jnow - base->clk) < 1)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);
		if (!(tf & TIMER_MIGRATING)) {
			struct timer_base *base = get_timer_base(tf);
			raw_spin_lock_irqsave(&base->lock, *flags);
			if (timer->flags == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

void trigger_dyntick_cpu(struct timer_base *base, struct timer_list *timer)
{
	if (!timers_nohz_active)
		return;
	/* Deferrable timers wake only CPUs in full tickless mode, which is not
	 * built; the others wake an idle CPU.  The only CPU so far is the one
	 * arming the timer, and its idle loop re-evaluates the tick after every
	 * interrupt. */
	if (timer->flags & TIMER_DEFERRABLE)
		return;
	if (base->is_idle && base->cpu != smp_processor_id())
		WARN_ON_ONCE(1);
}

void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
		   unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);
	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
		trigger_dyntick_cpu(base, timer);
	}
}

} // namespace

/* Exposed for the host tests of the wheel geometry. */
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	for (unsigned int lvl = 0; lvl < LVL_DEPTH - 1; lvl++)
		if (delta < lvl_start(lvl + 1))
			return calc_index(expires, lvl, bucket_expiry);
	if ((long)delta < 0) {
		*bucket_expiry = clk;
		return (unsigned int)(clk & LVL_MASK);
	}
	/* Beyond the wheel's range: fire at its end, about 40 days out. */
	if (delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
}

namespace {

void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;
	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = TIMER_POISON_NEXT;
}

int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);
	if (!timer_pending(timer))
		return 0;
	if (hlist_is_singular_node(&timer->entry, base->vectors + idx)) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	struct timer_base *base, *new_base;
	unsigned int idx = ~0U;
	int ret = 0;

	BUG_ON(!timer->function);

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		long diff = (long)(timer->expires - expires);
		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) && time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}
		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);
		/* Same bucket: only the expiry changes, no re-link. */
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE) || time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = get_target_base(base, timer->flags);
	if (base != new_base && base->running_timer != timer) {
		/* Readers spin while the timer moves between the two locks. */
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
		forward_timer_base(base);
	}

	timer->expires = expires;
	if (idx != ~0U && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *))
{
	unsigned long count = preempt_count();
	fn(timer);
	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, (unsigned int)count,
			  (unsigned int)preempt_count());
		preempt_count_set(count);
	}
}

void expire_timers(struct timer_base *base, struct hlist_head *head)
{
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
		base->running_timer = timer;
		detach_timer(timer, true);
		void (*fn)(struct timer_list *) = timer->function;
		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;
	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (unsigned int)(clk & LVL_MASK) + i * LVL_SIZE;
		if (__test_and_clear_bit(idx, base->pending_map)) {
			hlist_move_list(base->vectors + idx, heads++);
			levels++;
		}
		/* A level's clock moves only when the lower level wrapped. */
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int start = offset + clk, end = offset + LVL_SIZE;
	unsigned long pos = find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);
	pos = find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

unsigned long __next_timer_interrupt(struct timer_base *base)
{
	unsigned long clk = base->clk, next = base->clk + NEXT_TIMER_MAX_DELTA;
	unsigned int offset = 0;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;
		if (pos >= 0) {
			unsigned long tmp = (clk + (unsigned long)pos) << lvl_shift(lvl);
			if (time_before(tmp, next))
				next = tmp;
			/* Nothing on a higher level can expire before this. */
			if ((unsigned long)pos <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		clk = (clk >> LVL_CLK_SHIFT) + (lvl_clk ? 1 : 0);
	}
	base->next_expiry_recalc = false;
	base->timers_pending = next != base->clk + NEXT_TIMER_MAX_DELTA;
	return next;
}

void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];

	if (time_before(jiffies, base->next_expiry))
		return;
	raw_spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		int levels = collect_expired_timers(base, heads);
		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		/* One ahead of jiffies while timers run: a callback re-arming for
		 * the current jiffy lands in the next pass, not this one. */
		base->clk++;
		base->next_expiry = __next_timer_interrupt(base);
		while (levels--)
			expire_timers(base, heads + levels);
	}
	raw_spin_unlock_irq(&base->lock);
}

void run_timer_softirq(struct softirq_action *h)
{
	__run_timers(this_cpu_ptr(&timer_bases[BASE_STD]));
	__run_timers(this_cpu_ptr(&timer_bases[BASE_DEF]));
}

void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	if (time_before(jiffies, base->next_expiry)) {
		base++;
		if (time_before(jiffies, base->next_expiry))
			return;
	}
	raise_softirq(TIMER_SOFTIRQ);
}

u64 cmp_next_hrtimer_event(u64 basem, u64 expires)
{
	u64 nextevt = (u64)hrtimer_get_next_event();
	if (expires <= nextevt)
		return expires;
	if (nextevt <= basem)
		return basem;
	return (nextevt + TICK_NSEC - 1) / TICK_NSEC * TICK_NSEC;
}

unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	/* A per-CPU skew, so that CPUs do not all fire in the same jiffy. */
	j += (unsigned long)cpu * 3;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= (unsigned long)cpu * 3;
	return time_before(jiffies, j) ? j : original;
}

} // namespace

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags | raw_smp_processor_id();
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	BUG_ON(timer_pending(timer) || !timer->function);
	new_base = get_timer_cpu_base(timer->flags, (unsigned int)cpu);
	base = lock_timer_base(timer, &flags);
	if (base != new_base) {
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

int del_timer(struct timer_list *timer)
{
	int ret = 0;
	if (timer_pending(timer)) {
		unsigned long flags;
		struct timer_base *base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		raw_spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

int try_to_del_timer_sync(struct timer_list *timer)
{
	unsigned long flags;
	int ret = -1;
	struct timer_base *base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int del_timer_sync(struct timer_list *timer)
{
	int ret;
	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	do {
		ret = try_to_del_timer_sync(timer);
		if (ret < 0)
			cpu_relax();
	} while (ret < 0);
	return ret;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, (int)raw_smp_processor_id());
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, (int)raw_smp_processor_id());
}

u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	u64 expires = (u64)KTIME_MAX;

	if (!cpu_online(smp_processor_id()))
		return expires;

	raw_spin_lock(&base->lock);
	if (base->next_expiry_recalc)
		base->next_expiry = __next_timer_interrupt(base);
	unsigned long nextevt = base->next_expiry;
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}
	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
		/* Idle for more than a jiffy: enqueueing must now wake the CPU. */
		if (expires - basem > (u64)TICK_NSEC)
			base->is_idle = true;
	}
	raw_spin_unlock(&base->lock);
	return cmp_next_hrtimer_event(basem, expires);
}

void timer_clear_idle(void)
{
	this_cpu_ptr(&timer_bases[BASE_STD])->is_idle = false;
}

/* Interim: the switch needs the system workqueue and the migration sysctl;
 * with neither, it only records that tickless operation exists. */
void timers_update_nohz(void)
{
	timers_nohz_active = true;
}

void update_process_times(int user_tick)
{
	/* The tick's time goes to the task it interrupted. */
	if (account_process_tick)
		account_process_tick(current, user_tick);
	hrtimer_run_queues();
	run_local_timers();
	if (in_hardirq())
		irq_work_tick();
	if (rcu_sched_clock_irq)
		rcu_sched_clock_irq(user_tick);
	if (scheduler_tick)
		scheduler_tick();
	/* The running task's CPU timers and CPU-time limits. */
	if (run_posix_cpu_timers)
		run_posix_cpu_timers();
}

int timers_prepare_cpu(unsigned int cpu)
{
	for (unsigned int b = 0; b < NR_BASES; b++) {
		struct timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);
		base->clk = jiffies;
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		base->next_expiry_recalc = false;
		base->timers_pending = false;
		base->is_idle = false;
	}
	return 0;
}

void __init init_timers(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (unsigned int b = 0; b < NR_BASES; b++) {
			struct timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);
			base->cpu = cpu;
			raw_spin_lock_init(&base->lock);
			base->running_timer = nullptr;
			for (auto &v : base->vectors)
				v.first = nullptr;
			for (auto &w : base->pending_map)
				w = 0;
		}
		timers_prepare_cpu(cpu);
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}
