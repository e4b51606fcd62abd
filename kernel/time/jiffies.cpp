/* The tick counter.  The "jiffies" clock source built on it lives with
 * the registry (clocksource.cpp). */
#include <vemar/jiffies.h>

__BEGIN_DECLS
u64 jiffies_64 __aligned(8) = INITIAL_JIFFIES;
__END_DECLS
/* The low word of jiffies_64; on a 64-bit little-endian kernel all of it,
 * at the same address. */
__asm__(".globl jiffies\n.set jiffies, jiffies_64");

u64 get_jiffies_64(void)
{
	return READ_ONCE(jiffies_64);
}
