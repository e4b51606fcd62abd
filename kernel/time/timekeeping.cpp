/* Timekeeping: the monotonic, raw, wall (real), boot and TAI clocks made
 * from readings of the current clock source.  Each tick accumulates whole
 * tick intervals of counter cycles into the shifted-nanosecond sums (in
 * doubling chunks after a long tickless gap); readers add the cycles since
 * the last accumulation.  Writers hold timekeeper_lock and compute on a
 * shadow copy, so readers retry only across the final copy into tk_core. */
#include <vemar/timekeeping.h>
#include <vemar/clocksource.h>
#include <vemar/jiffies.h>
#include <vemar/tick.h>
#include <vemar/hrtimer.h>
#include <vemar/sched_clock.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/bitops.h>
#include <vemar/math64.h>
#include <vemar/vdso_datapage.h>
#include <vemar/posix-timers.h>

/* The scheduler's load average, sampled with every jiffies update (a weak
 * reference: the tests of the timekeeping code link without the scheduler). */
extern "C" void calc_global_load(void) __weak;
/* The vDSO's data page, where the image maps one (the host tests of the
 * timekeeping code link without it). */
extern "C" struct vdso_data *vdso_data __weak;

namespace {

/* One clock's read base: reading = base + ((shifted_nsec + cycles x mult) >> shift). */
struct tk_clock_base {
	struct clocksource *clock;
	u64 mask;
	u64 last_cycles;
	u32 mult;
	u32 shift;
	u64 shifted_nsec;
	ktime_t base;
	u64 base_real;
};

struct timekeeper {
	struct tk_clock_base mono;
	struct tk_clock_base raw;
	s64 wall_sec;
	s64 mono_sec;
	struct timespec64 wall_to_mono;
	ktime_t real_offset;
	ktime_t boot_offset;
	ktime_t tai_offset;
	s32 tai_seconds;
	u32 clock_set_seq;
	u8 clock_change_seq;
	ktime_t next_leap;
	u64 raw_sec;
	struct timespec64 mono_to_boot;
	u64 cycle_interval;
	u64 ns_interval;
	s64 ns_remainder;
	u64 raw_ns_interval;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_mult_bump;
	u32 skip_next_second;
};

/* Until timekeeping_init every reader sees time 0 through this clock. */
u64 dummy_clock_read(struct clocksource *cs)
{
	return 0;
}

struct clocksource dummy_clock = {
	.read = dummy_clock_read,
	.mask = ~0ULL,
	.name = "dummy",
};

constexpr struct tk_clock_base dummy_base = { .clock = &dummy_clock, .mask = ~0ULL };

struct tk_core_t {
	seqcount_t seq;
	struct timekeeper timekeeper;
};

constinit tk_core_t tk_core = { .seq = SEQCNT_ZERO(tk_core.seq),
				.timekeeper = { .mono = dummy_base, .raw = dummy_base, .next_leap = KTIME_MAX } };
constinit struct timekeeper shadow_timekeeper = { .mono = dummy_base, .raw = dummy_base, .next_leap = KTIME_MAX };
DEFINE_RAW_SPINLOCK(timekeeper_lock);

struct tk_fast {
	seqcount_latch_t seq;
	struct tk_clock_base base[2];
};
constinit tk_fast tk_fast_mono = { .seq = {}, .base = { dummy_base, dummy_base } };
constinit tk_fast tk_fast_raw = { .seq = {}, .base = { dummy_base, dummy_base } };

int timekeeping_suspended;

/* NTP is not built: the tick length stays the nominal one (in NTP's
 * scale, 32 fractional bits) and no leap second is ever due. */
constexpr u64 NTP_SCALE_SHIFT = 32;
inline u64 ntp_tick_length(void)
{
	return (u64)TICK_NSEC << NTP_SCALE_SHIFT;
}
inline int second_overflow(time64_t secs)
{
	return 0;
}

inline u64 tk_clock_read(const struct tk_clock_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);
	return clock->read(clock);
}

inline u64 timekeeping_cycles_to_ns(const struct tk_clock_base *tkr, u64 cycles)
{
	u64 delta = (cycles - tkr->last_cycles) & tkr->mask;
	return (tkr->shifted_nsec + delta * tkr->mult) >> tkr->shift;
}

inline u64 timekeeping_get_ns(const struct tk_clock_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;
	set_normalized_timespec64(&tmp, -tk->wall_to_mono.tv_sec, -tk->wall_to_mono.tv_nsec);
	WARN_ON_ONCE(tk->real_offset != timespec64_to_ktime(tmp));
	tk->wall_to_mono = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -wtm.tv_nsec);
	tk->real_offset = timespec64_to_ktime(tmp);
	tk->tai_offset = tk->real_offset + (s64)tk->tai_seconds * NSEC_PER_SEC;
}

struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	struct timespec64 ts;
	ts.tv_sec = tk->wall_sec;
	ts.tv_nsec = (long)(tk->mono.shifted_nsec >> tk->mono.shift);
	return ts;
}

void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->wall_sec = ts->tv_sec;
	tk->mono.shifted_nsec = (u64)ts->tv_nsec << tk->mono.shift;
}

void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old_clock = tk->mono.clock == &dummy_clock ? nullptr : tk->mono.clock;

	++tk->clock_change_seq;
	tk->mono.clock = clock;
	tk->mono.mask = clock->mask;
	tk->mono.last_cycles = clock->read(clock);
	tk->raw.clock = clock;
	tk->raw.mask = clock->mask;
	tk->raw.last_cycles = tk->mono.last_cycles;

	u64 ntpinterval = (u64)TICK_NSEC << clock->shift;
	u64 interval = (ntpinterval + clock->mult / 2) / clock->mult;
	if (!interval)
		interval = 1;
	tk->cycle_interval = interval;
	tk->ns_interval = interval * clock->mult;
	tk->ns_remainder = (s64)(ntpinterval - tk->ns_interval);
	tk->raw_ns_interval = interval * clock->mult;

	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;
		if (shift_change < 0) {
			tk->mono.shifted_nsec >>= -shift_change;
			tk->raw.shifted_nsec >>= -shift_change;
		} else {
			tk->mono.shifted_nsec <<= shift_change;
			tk->raw.shifted_nsec <<= shift_change;
		}
	}
	tk->mono.shift = clock->shift;
	tk->raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = NTP_SCALE_SHIFT - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->mono.mult = clock->mult;
	tk->raw.mult = clock->mult;
	tk->ntp_mult_bump = 0;
	tk->skip_next_second = 0;
}

void update_fast_timekeeper(const struct tk_clock_base *tkr, struct tk_fast *tkf)
{
	raw_write_seqcount_latch(&tkf->seq);
	tkf->base[0] = *tkr;
	raw_write_seqcount_latch(&tkf->seq);
	tkf->base[1] = *tkr;
}

void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 nsec;
	s64 seconds = tk->wall_sec + tk->wall_to_mono.tv_sec;
	tk->mono.base = seconds * NSEC_PER_SEC + tk->wall_to_mono.tv_nsec;
	nsec = (u64)tk->wall_to_mono.tv_nsec + (tk->mono.shifted_nsec >> tk->mono.shift);
	if (nsec >= (u64)NSEC_PER_SEC)
		seconds++;
	tk->mono_sec = seconds;
	tk->raw.base = (ktime_t)(tk->raw_sec * NSEC_PER_SEC);
}

/* Carries whole seconds out of a shifted-nanosecond entry. */
void vdso_carry(struct vdso_timestamp *t, u32 shift)
{
	const u64 second = (u64)NSEC_PER_SEC << shift;
	while (t->nsec >= second) {
		t->nsec -= second;
		t->sec++;
	}
}

/* Publishes the timekeeper to the vDSO's two records, with their sequence
 * counts odd while the entries change (the readers retry). */
void update_vsyscall(const struct timekeeper *tk)
{
	if (!&vdso_data || !vdso_data)
		return;
	struct vdso_data *vd = vdso_data;
	struct vdso_data *raw = vdso_data + 1;
	WRITE_ONCE(vd->seq, vd->seq + 1);
	WRITE_ONCE(raw->seq, raw->seq + 1);
	smp_wmb();
	const s32 mode = (s32)tk->mono.clock->vdso_mode;
	vd->mode = mode;
	raw->mode = mode;
	const u32 shift = tk->mono.shift;
	const u64 nsec = tk->mono.shifted_nsec >> shift;
	vd->clock_times[CLOCK_REALTIME] = { (u64)tk->wall_sec, tk->mono.shifted_nsec };
	vd->clock_times[CLOCK_REALTIME_COARSE] = { (u64)tk->wall_sec, nsec };
	struct vdso_timestamp coarse_mono = { (u64)(tk->wall_sec + tk->wall_to_mono.tv_sec),
					      nsec + (u64)tk->wall_to_mono.tv_nsec };
	vdso_carry(&coarse_mono, 0);
	vd->clock_times[CLOCK_MONOTONIC_COARSE] = coarse_mono;
	vd->resolution = hrtimer_resolution;
	if (mode != 0) {
		vd->last_cycles = tk->mono.last_cycles;
		vd->mult = tk->mono.mult;
		vd->shift = shift;
		raw->last_cycles = tk->raw.last_cycles;
		raw->mult = tk->raw.mult;
		raw->shift = tk->raw.shift;
		struct vdso_timestamp mono = { (u64)(tk->wall_sec + tk->wall_to_mono.tv_sec),
					       tk->mono.shifted_nsec + ((u64)tk->wall_to_mono.tv_nsec << shift) };
		vdso_carry(&mono, shift);
		vd->clock_times[CLOCK_MONOTONIC] = mono;
		struct vdso_timestamp boot = { mono.sec + (u64)tk->mono_to_boot.tv_sec,
					       mono.nsec + ((u64)tk->mono_to_boot.tv_nsec << shift) };
		vdso_carry(&boot, shift);
		vd->clock_times[CLOCK_BOOTTIME] = boot;
		raw->clock_times[CLOCK_MONOTONIC_RAW] = { tk->raw_sec, tk->raw.shifted_nsec };
		vd->clock_times[CLOCK_TAI] = { (u64)(tk->wall_sec + tk->tai_seconds), tk->mono.shifted_nsec };
	}
	vd->mask = VDSO_COUNTER_MASK;
	raw->mask = VDSO_COUNTER_MASK;
	smp_wmb();
	WRITE_ONCE(vd->seq, vd->seq + 1);
	WRITE_ONCE(raw->seq, raw->seq + 1);
}

void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_CLEAR_NTP)
		tk->ntp_error = 0;
	tk->next_leap = KTIME_MAX;
	tk_update_ktime_data(tk);
	update_vsyscall(tk);
	tk->mono.base_real = (u64)(tk->mono.base + tk->real_offset);
	update_fast_timekeeper(&tk->mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->raw, &tk_fast_raw);
	if (action & TK_CLOCK_WAS_SET)
		tk->clock_set_seq++;
	if (action & TK_MIRROR)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof(tk_core.timekeeper));
}

/* Seconds out of the shifted-nanosecond sums of both bases. */
void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->mono.shifted_nsec >= ((u64)NSEC_PER_SEC << tk->mono.shift)) {
		tk->mono.shifted_nsec -= (u64)NSEC_PER_SEC << tk->mono.shift;
		tk->wall_sec++;
	}
	while (tk->raw.shifted_nsec >= ((u64)NSEC_PER_SEC << tk->raw.shift)) {
		tk->raw.shifted_nsec -= (u64)NSEC_PER_SEC << tk->raw.shift;
		tk->raw_sec++;
	}
}

void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 now = tk_clock_read(&tk->mono);
	u64 delta = (now - tk->mono.last_cycles) & tk->mono.mask;
	tk->mono.last_cycles = now;
	tk->raw.last_cycles = now;
	tk->mono.shifted_nsec += delta * tk->mono.mult;
	tk->raw.shifted_nsec += delta * tk->raw.mult;
	tk_normalize_xtime(tk);
}

unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->mono.shift;
	unsigned int clock_set = 0;

	while (tk->mono.shifted_nsec >= nsecps) {
		tk->mono.shifted_nsec -= nsecps;
		tk->wall_sec++;
		if (tk->skip_next_second) {
			tk->skip_next_second = 0;
			continue;
		}
		int leap = second_overflow(tk->wall_sec);
		if (leap) {
			struct timespec64 ts;
			tk->wall_sec += leap;
			ts.tv_sec = leap;
			ts.tv_nsec = 0;
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, ts));
			tk->tai_seconds -= leap;
			tk->tai_offset = tk->real_offset + (s64)tk->tai_seconds * NSEC_PER_SEC;
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;
	if (offset < interval)
		return offset;

	offset -= interval;
	tk->mono.last_cycles += interval;
	tk->raw.last_cycles += interval;
	tk->mono.shifted_nsec += tk->ns_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->raw.shifted_nsec += tk->raw_ns_interval << shift;
	u64 snsec_per_sec = (u64)NSEC_PER_SEC << tk->raw.shift;
	while (tk->raw.shifted_nsec >= snsec_per_sec) {
		tk->raw.shifted_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->ns_interval + (u64)tk->ns_remainder) << (tk->ntp_error_shift + shift));
	return offset;
}

void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;
	if (mult_adj == 0)
		return;
	interval *= mult_adj;
	offset *= mult_adj;
	if (mult_adj > 0 && tk->mono.mult + (u32)mult_adj < (u32)mult_adj) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->mono.mult += (u32)mult_adj;
	tk->ns_interval += (u64)interval;
	tk->mono.shifted_nsec -= (u64)offset;
}

void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u32 mult;
	if (tk->ntp_tick == ntp_tick_length()) {
		mult = tk->mono.mult - tk->ntp_mult_bump;
	} else {
		tk->ntp_tick = ntp_tick_length();
		mult = (u32)div64_u64((tk->ntp_tick >> tk->ntp_error_shift) - (u64)tk->ns_remainder,
				      tk->cycle_interval);
	}
	tk->ntp_mult_bump = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_mult_bump;
	if (mult != tk->mono.mult)
		timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->mono.mult));

	struct clocksource *clock = tk->mono.clock;
	if (clock->max_adj && (u32)__builtin_llabs((s64)tk->mono.mult - (s64)clock->mult) > clock->max_adj) {
		static bool once;
		if (!once) {
			once = true;
			pr_warn("Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name, (long)tk->mono.mult,
				(long)clock->mult + (long)clock->max_adj);
		}
	}

	/* A negative sum cannot be shown: borrow a second from the wall clock
	 * and skip NTP's processing of the next one. */
	if ((s64)tk->mono.shifted_nsec < 0) {
		tk->mono.shifted_nsec += (u64)NSEC_PER_SEC << tk->mono.shift;
		tk->wall_sec--;
		tk->skip_next_second = 1;
	}
}

enum timekeeping_adv_mode { TK_ADV_TICK, TK_ADV_FREQ };

bool timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	if (timekeeping_suspended) {
		raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
		return false;
	}
	u64 offset = (tk_clock_read(&tk->mono) - tk->mono.last_cycles) & tk->mono.mask;
	if (mode == TK_ADV_TICK && offset < real_tk->cycle_interval) {
		raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
		return false;
	}

	int shift = offset ? (int)ilog2_u64(offset) - (int)ilog2_u64(tk->cycle_interval) : 0;
	if (shift < 0)
		shift = 0;
	int maxshift = 62 - (int)ilog2_u64(ntp_tick_length());
	if (shift > maxshift)
		shift = maxshift;
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, (s64)offset);
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(tk, clock_set);
	memcpy(real_tk, tk, sizeof(*tk));
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return clock_set != 0;
}

template <typename Read>
inline auto tk_read(Read read)
{
	unsigned int seq;
	decltype(read(tk_core.timekeeper)) r;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		r = read(tk_core.timekeeper);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return r;
}

inline ktime_t *tk_offset(struct timekeeper *tk, enum tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_REAL:
		return &tk->real_offset;
	case TK_OFFS_BOOT:
		return &tk->boot_offset;
	default:
		return &tk->tai_offset;
	}
}

void timespec64_add_ns(struct timespec64 *ts, u64 ns)
{
	ts->tv_sec += (time64_t)(ns / NSEC_PER_SEC);
	ns %= NSEC_PER_SEC;
	ts->tv_nsec += (long)ns;
	if (ts->tv_nsec >= NSEC_PER_SEC) {
		ts->tv_nsec -= NSEC_PER_SEC;
		ts->tv_sec++;
	}
}

u64 ktime_get_fast(struct tk_fast *tkf)
{
	unsigned int seq;
	u64 now;
	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		const struct tk_clock_base *tkr = tkf->base + (seq & 1);
		now = (u64)tkr->base + timekeeping_get_ns(tkr);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

} // namespace

DEFINE_RAW_SPINLOCK(jiffies_lock);
seqcount_t jiffies_seq;

ktime_t ktime_get(void)
{
	WARN_ON_ONCE(timekeeping_suspended);
	return tk_read([](const timekeeper &tk) { return tk.mono.base + (ktime_t)timekeeping_get_ns(&tk.mono); });
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	return tk_read([offs](timekeeper &tk) {
		return tk.mono.base + *tk_offset(&tk, offs) + (ktime_t)timekeeping_get_ns(&tk.mono);
	});
}

ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	return tk_read([offs](timekeeper &tk) {
		return tk.mono.base + *tk_offset(&tk, offs) + (ktime_t)(tk.mono.shifted_nsec >> tk.mono.shift);
	});
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	return tmono + tk_read([offs](timekeeper &tk) { return *tk_offset(&tk, offs); });
}

ktime_t ktime_get_raw(void)
{
	return tk_read([](const timekeeper &tk) { return tk.raw.base + (ktime_t)timekeeping_get_ns(&tk.raw); });
}

void ktime_get_ts64(struct timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) {
		struct timespec64 r = { tk.wall_sec + tk.wall_to_mono.tv_sec, 0 };
		timespec64_add_ns(&r, timekeeping_get_ns(&tk.mono) + (u64)tk.wall_to_mono.tv_nsec);
		return r;
	});
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) {
		struct timespec64 r = { tk.wall_sec, 0 };
		timespec64_add_ns(&r, timekeeping_get_ns(&tk.mono));
		return r;
	});
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) {
		struct timespec64 r = { (time64_t)tk.raw_sec, 0 };
		timespec64_add_ns(&r, timekeeping_get_ns(&tk.raw));
		return r;
	});
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) { return tk_xtime(&tk); });
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	*ts = tk_read([](const timekeeper &tk) {
		struct timespec64 now = tk_xtime(&tk), r;
		set_normalized_timespec64(&r, now.tv_sec + tk.wall_to_mono.tv_sec,
					  now.tv_nsec + tk.wall_to_mono.tv_nsec);
		return r;
	});
}

time64_t ktime_get_seconds(void)
{
	return READ_ONCE(tk_core.timekeeper.mono_sec);
}

time64_t ktime_get_real_seconds(void)
{
	return READ_ONCE(tk_core.timekeeper.wall_sec);
}

time64_t __ktime_get_real_seconds(void)
{
	return tk_core.timekeeper.wall_sec;
}

u32 ktime_get_resolution_ns(void)
{
	return tk_read([](const timekeeper &tk) { return (u32)(tk.mono.mult >> tk.mono.shift); });
}

void getboottime64(struct timespec64 *ts)
{
	ktime_t t = tk_read([](const timekeeper &tk) { return tk.real_offset - tk.boot_offset; });
	*ts = ktime_to_timespec64(t);
}

u64 ktime_get_mono_fast_ns(void)
{
	return ktime_get_fast(&tk_fast_mono);
}

u64 ktime_get_raw_fast_ns(void)
{
	return ktime_get_fast(&tk_fast_raw);
}

u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.timekeeper.boot_offset);
}

u64 ktime_get_real_fast_ns(void)
{
	unsigned int seq;
	u64 now;
	do {
		seq = raw_read_seqcount_latch(&tk_fast_mono.seq);
		const struct tk_clock_base *tkr = tk_fast_mono.base + (seq & 1);
		now = tkr->base_real + timekeeping_get_ns(tkr);
	} while (read_seqcount_latch_retry(&tk_fast_mono.seq, seq));
	return now;
}

bool timekeeping_valid_for_hres(void)
{
	return tk_read([](const timekeeper &tk) {
		return (tk.mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES) != 0;
	});
}

u64 timekeeping_max_deferment(void)
{
	return tk_read([](const timekeeper &tk) { return tk.mono.clock->max_idle_ns; });
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->mono.base;
		nsecs = timekeeping_get_ns(&tk->mono);
		if (*cwsseq != tk->clock_set_seq) {
			*cwsseq = tk->clock_set_seq;
			*offs_real = tk->real_offset;
			*offs_boot = tk->boot_offset;
			*offs_tai = tk->tai_offset;
		}
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

/* This machine keeps no wall time across power-off. */
__weak void read_persistent_clock64(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

void timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 wall_time, boot_offset, wall_to_mono;
	unsigned long flags;

	read_persistent_clock64(&wall_time);
	boot_offset = ns_to_timespec64((s64)local_clock());
	if (!timespec64_valid_settod(&wall_time)) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = (struct timespec64){ 0, 0 };
	}
	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = (struct timespec64){ 0, 0 };
	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	struct clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);
	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}

void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	if (calc_global_load)
		calc_global_load();
}

namespace {

void change_clocksource(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *old = nullptr;
	unsigned long flags;

	if (clock->enable && clock->enable(clock))
		return;
	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	old = tk->mono.clock;
	tk_setup_internals(tk, clock);
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	if (old && old->disable)
		old->disable(old);
}

} // namespace

int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	if (tk->mono.clock == clock)
		return 0;
	/* One CPU runs: with interrupts off no reader can be mid-read, which is
	 * what stopping the machine guarantees once there are more. */
	change_clocksource(clock);
	tick_clock_notify();
	return tk->mono.clock == clock ? 0 : -1;
}

int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 ts_delta, xt;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	xt = tk_xtime(tk);
	ts_delta = timespec64_sub(*ts, xt);
	if (timespec64_compare(&tk->wall_to_mono, &ts_delta) > 0) {
		ret = -EINVAL;
	} else {
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, ts_delta));
		tk_set_xtime(tk, ts);
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	return ret;
}
