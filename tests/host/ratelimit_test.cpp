// The message rate limiter: bursts, the suppressed-callers report when a
// new interval begins, jiffies wrap, a disabled limiter and a busy state.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cstdarg>
#include <vemar/ratelimit.h>
#include "host_support.h"

extern "C" volatile unsigned long jiffies;
volatile unsigned long jiffies;

extern "C" int _printk_deferred(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_log += buf;
	return n;
}

namespace {

TEST(Ratelimit, BurstThenReportOnNextInterval)
{
	for (unsigned long start : { 1000UL, (unsigned long)-700 }) {
		DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
		host_log.clear();
		jiffies = start;
		for (int i = 0; i < 10; i++)
			EXPECT_EQ(___ratelimit(&rs, "probe"), 1) << i;
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(___ratelimit(&rs, "probe"), 0);
		EXPECT_EQ(rs.missed, 5);
		/* Exactly at begin + interval the interval has not ended yet. */
		jiffies = start + 1500;
		EXPECT_EQ(___ratelimit(&rs, "probe"), 0);
		EXPECT_EQ(host_log, "");
		jiffies = start + 1501;
		EXPECT_EQ(___ratelimit(&rs, "probe"), 1);
		EXPECT_EQ(host_log, "\0014probe: 6 callbacks suppressed\n");
		EXPECT_EQ(rs.missed, 0);
		EXPECT_EQ(rs.printed, 1);
		EXPECT_EQ(rs.begin, start + 1501);
	}
}

TEST(Ratelimit, DisabledBurstZeroReleaseFlagAndBusyLock)
{
	struct ratelimit_state rs;
	ratelimit_state_init(&rs, 0, 0);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(___ratelimit(&rs, "x"), 1);

	ratelimit_state_init(&rs, 10, 0);
	jiffies = 5;
	EXPECT_EQ(___ratelimit(&rs, "x"), 0);
	EXPECT_EQ(rs.missed, 1);

	ratelimit_state_init(&rs, 10, 1);
	rs.flags = RATELIMIT_MSG_ON_RELEASE;
	host_log.clear();
	EXPECT_EQ(___ratelimit(&rs, "x"), 1);
	EXPECT_EQ(___ratelimit(&rs, "x"), 0);
	jiffies = 100;
	EXPECT_EQ(___ratelimit(&rs, "x"), 1);
	EXPECT_EQ(host_log, "");
	EXPECT_EQ(rs.missed, 1);

	/* Somebody is in the limiter: suppressed, and not counted. */
	raw_spin_lock(&rs.lock);
	EXPECT_EQ(___ratelimit(&rs, "x"), 0);
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(rs.missed, 1);
}

} // namespace
