/* Conversions between jiffies (300 Hz), milliseconds, microseconds,
 * nanoseconds, the user-visible clock tick (100 Hz) and timespec64.  The
 * multiply-and-shift forms round up exactly as the divisions they replace,
 * over the whole 32-bit input range. */
#include <vemar/jiffies.h>
#include <vemar/time64.h>
#include <vemar/posix-timers.h>
#include <vemar/uaccess.h>
#include <vemar/errno.h>

static_assert(NSEC_PER_SEC / HZ == 3333333 && TICK_NSEC == 3333333);

unsigned int jiffies_to_msecs(unsigned long j)
{
	return (unsigned int)((j * 10 + 2) / 3);
}

unsigned int jiffies_to_usecs(unsigned long j)
{
	return (unsigned int)((j * 10000) / 3);
}

u64 jiffies64_to_msecs(u64 j)
{
	return (j * 10) / 3;
}

u64 jiffies64_to_nsecs(u64 j)
{
	return (j * 10000000) / 3;
}

void jiffies_to_timespec64(unsigned long j, struct timespec64 *ts)
{
	u64 total = (u64)j * TICK_NSEC;
	ts->tv_sec = (time64_t)(total / NSEC_PER_SEC);
	ts->tv_nsec = (long)(total % NSEC_PER_SEC);
}

unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (unsigned long)(((u64)m * 2576980378ULL + 7730941132ULL) >> 33);
}

unsigned long __usecs_to_jiffies(unsigned int u)
{
	if (u > 1431649098U)
		return MAX_JIFFY_OFFSET;
	return (unsigned long)(((u64)u * 2638827907ULL + 8795213412905ULL) >> 43);
}

unsigned long timespec64_to_jiffies(const struct timespec64 *ts)
{
	u64 sec = (u64)ts->tv_sec;
	if (sec > 3665038391ULL)
		return 1099511627700UL;
	u64 nsec = (u64)ts->tv_nsec;
	return (unsigned long)(((sec * 2516582652ULL) + (((nsec + 3333332) * 1351080024ULL) >> 29)) >> 23);
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

u64 nsecs_to_jiffies64(u64 n)
{
	return (u64)(((unsigned __int128)n * 9) / 30000000);
}

unsigned long jiffies_to_clock_t(unsigned long j)
{
	return (unsigned long)(((unsigned __int128)j * TICK_NSEC) / 10000000);
}

u64 jiffies_64_to_clock_t(u64 j)
{
	return (u64)(((unsigned __int128)j * TICK_NSEC) / 10000000);
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= 0x5555555555555555UL)
		return ~0UL;
	return x * 3;
}

u64 nsec_to_clock_t(u64 n)
{
	return n / 10000000;
}

struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = { 0, 0 };
	if (!nsec)
		return ts;
	s64 sec = nsec / NSEC_PER_SEC;
	s64 rem = nsec % NSEC_PER_SEC;
	if (rem < 0) {
		sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_sec = sec;
	ts.tv_nsec = (long)rem;
	return ts;
}

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv = { (long)ts.tv_sec, ts.tv_nsec / 1000 };
	return tv;
}

void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 res;
	set_normalized_timespec64(&res, (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec), lhs.tv_nsec + rhs.tv_nsec);
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec) {
		res.tv_sec = 0x7fffffffffffffffLL;
		res.tv_nsec = 0;
	}
	return res;
}

time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	long long mon = mon0, year = year0;
	/* Months from March: the leap day ends the year. */
	if ((mon -= 2) <= 0) {
		mon += 12;
		year -= 1;
	}
	long long days = year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day + year * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

/* The user's time records: two 64-bit words each. */
int get_timespec64(struct timespec64 *ts, const void __user *uts)
{
	struct {
		s64 sec, nsec;
	} u;
	if (copy_from_user(&u, uts, sizeof(u)))
		return -EFAULT;
	ts->tv_sec = u.sec;
	ts->tv_nsec = (long)u.nsec;
	return 0;
}

int put_timespec64(const struct timespec64 *ts, void __user *uts)
{
	struct {
		s64 sec, nsec;
	} u = { ts->tv_sec, ts->tv_nsec };
	return copy_to_user(uts, &u, sizeof(u)) ? -EFAULT : 0;
}

int get_itimerspec64(struct itimerspec64 *it, const void __user *uit)
{
	const char __user *p = static_cast<const char __user *>(uit);
	if (get_timespec64(&it->it_interval, p) || get_timespec64(&it->it_value, p + 16))
		return -EFAULT;
	return 0;
}

int put_itimerspec64(const struct itimerspec64 *it, void __user *uit)
{
	char __user *p = static_cast<char __user *>(uit);
	if (put_timespec64(&it->it_interval, p) || put_timespec64(&it->it_value, p + 16))
		return -EFAULT;
	return 0;
}
