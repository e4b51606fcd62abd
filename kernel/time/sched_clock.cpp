/* sched_clock: a counter converted to nanoseconds with one multiply and
 * shift, read lock-free through a two-copy latch.  A poll timer folds the
 * elapsed cycles into the epoch before the counter can wrap.  Until a driver
 * registers a counter it counts jiffies. */
#include <vemar/sched_clock.h>
#include <vemar/clocksource.h>
#include <vemar/hrtimer.h>
#include <vemar/jiffies.h>
#include <vemar/seqlock.h>
#include <vemar/printk.h>
#include <vemar/moduleparam.h>
#include <vemar/init.h>
#include <asm/irqflags.h>

namespace {

u64 jiffy_sched_clock_read(void)
{
	/* From the initial value, so that the clock starts near 0. */
	return (u64)(jiffies - INITIAL_JIFFIES);
}

struct clock_data {
	seqcount_latch_t seq;
	struct clock_read_data read_data[2];
	ktime_t wrap_kt;
	unsigned long rate;
	u64 (*actual_read_sched_clock)(void);
};

constinit clock_data cd = {
	.seq = {},
	.read_data = { { .read_sched_clock = jiffy_sched_clock_read, .mult = (u32)TICK_NSEC, .shift = 0 },
		       {} },
	.wrap_kt = 0,
	.rate = 0,
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

struct hrtimer sched_clock_timer;
int irqtime = -1;
bool sched_clock_registered;

inline u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

void update_clock_read_data(struct clock_read_data *rd)
{
	/* Readers use the odd copy while the even one is written. */
	cd.read_data[1] = *rd;
	raw_write_seqcount_latch(&cd.seq);
	cd.read_data[0] = *rd;
	raw_write_seqcount_latch(&cd.seq);
}

void update_sched_clock(void)
{
	struct clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	rd.epoch_ns = ns;
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

enum hrtimer_restart sched_clock_poll(struct hrtimer *hrt)
{
	update_sched_clock();
	hrtimer_forward_now(hrt, cd.wrap_kt);
	return HRTIMER_RESTART;
}

u64 suspended_sched_clock_read(void)
{
	/* The clock stands still while the system is suspended. */
	return cd.read_data[1].epoch_cyc;
}

} // namespace

/* Accounting of interrupt time is the scheduler's; "irqtime" records the
 * request for it. */
module_param(irqtime, int, 0400);

u64 sched_clock(void)
{
	unsigned int seq;
	u64 cyc, res;
	do {
		seq = raw_read_seqcount_latch(&cd.seq);
		const struct clock_read_data *rd = cd.read_data + (seq & 1);
		cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (read_seqcount_latch_retry(&cd.seq, seq));
	return res;
}

struct clock_read_data *sched_clock_read_begin(unsigned int *seq)
{
	*seq = raw_read_seqcount_latch(&cd.seq);
	return cd.read_data + (*seq & 1);
}

int sched_clock_read_retry(unsigned int seq)
{
	return read_seqcount_latch_retry(&cd.seq, seq);
}

void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate)
{
	u64 res, wrap, new_mask, new_epoch, cyc, ns;
	u32 new_mult, new_shift;
	unsigned long r, flags;
	char r_unit;
	struct clock_read_data rd;

	if (cd.rate > rate)
		return;

	flags = local_irq_save();
	clocks_calc_mult_shift(&new_mult, &new_shift, (u32)rate, NSEC_PER_SEC, 3600);
	new_mask = CLOCKSOURCE_MASK(bits);
	cd.rate = rate;
	wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = ns_to_ktime(wrap);

	rd = cd.read_data[0];
	/* The old counter's time so far becomes the new epoch. */
	new_epoch = read();
	cyc = cd.actual_read_sched_clock();
	ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;

	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer.function)
		hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	local_irq_restore(flags);

	r = rate;
	if (r >= 4000000) {
		r /= 1000000;
		r_unit = 'M';
	} else if (r >= 1000) {
		r /= 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	res = cyc_to_ns(1ULL, new_mult, new_shift);
	pr_info("sched_clock: %u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", bits, r, r_unit,
		(unsigned long long)res, (unsigned long long)wrap);
	sched_clock_registered = true;
}

void generic_sched_clock_init(void)
{
	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 64, HZ);
	update_sched_clock();
	hrtimer_init(&sched_clock_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	sched_clock_timer.function = sched_clock_poll;
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
}

int sched_clock_suspend(void)
{
	struct clock_read_data *rd = &cd.read_data[0];
	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	rd->read_sched_clock = suspended_sched_clock_read;
	return 0;
}

void sched_clock_resume(void)
{
	struct clock_read_data *rd = &cd.read_data[0];
	rd->epoch_cyc = cd.actual_read_sched_clock();
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	rd->read_sched_clock = cd.actual_read_sched_clock;
}

/* Interim: the scheduler's clock layer owns these two; with one stable
 * counter it starts the poll timer and serves sched_clock as it is. */
__weak void sched_clock_init(void)
{
	unsigned long flags = local_irq_save();
	generic_sched_clock_init();
	local_irq_restore(flags);
}

__weak u64 local_clock(void)
{
	return sched_clock();
}
