/* The tick counter and the unit conversions around it.  jiffies_64 counts
 * ticks at HZ since boot, starting five minutes before the 32-bit value
 * wraps; jiffies is its low word (the whole of it on this 64-bit kernel).
 * Compare jiffies only through time_after and friends. */
#pragma once

#include <vemar/types.h>
#include <vemar/timespec.h>

#define HZ 300
#define USER_HZ 100
/* Nanoseconds per tick, rounded to nearest. */
#define TICK_NSEC 3333333L
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#define MAX_JIFFY_OFFSET ((unsigned long)((~0UL >> 1) - 1))
static_assert(INITIAL_JIFFIES == 0xfffea070UL);

__BEGIN_DECLS
extern u64 jiffies_64;
extern volatile unsigned long jiffies;

u64 get_jiffies_64(void);
unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
u64 jiffies64_to_msecs(u64 j);
u64 jiffies64_to_nsecs(u64 j);
void jiffies_to_timespec64(unsigned long j, struct timespec64 *ts);
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
unsigned long timespec64_to_jiffies(const struct timespec64 *ts);
unsigned long nsecs_to_jiffies(u64 n);
u64 nsecs_to_jiffies64(u64 n);
unsigned long jiffies_to_clock_t(unsigned long j);
u64 jiffies_64_to_clock_t(u64 j);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 nsec_to_clock_t(u64 n);
__END_DECLS

static inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }
static inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_after64(a, b) ((s64)((b) - (a)) < 0)
#define time_is_before_jiffies(a) time_after(jiffies, a)
