/* The load average (kernel/sched/loadavg.cpp): avenrun holds the 1, 5 and
 * 15 minute averages of the number of active tasks in fixed point with
 * FSHIFT fraction bits.  The timekeeping CPU calls calc_global_load once
 * per tick, the scheduler tick calc_global_load_tick, the tickless-idle
 * code the calc_load_nohz_* folds; readers (the load-average file,
 * sysinfo) take get_avenrun. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>

#define FSHIFT 11
#define FIXED_1 (1UL << FSHIFT)
/* Sample interval: 5 s and one tick at 300 Hz. */
#define LOAD_FREQ (5 * 300 + 1)
/* The global update runs this many ticks after the sample point, when
 * every CPU has folded. */
#define LOAD_FREQ_WINDOW 10
static_assert(LOAD_FREQ == 1501 && FIXED_1 == 2048);

struct rq;

__BEGIN_DECLS
extern unsigned long avenrun[3];
extern atomic_long_t calc_load_tasks;
extern unsigned long calc_load_update;

void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
void calc_global_load(void);
void calc_global_load_tick(struct rq *this_rq);
void calc_load_nohz_start(void);
void calc_load_nohz_remote(struct rq *rq);
void calc_load_nohz_stop(void);
long calc_load_fold_dying(struct rq *rq);
void calc_load_init(void);
/* One window of decay towards active (fixed point), and n windows at once. */
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active);
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n);
__END_DECLS
