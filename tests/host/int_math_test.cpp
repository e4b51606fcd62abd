// Integer arithmetic: gcd/lcm, powers, square roots, reciprocals, scaled
// products and rational approximation, against exact references.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <numeric>
#include <vemar/gcd.h>
#include <vemar/math.h>
#include <vemar/math64.h>
#include <vemar/reciprocal_div.h>
#include <vemar/rational.h>
#include "host_support.h"

namespace {

TEST(IntMath, GcdLcmCases)
{
	struct {
		unsigned long a, b, gcd, lcm, lcm_nz;
	} cases[] = {
		{ 0, 0, 0, 0, 0 },     { 12, 0, 12, 0, 12 }, { 0, 5, 5, 0, 5 },    { 5, 0, 5, 0, 5 },
		{ 48, 18, 6, 144, 144 }, { 4, 6, 2, 12, 12 }, { 1UL << 63, 1UL << 62, 1UL << 62, 1UL << 63, 1UL << 63 },
		{ 7, 13, 1, 91, 91 },  { 1, 1, 1, 1, 1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
		EXPECT_EQ(gcd(c.a, c.b), c.gcd);
		EXPECT_EQ(lcm(c.a, c.b), c.lcm);
		EXPECT_EQ(lcm_not_zero(c.a, c.b), c.lcm_nz);
	}
}

TEST(IntMath, GcdRandomAgainstEuclid)
{
	std::mt19937_64 rng(1);
	for (int i = 0; i < 20000; i++) {
		unsigned long a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
		if (i % 3 == 0)
			b = a * (rng() % 7 + 1) << (rng() % 8);
		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << " " << b;
	}
}

TEST(IntMath, PowAndSqrt)
{
	EXPECT_EQ(int_pow(3, 0), 1u);
	EXPECT_EQ(int_pow(2, 64), 0u);
	EXPECT_EQ(int_pow(10, 3), 1000u);
	EXPECT_EQ(int_pow(3, 40), 12157665459056928801ULL);
	EXPECT_EQ(int_pow(0, 0), 1u);
	struct {
		unsigned long x, r;
	} roots[] = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 15, 3 }, { 16, 4 },
		      { ~0UL, 0xffffffffUL }, { 0xfffffffe00000001UL, 0xffffffffUL },
		      { 0xfffffffe00000000UL, 0xfffffffeUL } };
	for (auto &c : roots)
		EXPECT_EQ(int_sqrt(c.x), c.r) << c.x;
	std::mt19937_64 rng(2);
	for (int i = 0; i < 20000; i++) {
		unsigned long x = rng() >> (rng() % 64);
		unsigned long r = int_sqrt(x);
		ASSERT_LE((unsigned __int128)r * r, x);
		ASSERT_GT((unsigned __int128)(r + 1) * (r + 1), x);
	}
}

TEST(IntMath, ReciprocalDivides)
{
	auto r1 = reciprocal_value(1);
	EXPECT_EQ(r1.m, 1u);
	EXPECT_EQ(r1.sh1, 0);
	EXPECT_EQ(r1.sh2, 0);
	auto r7 = reciprocal_value(7);
	EXPECT_EQ(r7.m, 613566757u);
	EXPECT_EQ(r7.sh1, 1);
	EXPECT_EQ(r7.sh2, 2);
	EXPECT_EQ(reciprocal_divide(100, r7), 14u);
	std::mt19937 rng(3);
	for (int i = 0; i < 2000; i++) {
		u32 d = rng() >> (rng() % 32);
		if (!d)
			d = 1;
		auto r = reciprocal_value(d);
		for (int j = 0; j < 50; j++) {
			u32 a = j < 3 ? (u32[]){ 0, ~0u, d }[j] : (u32)rng();
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << "/" << d;
		}
	}
}

/* The advanced reciprocal: with the wide flag the quotient is
 * (a*m >> 32 + a) >> sh computed in 64 bits; otherwise a*m >> (32 + sh). */
TEST(IntMath, ReciprocalAdvancedDivides)
{
	auto one = reciprocal_value_adv(1, 32);
	EXPECT_EQ(one.sh, 0);
	EXPECT_EQ(one.exp, 0);
	EXPECT_TRUE(one.is_wide_m);
	EXPECT_EQ(one.m, 1u); /* low 32 bits of 2^32 + 2^0 */
	std::mt19937 rng(4);
	for (int i = 0; i < 2000; i++) {
		u32 d = (rng() >> (rng() % 32)) & 0x7fffffff;
		if (!d)
			d = 3;
		auto r = reciprocal_value_adv(d, 32);
		for (int j = 0; j < 30; j++) {
			u32 a = (u32)rng();
			u64 q;
			if (r.is_wide_m) {
				u64 t = ((u64)a * r.m) >> 32;
				q = (t + a) >> r.sh; /* fits: t + a < 2^33, sh >= 1 or d == 1 */
				if (d == 1)
					q = a;
			} else {
				q = ((u64)a * r.m) >> (32 + r.sh);
			}
			ASSERT_EQ(q, a / d) << a << "/" << d;
		}
	}
	int before = host_warn_count;
	reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_NE(host_log.find("ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor"),
		  std::string::npos);
}

TEST(IntMath, MulDiv)
{
	EXPECT_EQ(mul_u64_u64_div_u64(1000000000000ULL, 1000000000000ULL, 1000000000ULL), 1000000000000000ULL);
	EXPECT_EQ(mul_u64_u64_div_u64(43980465100800ULL, 100000000ULL, 1000000000ULL), 4398035251080ULL);
	EXPECT_EQ(mul_u64_u64_div_u64(100000000ULL, 43980465100800ULL, 1000000000ULL), 4398046510080ULL);
	EXPECT_EQ(mul_u64_u64_div_u64(0, 5, 3), 0u);
	std::mt19937_64 rng(5);
	for (int i = 0; i < 20000; i++) {
		u64 a = rng() >> (rng() % 64), b = rng() >> (rng() % 64), c = (rng() >> (rng() % 64)) | 1;
		unsigned __int128 exact = (unsigned __int128)a * b / c;
		u64 got = mul_u64_u64_div_u64(a, b, c);
		/* Exact whenever the product surely fits (the top bits add up to
		 * at most 62), or c divides b; otherwise precision is dropped by
		 * design (the walk-through above). */
		bool fits = a && b && (63 - __builtin_clzll(a)) + (63 - __builtin_clzll(b)) <= 62;
		if (!a || !b || fits || b % c == 0)
			ASSERT_EQ(got, (u64)exact) << a << " " << b << " " << c;
	}
	u64 rem;
	EXPECT_EQ(iter_div_u64_rem(2500000000ULL, 1000000000u, &rem), 2u);
	EXPECT_EQ(rem, 500000000u);
	EXPECT_EQ(iter_div_u64_rem(5, 7, &rem), 0u);
	EXPECT_EQ(rem, 5u);
}

TEST(IntMath, RationalApproximation)
{
	struct {
		unsigned long gn, gd, mn, md, n, d;
	} cases[] = {
		{ 31415, 10000, 255, 255, 245, 78 }, { 31415, 10000, 22, 7, 22, 7 }, { 31415, 10000, 7, 7, 3, 1 },
		{ 1000, 1, 255, 255, 255, 1 },       { 1, 1000, 255, 255, 0, 1 },    { 6, 4, 255, 255, 3, 2 },
		{ 5, 0, 255, 255, 1, 0 },
	};
	for (auto &c : cases) {
		unsigned long n, d;
		rational_best_approximation(c.gn, c.gd, c.mn, c.md, &n, &d);
		EXPECT_EQ(n, c.n) << c.gn << "/" << c.gd;
		EXPECT_EQ(d, c.d) << c.gn << "/" << c.gd;
	}
	/* Never worse than the best fraction found by brute force. */
	std::mt19937 rng(6);
	for (int i = 0; i < 300; i++) {
		unsigned long gn = rng() % 100000 + 1, gd = rng() % 100000 + 1, mn = rng() % 200 + 1, md = rng() % 200 + 1;
		unsigned long n, d;
		rational_best_approximation(gn, gd, mn, md, &n, &d);
		ASSERT_LE(n, mn);
		ASSERT_LE(d, md);
		ASSERT_GT(d, 0u);
		double target = (double)gn / gd, err = std::fabs((double)n / d - target), best = 1e300;
		for (unsigned long dd = 1; dd <= md; dd++) {
			unsigned long nn = (unsigned long)std::llround(target * dd);
			if (nn > mn)
				nn = mn;
			best = std::min(best, std::fabs((double)nn / dd - target));
		}
		ASSERT_LE(err, best * (1 + 1e-9) + 1e-15) << gn << "/" << gd << " max " << mn << "/" << md;
	}
}

} // namespace
