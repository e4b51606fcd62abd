/* 64-bit scaled products and short divisions. */
#include <vemar/math64.h>

namespace {
int ilog2_u64(u64 v)
{
	return 63 - __builtin_clzll(v);
}
} // namespace

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	if (!a || !b)
		return 0;
	if (ilog2_u64(a) + ilog2_u64(b) <= 62)
		return a * b / c;

	/* (b / c) * a wraps only when the true result does not fit either. */
	u64 res = (b / c) * a;
	b %= c;
	if (!b)
		return res;
	int shift = ilog2_u64(a) + ilog2_u64(b) - 62;
	if (shift > 0) {
		/* Drop precision from the divisor side so a * b fits. */
		b >>= shift;
		c >>= shift;
		if (!c)
			return res;
	}
	return res + a * b / c;
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 quotient = 0;
	while (dividend >= divisor) {
		dividend -= divisor;
		quotient++;
	}
	*remainder = dividend;
	return quotient;
}
