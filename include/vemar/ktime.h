/* Monotonic time in nanoseconds as the clock core reports it.  Only the
 * reader and the conversions are declared here; the clock subsystem
 * provides ktime_get. */
#pragma once

#include <vemar/types.h>

typedef s64 ktime_t;

#define NSEC_PER_USEC 1000L
#define USEC_PER_MSEC 1000L

__BEGIN_DECLS
ktime_t ktime_get(void);
/* Nanoseconds since boot from the CPU's timer counter: the clock that
 * works before the clock core does (the kernel log's). */
u64 local_clock(void);
__END_DECLS

static inline ktime_t ktime_sub(ktime_t a, ktime_t b)
{
	return a - b;
}

static inline s64 ktime_us_delta(ktime_t later, ktime_t earlier)
{
	return ktime_sub(later, earlier) / NSEC_PER_USEC;
}
