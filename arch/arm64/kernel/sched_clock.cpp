/* The scheduler clock until the clock-source code provides sched_clock:
 * the architected counter in nanoseconds, by a multiply and shift worked
 * out from the counter frequency on first use. */
#include <vemar/types.h>
#include <asm/arch_timer.h>

namespace {

constexpr unsigned int kShift = 24;
u64 mult;

} // namespace

extern "C" __weak u64 sched_clock(void)
{
	if (unlikely(!mult)) {
		u64 freq = arch_timer_get_cntfrq();
		if (!freq)
			return 0;
		mult = (1000000000ULL << kShift) / freq;
	}
	return (u64)(((unsigned __int128)__arch_counter_get_cntvct() * mult) >> kShift);
}
