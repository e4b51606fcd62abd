/* Floating proportions.  Period changes are serialised by the caller and
 * published through the sequence count, so a fraction reader sees either
 * the old or the new aging state, never half of each. */
#include <vemar/flex_proportions.h>
#include <vemar/atomic.h>
#include <vemar/bitops.h>
#include <vemar/cpumask.h>
#include <vemar/kernel.h>
#include <asm/processor.h>

namespace {

/* 8 x (1 + floor(log2 nr_cpu_ids)): 8 for one CPU, 24 for four. */
s32 prop_batch()
{
	return 8 * (1 + (s32)ilog2_u64(nr_cpu_ids));
}

void seq_write_begin(struct fprop_global *p)
{
	__atomic_store_n(&p->sequence, p->sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
}

void seq_write_end(struct fprop_global *p)
{
	smp_wmb();
	__atomic_store_n(&p->sequence, p->sequence + 1, __ATOMIC_RELAXED);
}

unsigned int seq_read_begin(struct fprop_global *p)
{
	unsigned int seq;
	while ((seq = __atomic_load_n(&p->sequence, __ATOMIC_RELAXED)) & 1)
		cpu_relax();
	smp_rmb();
	return seq;
}

bool seq_read_retry(struct fprop_global *p, unsigned int seq)
{
	smp_rmb();
	return __atomic_load_n(&p->sequence, __ATOMIC_RELAXED) != seq;
}

void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (pl->period == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	/* Someone else caught up meanwhile. */
	if (pl->period >= period) {
		raw_spin_unlock_irqrestore(&pl->lock, flags);
		return;
	}
	if (period - pl->period < BITS_PER_LONG)
		pl->events >>= period - pl->period;
	else
		pl->events = 0;
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (pl->period == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	if (pl->period >= period) {
		raw_spin_unlock_irqrestore(&pl->lock, flags);
		return;
	}
	if (period - pl->period < BITS_PER_LONG) {
		s64 val = percpu_counter_read(&pl->events);
		/* The fast value is too coarse to halve when it is this small. */
		if (val < (s64)(u32)(nr_cpu_ids * (unsigned int)prop_batch()))
			val = percpu_counter_sum(&pl->events);
		percpu_counter_add_batch(&pl->events, -val + (val >> (period - pl->period)), prop_batch());
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

void clamp_fraction(unsigned long *numerator, unsigned long *denominator, s64 num, s64 den)
{
	/* At most 1, and never a zero denominator. */
	if (den <= num) {
		if (num)
			den = num;
		else
			den = 1;
	}
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

} // namespace

extern "C" {

int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	p->period = 0;
	/* Never zero, so fractions always have a denominator. */
	int err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	p->sequence = 0;
	return 0;
}

void fprop_global_destroy(struct fprop_global *p)
{
	percpu_counter_destroy(&p->events);
}

bool fprop_new_period(struct fprop_global *p, int periods)
{
	unsigned long flags = local_irq_save();
	s64 events = percpu_counter_sum(&p->events);

	if (events <= 1) {
		local_irq_restore(flags);
		return false;
	}
	seq_write_begin(p);
	if (periods < 64)
		events -= events >> periods;
	/* An addition, so events counted since the sum are kept. */
	percpu_counter_add(&p->events, -events);
	p->period += (unsigned int)periods;
	seq_write_end(p);
	local_irq_restore(flags);
	return true;
}

int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_single(struct fprop_local_single *) {}

void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}

void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;
	do {
		seq = seq_read_begin(p);
		fprop_reflect_period_single(p, pl);
		num = pl->events;
		den = percpu_counter_read_positive(&p->events);
	} while (seq_read_retry(p, seq));
	clamp_fraction(numerator, denominator, num, den);
}

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_percpu(struct fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}

void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, 1, prop_batch());
	percpu_counter_add(&p->events, 1);
}

void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;
	do {
		seq = seq_read_begin(p);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (seq_read_retry(p, seq));
	clamp_fraction(numerator, denominator, num, den);
}

void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac)
{
	if (unlikely((unsigned int)max_frac < FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;
		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		if (numerator > (((u64)denominator) * (unsigned int)max_frac) >> FPROP_FRAC_SHIFT)
			return;
	}
	__fprop_inc_percpu(p, pl);
}

} // extern "C"
