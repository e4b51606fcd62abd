/* timespec64 and the nanosecond splits, without the calendar (time64.h),
 * so that code next to a hosted <time.h> can use them. */
#pragma once

#include <vemar/types.h>

typedef s64 time64_t;

#define MSEC_PER_SEC 1000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define NSEC_PER_MSEC 1000000L
/* The largest settable wall time: 2232-06-11, kept well below the ktime
 * range so that monotonic offsets never overflow. */
#define TIME_SETTOD_SEC_MAX 8277292035LL
#define KTIME_SEC_MAX 9223372036LL

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};

__BEGIN_DECLS
struct timespec64 ns_to_timespec64(s64 nsec);
struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);
struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs);
__END_DECLS

static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return 0x7fffffffffffffffLL;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -0x7fffffffffffffffLL - 1;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < (unsigned long)NSEC_PER_SEC;
}

static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec <= TIME_SETTOD_SEC_MAX;
}

static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_nsec < b->tv_nsec ? -1 : a->tv_nsec > b->tv_nsec;
}

static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec);
	return r;
}

static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec);
	return r;
}
