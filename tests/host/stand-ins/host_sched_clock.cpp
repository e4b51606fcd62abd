/* Host stand-in: a scheduler clock the test sets (host_sched_clock_ns), for
 * the scheduler cases that drive run-queue time by hand. */
#include "host_support.h"

unsigned long long host_sched_clock_ns;

extern "C" unsigned long long sched_clock(void)
{
	return host_sched_clock_ns;
}
