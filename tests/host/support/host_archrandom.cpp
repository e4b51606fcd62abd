/* Host layer: the machine's seed sources for the random-number driver.  No
 * random-number register; the "cycle counter" is the host's clock, and no
 * interrupt is ever in progress. */
#include <vemar/archrandom.h>
#include <time.h>

bool host_archrandom_has_seed;
unsigned long long host_archrandom_seed = 0x243f6a8885a308d3ULL;

bool arch_get_random_seed_u64(u64 *v)
{
	if (!host_archrandom_has_seed)
		return false;
	host_archrandom_seed = host_archrandom_seed * 6364136223846793005ULL + 1442695040888963407ULL;
	*v = host_archrandom_seed;
	return true;
}

unsigned long random_get_entropy(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (unsigned long)ts.tv_sec * 1000000000UL + (unsigned long)ts.tv_nsec;
}

unsigned long random_irq_ip(void)
{
	return 0;
}
