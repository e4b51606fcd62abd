/* Integer square root, digit by digit, two bits at a time. */
#include <vemar/math.h>

unsigned long int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;
	/* The largest power of four not above x. */
	unsigned long m = 1UL << ((63 - __builtin_clzl(x)) & ~1);
	unsigned long y = 0;
	while (m) {
		unsigned long b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}
