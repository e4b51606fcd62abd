/* The load average: every 1501 jiffies (5 s and a tick) each run queue
 * folds its count of active tasks (runnable plus uninterruptible sleepers)
 * into calc_load_tasks, and 10 ticks later the timekeeping CPU decays the
 * three averages towards it.  CPUs whose tick is stopped fold into one of
 * two bins instead, chosen so that a CPU going idle after a sample point
 * counts towards the next window.  Fixed point with 11 fraction bits. */
#include "sched.h"
#include <vemar/jiffies.h>
#include <vemar/loadavg.h>

unsigned long avenrun[3];
atomic_long_t calc_load_tasks;
unsigned long calc_load_update;

namespace {

atomic_long_t calc_load_nohz[2];
int calc_load_idx;

/* The per-window decay of the 1, 5 and 15 minute averages: 2048 / e^(5/60),
 * 2048 / e^(5/300), 2048 / e^(5/900). */
constexpr unsigned long EXP_1 = 1884, EXP_5 = 2014, EXP_15 = 2037;
constexpr unsigned long exp_of[3] = {EXP_1, EXP_5, EXP_15};

long calc_load_fold_active(struct rq *this_rq, long adjust)
{
	long nr_active = (long)this_rq->nr_running - adjust;
	nr_active += (long)(int)this_rq->nr_uninterruptible;
	long delta = 0;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

/* x^n in fixed point by repeated squaring, each product rounded. */
unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;
	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1UL << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1UL << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

int calc_load_write_idx(void)
{
	int idx = calc_load_idx;
	/* Reads the index before the sample point it belongs to. */
	smp_rmb();
	if (!time_before(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	return idx & 1;
}

int calc_load_read_idx(void)
{
	return calc_load_idx & 1;
}

long calc_load_nohz_read(void)
{
	int idx = calc_load_read_idx();
	if (atomic_long_read(&calc_load_nohz[idx]))
		return atomic_long_xchg(&calc_load_nohz[idx], 0);
	return 0;
}

void calc_load_nohz_fold(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_nohz[calc_load_write_idx()]);
}

/* Windows missed while no CPU ticked are applied at once. */
void calc_global_nohz(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	if (!time_before(jiffies, sample_window + LOAD_FREQ_WINDOW)) {
		long delta = (long)(jiffies - sample_window - LOAD_FREQ_WINDOW);
		unsigned int n = 1 + (unsigned int)(delta / LOAD_FREQ);
		long active = atomic_long_read(&calc_load_tasks);
		unsigned long a = active > 0 ? (unsigned long)active * FIXED_1 : 0;
		for (int i = 0; i < 3; i++)
			avenrun[i] = calc_load_n(avenrun[i], exp_of[i], a, n);
		WRITE_ONCE(calc_load_update, sample_window + n * LOAD_FREQ);
	}
	/* The bins are read by index: the new index after the new window. */
	smp_wmb();
	calc_load_idx++;
}

} // namespace

unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);
	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (avenrun[0] + offset) << shift;
	loads[1] = (avenrun[1] + offset) << shift;
	loads[2] = (avenrun[2] + offset) << shift;
}

/* A CPU going down hands its part of the count to the global one (the
 * caller, its last task, not counted). */
void calc_load_migrate(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 1);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
}

void calc_load_init(void)
{
	calc_load_update = jiffies + LOAD_FREQ;
}

void calc_global_load_tick(struct rq *this_rq)
{
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	long delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	this_rq->calc_load_update += LOAD_FREQ;
}

void calc_load_nohz_start(void)
{
	calc_load_nohz_fold(this_rq());
}

void calc_load_nohz_remote(struct rq *rq)
{
	calc_load_nohz_fold(rq);
}

void calc_load_nohz_stop(void)
{
	struct rq *this_rq = this_rq();
	this_rq->calc_load_update = READ_ONCE(calc_load_update);
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	/* Woke inside the window after the sample point: the bin already
	 * counted this CPU. */
	if (time_before(jiffies, this_rq->calc_load_update + 10))
		this_rq->calc_load_update += LOAD_FREQ;
}

long calc_load_fold_dying(struct rq *rq)
{
	return calc_load_fold_active(rq, 1);
}

void calc_global_load(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	if (time_before(jiffies, sample_window + LOAD_FREQ_WINDOW))
		return;
	long delta = calc_load_nohz_read();
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	long active = atomic_long_read(&calc_load_tasks);
	unsigned long a = active > 0 ? (unsigned long)active * FIXED_1 : 0;
	for (int i = 0; i < 3; i++)
		avenrun[i] = calc_load(avenrun[i], exp_of[i], a);
	WRITE_ONCE(calc_load_update, sample_window + LOAD_FREQ);
	calc_global_nohz();
}
