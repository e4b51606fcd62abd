/* Integer power by square-and-multiply; products wrap modulo 2^64. */
#include <vemar/math.h>

u64 int_pow(u64 base, unsigned int exp)
{
	u64 result = 1;
	while (exp) {
		if (exp & 1)
			result *= base;
		exp >>= 1;
		base *= base;
	}
	return result;
}
