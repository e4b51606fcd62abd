/* Timekeeping's interfaces for the rest of the time code and the tick:
 * advancing from the tick, switching clock sources, setting the wall clock,
 * and the jiffies lock that serialises jiffies updates.  The clock readers
 * are in ktime.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/spinlock.h>
#include <vemar/seqlock.h>

struct clocksource;

#define TK_CLEAR_NTP (1 << 0)
#define TK_MIRROR (1 << 1)
#define TK_CLOCK_WAS_SET (1 << 2)

__BEGIN_DECLS
extern raw_spinlock_t jiffies_lock;
extern seqcount_t jiffies_seq;

void timekeeping_init(void);
void update_wall_time(void);
void do_timer(unsigned long ticks);
int timekeeping_notify(struct clocksource *clock);
int do_settimeofday64(const struct timespec64 *ts);
bool timekeeping_valid_for_hres(void);
u64 timekeeping_max_deferment(void);
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
void read_persistent_clock64(struct timespec64 *ts);
__END_DECLS
