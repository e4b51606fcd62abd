/* Binary gcd: shifts and subtractions only, no division. */
#include <vemar/gcd.h>

unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;
	if (!a || !b)
		return r;
	/* The largest power of two dividing both. */
	unsigned long pow2 = r & -r;
	b >>= __builtin_ctzl(b);
	if (b == 1)
		return pow2;
	for (;;) {
		a >>= __builtin_ctzl(a);
		if (a == 1)
			return pow2;
		if (a == b)
			return a << __builtin_ctzl(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}
