/* sched_clock: the fast monotonic nanosecond clock of the scheduler, the
 * log's time stamps and tracing.  A timer driver registers its counter;
 * until then it counts jiffies (kernel/time/sched_clock.cpp). */
#pragma once

#include <vemar/types.h>

struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)(void);
	u32 mult;
	u32 shift;
};

__BEGIN_DECLS
u64 sched_clock(void);
void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
void generic_sched_clock_init(void);
int sched_clock_suspend(void);
void sched_clock_resume(void);
struct clock_read_data *sched_clock_read_begin(unsigned int *seq);
int sched_clock_read_retry(unsigned int seq);
void sched_clock_init(void);
__END_DECLS
