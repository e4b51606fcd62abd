/* Kernel time values: signed 64-bit nanoseconds (KTIME_MAX means never),
 * and the readers of the clocks that timekeeping keeps
 * (kernel/time/timekeeping.cpp). */
#pragma once

#include <vemar/types.h>
#include <vemar/timespec.h>

typedef s64 ktime_t;

#define KTIME_MAX ((s64)~((u64)1 << 63))
#define NSEC_PER_USEC 1000L
#define USEC_PER_MSEC 1000L

/* Indices of the offsets from monotonic time. */
enum tk_offsets {
	TK_OFFS_REAL,
	TK_OFFS_BOOT,
	TK_OFFS_TAI,
	TK_OFFS_MAX,
};

__BEGIN_DECLS
ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
time64_t __ktime_get_real_seconds(void);
u32 ktime_get_resolution_ns(void);
void getboottime64(struct timespec64 *ts);
u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
/* Nanoseconds since boot for time stamps (the kernel log's): the scheduler
 * clock, which works from the first instruction on. */
u64 local_clock(void);
__END_DECLS

static inline ktime_t ktime_get_real(void) { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime(void) { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai(void) { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline u64 ktime_get_ns(void) { return (u64)ktime_get(); }
static inline u64 ktime_get_raw_ns(void) { return (u64)ktime_get_raw(); }

static inline ktime_t ktime_sub(ktime_t a, ktime_t b) { return a - b; }
static inline ktime_t ktime_add(ktime_t a, ktime_t b) { return a + b; }
/* Saturating addition: never wraps past KTIME_MAX. */
static inline ktime_t ktime_add_safe(ktime_t a, ktime_t b)
{
	ktime_t r;
	if (__builtin_add_overflow(a, b, &r))
		return b < 0 ? -KTIME_MAX - 1 : KTIME_MAX;
	return r;
}
static inline ktime_t ktime_add_ns(ktime_t a, u64 ns) { return a + (s64)ns; }
static inline ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
static inline s64 ktime_to_ns(ktime_t k) { return k; }
static inline s64 ktime_to_us(ktime_t k) { return k / NSEC_PER_USEC; }
static inline s64 ktime_to_ms(ktime_t k) { return k / NSEC_PER_MSEC; }
static inline s64 ktime_us_delta(ktime_t later, ktime_t earlier) { return ktime_sub(later, earlier) / NSEC_PER_USEC; }
static inline ktime_t timespec64_to_ktime(struct timespec64 ts) { return timespec64_to_ns(&ts); }
static inline struct timespec64 ktime_to_timespec64(ktime_t k) { return ns_to_timespec64(k); }
static inline ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}
