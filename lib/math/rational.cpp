/* Best rational approximation by continued fractions, taking the last
 * semi-convergent that fits the bounds when it is the closer choice. */
#include <vemar/rational.h>
#include <vemar/kernel.h>

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1; /* older convergent */
	unsigned long n1 = 1, d1 = 0; /* previous convergent */

	while (d) {
		unsigned long dp = d;
		unsigned long a = n / d;
		d = n % d;
		n = dp;
		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = d1 ? (max_denominator - d0) / d1 : ULONG_MAX;
			if (n1)
				t = min(t, (max_numerator - n0) / n1);
			/* The semi-convergent is closer when its term is more than
			 * half of a, or exactly half and the remainder favours it. */
			if (!d1 || 2 * t > a || (2 * t == a && d0 * dp > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		d0 = d1;
		n1 = n2;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
