// The clock-source registry: conversion pairs and deferment limits of the
// registration, selection by rating in registration order, the
// administrator's override, and unbinding.
// stand-ins: host_printk host_dump_stack host_mutex host_wait_sbitmap host_slab
#include <gtest/gtest.h>
#include <vemar/clocksource.h>
#include <vemar/timekeeping.h>
#include <vemar/errno.h>
#include "host_support.h"

namespace {

u64 zero_read(struct clocksource *)
{
	return 0;
}

TEST(clocksource, FrequencyUpdateLimitsSecondsAndDeferment)
{
	/* 24 MHz, 56 bits: ten minutes keep the shift high. */
	struct clocksource a = { .read = zero_read, .mask = CLOCKSOURCE_MASK(56), .name = "a" };
	__clocksource_update_freq_scale(&a, 1, 24000000);
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, 24000000, 1000000000, 600);
	EXPECT_EQ(a.mult, mult);
	EXPECT_EQ(a.shift, shift);
	EXPECT_EQ(a.max_adj, (u32)((u64)mult * 11 / 100));
	/* 32 bits at 1 GHz: 4 seconds; max_idle_ns is half the range that
	 * still converts with the 11 % adjustment. */
	struct clocksource b = { .read = zero_read, .mask = CLOCKSOURCE_MASK(32), .name = "b" };
	__clocksource_update_freq_scale(&b, 1, 1000000000);
	clocks_calc_mult_shift(&mult, &shift, 1000000000, 1000000000, 4);
	EXPECT_EQ(b.mult, mult);
	EXPECT_EQ(b.shift, shift);
	EXPECT_EQ(b.max_cycles, 0xffffffffULL);
	EXPECT_EQ(b.max_idle_ns, ((0xffffffffULL * (b.mult - b.max_adj)) >> b.shift) / 2);
	EXPECT_EQ(b.uncertainty_margin, 200000u);
}

TEST(clocksource, MultShiftConvertsExactly)
{
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, 62500000, 1000000000, 600);
	EXPECT_EQ(((u64)62500000 * mult) >> shift, 1000000000u);
	clocks_calc_mult_shift(&mult, &shift, 1000000000, 62500000, 1);
	EXPECT_EQ(((u64)1000000000 * mult) >> shift, 62500000u);
}

struct clocksource first = { .read = zero_read, .mask = CLOCKSOURCE_MASK(56), .name = "first", .rating = 300,
			     .flags = CLOCK_SOURCE_IS_CONTINUOUS };
struct clocksource second = { .read = zero_read, .mask = CLOCKSOURCE_MASK(56), .name = "second",
			      .rating = 300, .flags = CLOCK_SOURCE_IS_CONTINUOUS };

std::string current()
{
	char buf[64];
	clocksource_current_show(buf, sizeof(buf));
	return buf;
}

TEST(clocksource, EqualRatingsKeepRegistrationOrderAndOverridesWin)
{
	timekeeping_init();
	init_jiffies_clocksource();
	clocksource_register_hz(&first, 1000000);
	clocksource_register_hz(&second, 1000000);
	clocksource_done_booting();
	EXPECT_EQ(current(), "first\n");
	char avail[128];
	clocksource_available_show(avail, sizeof(avail));
	EXPECT_STREQ(avail, "first second jiffies \n");

	EXPECT_EQ(clocksource_override_store("jiffies\n", 8), 8);
	EXPECT_EQ(current(), "jiffies\n");
	/* An unknown name leaves the current one and waits for it. */
	EXPECT_EQ(clocksource_override_store("later", 5), 5);
	EXPECT_EQ(current(), "first\n");
	EXPECT_EQ(clocksource_override_store("", 0), -EINVAL);
	EXPECT_EQ(clocksource_override_store("0123456789012345678901234567890123", 34), -EINVAL);

	/* Unbinding the current source moves to the next best. */
	EXPECT_EQ(clocksource_unbind_store("first\n", 6), 6);
	EXPECT_EQ(current(), "second\n");
	EXPECT_EQ(clocksource_unbind_store("nosuch", 6), -ENODEV);
}

TEST(clocksource, UnbindingTheOnlySourceIsRefused)
{
	timekeeping_init();
	init_jiffies_clocksource();
	clocksource_done_booting();
	EXPECT_EQ(current(), "jiffies\n");
	EXPECT_EQ(clocksource_unbind_store("jiffies", 7), -EBUSY);
}

} // namespace
