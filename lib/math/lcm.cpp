/* Least common multiple; divides first so the product overflows only when
 * the result itself does. */
#include <vemar/gcd.h>

unsigned long lcm(unsigned long a, unsigned long b)
{
	if (!a || !b)
		return 0;
	return (a / gcd(a, b)) * b;
}

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);
	if (l)
		return l;
	return b ? b : a;
}
