/* Reciprocals for division by invariant integers using multiplication. */
#include <vemar/reciprocal_div.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>

namespace {
/* ceil(log2(d)) for d >= 1: the bit length of d - 1. */
unsigned int ceil_log2(u32 d)
{
	return d > 1 ? 32 - __builtin_clz(d - 1) : 0;
}
} // namespace

struct reciprocal_value_rec reciprocal_value(u32 d)
{
	struct reciprocal_value_rec r;
	unsigned int l = ceil_log2(d);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;
	r.m = (u32)m;
	r.sh1 = (u8)(l < 1 ? l : 1);
	r.sh2 = (u8)(l > 1 ? l - 1 : 0);
	return r;
}

struct reciprocal_value_adv_rec reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv_rec r;
	unsigned int l = ceil_log2(d);
	/* Divisors above 2^31 need 2^64 and up below; the caller must handle
	 * them itself. */
	WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
	     "reciprocal_value_adv");
	if (l == 32)
		l = 31; /* keeps the arithmetic defined; the result is not usable */
	unsigned int post_shift = l;
	u64 mlow = (1ULL << (32 + l)) / d;
	u64 mhigh = ((1ULL << (32 + l)) + (1ULL << (32 + l - prec))) / d;
	while (post_shift > 0) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
		post_shift--;
	}
	r.m = (u32)mhigh;
	r.sh = (u8)post_shift;
	r.exp = (u8)ceil_log2(d);
	r.is_wide_m = mhigh > U32_MAX;
	return r;
}
