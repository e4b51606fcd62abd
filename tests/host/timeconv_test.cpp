// Calendar conversion against known dates: the epoch, before it, leap days,
// century years and the ends of the four-digit range; plus the offset.
#include <gtest/gtest.h>
/* The host C library has its own struct tm; the kernel's is seen here under
 * another name (time64_to_tm has C linkage, so it still links). */
#define tm kernel_tm
#include <vemar/time64.h>
#undef tm

namespace {

TEST(Timeconv, KnownDates)
{
	struct {
		long long secs;
		long year;
		int mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{ 0, 70, 0, 1, 0, 0, 0, 4, 0 },
		{ -1, 69, 11, 31, 23, 59, 59, 3, 364 },
		{ 951782400, 100, 1, 29, 0, 0, 0, 2, 59 },   /* 2000 is a leap year */
		{ 4107542400, 200, 2, 1, 0, 0, 0, 1, 59 },   /* 2100 is not */
		{ 1709164800, 124, 1, 29, 0, 0, 0, 4, 59 },
		{ 253402300799, 8099, 11, 31, 23, 59, 59, 5, 364 },
		{ -62135596800, -1899, 0, 1, 0, 0, 0, 1, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.secs);
		struct kernel_tm tm = {};
		time64_to_tm(c.secs, 0, &tm);
		EXPECT_EQ(tm.tm_year, c.year);
		EXPECT_EQ(tm.tm_mon, c.mon);
		EXPECT_EQ(tm.tm_mday, c.mday);
		EXPECT_EQ(tm.tm_hour, c.hour);
		EXPECT_EQ(tm.tm_min, c.min);
		EXPECT_EQ(tm.tm_sec, c.sec);
		EXPECT_EQ(tm.tm_wday, c.wday);
		EXPECT_EQ(tm.tm_yday, c.yday);
	}
}

TEST(Timeconv, OffsetIsAdded)
{
	struct kernel_tm a = {}, b = {};
	time64_to_tm(951782400 - 3600, 3600, &a);
	time64_to_tm(951782400, 0, &b);
	EXPECT_EQ(a.tm_mday, b.tm_mday);
	EXPECT_EQ(a.tm_hour, b.tm_hour);
	time64_to_tm(0, -1, &a);
	EXPECT_EQ(a.tm_year, 69);
	EXPECT_EQ(a.tm_sec, 59);
}

} // namespace
