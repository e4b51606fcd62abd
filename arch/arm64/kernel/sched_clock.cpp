/* The scheduler clock until the clock-source code provides sched_clock:
 * the architected counter converted to nanoseconds. */
#include <vemar/types.h>
#include <asm/arch_timer.h>

extern "C" __weak u64 sched_clock(void)
{
	u64 freq = arch_timer_get_cntfrq();
	u64 cnt = __arch_counter_get_cntvct();
	if (!freq)
		return 0;
	return cnt / freq * 1000000000ULL + cnt % freq * 1000000000ULL / freq;
}
