/* Delay-loop calibration: loops_per_jiffy from "lpj=", from the timer's
 * rate (lpj_fine) or, failing both, measured against the tick. */
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/delay.h>
#include <vemar/jiffies.h>
#include <vemar/percpu.h>
#include <asm/processor.h>

__BEGIN_DECLS
extern unsigned long lpj_fine;
void calibrate_delay(void);
__END_DECLS

namespace {

DEFINE_PER_CPU(unsigned long, cpu_loops_per_jiffy);
bool printed;

/* The architecture has no faster way to know. */
unsigned long calibrate_delay_is_known(void)
{
	return 0;
}

void wait_for_jiffy_edge(void)
{
	unsigned long j = jiffies;
	while (j == jiffies)
		cpu_relax();
}

/* Whether lpj loops of __delay span a change of jiffies, timed from an edge. */
bool spans_jiffy(unsigned long lpj)
{
	wait_for_jiffy_edge();
	unsigned long j = jiffies;
	__delay(lpj);
	return j != jiffies;
}

unsigned long calibrate_delay_converge(void)
{
	unsigned long lpj, lpj_base, step, trials = 0, band = 0;
	constexpr unsigned long unit = 4096;

	/* Growing bands of delays until one jiffy passes. */
	wait_for_jiffy_edge();
	unsigned long j = jiffies;
	for (;;) {
		for (unsigned long t = 0; t < (1UL << band); t++) {
			__delay((band + 1) * unit);
			trials++;
			if (j != jiffies)
				goto found;
		}
		band++;
	}
found:
	lpj = (band + 1) * unit * trials;
	step = lpj / 2;
	lpj_base = lpj - step;
	lpj = lpj_base;

	for (;;) {
		unsigned long kept = 0, steps = 0;
		while (step > (lpj >> 8)) {
			lpj += step;
			if (spans_jiffy(lpj))
				lpj -= step;
			else
				kept++;
			steps++;
			step >>= 1;
		}
		if (!steps || kept != steps)
			break;
		/* Every step was kept: the value lies further out. */
		step = lpj_base ? lpj_base * 4 : unit * 4;
		lpj_base = lpj;
		if (step > lpj)
			step = lpj;
	}
	return lpj;
}

} // namespace

void calibrate_delay(void)
{
	unsigned long lpj;
	unsigned int this_cpu = smp_processor_id();

	if (per_cpu(cpu_loops_per_jiffy, this_cpu)) {
		lpj = per_cpu(cpu_loops_per_jiffy, this_cpu);
		if (!printed)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else {
		if (!printed)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}
	per_cpu(cpu_loops_per_jiffy, this_cpu) = lpj;
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);
	loops_per_jiffy = lpj;
	printed = true;
}
