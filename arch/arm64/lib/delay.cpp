/* Busy-wait delays driven by the architected counter (CNTVCT_EL0).
 *
 * Waits are measured in counter ticks, so they are independent of the CPU's
 * clock speed.  Long waits sleep in WFE when the timer's event stream is on,
 * which wakes the CPU every 100 us or so; the last stretch always spins. */
#include <vemar/delay.h>
#include <asm/arch_timer.h>

unsigned long loops_per_jiffy;

namespace {

inline u64 counter_now(void)
{
	return __arch_counter_get_cntvct();
}

inline u64 counter_freq(void)
{
	return arch_timer_get_cntfrq();
}

/* The event stream is enabled in the counter's control register; the timer
 * code turns it on, and until then nobody will wake a WFE in time. */
inline bool event_stream_on(void)
{
	return read_sysreg(cntkctl_el1) & (1 << 2);
}

unsigned long ticks_per_jiffy(void)
{
	unsigned long lpj = READ_ONCE(loops_per_jiffy);

	return lpj ? lpj : counter_freq() / HZ;
}

} // namespace

extern "C" void __delay(unsigned long cycles)
{
	u64 start = counter_now();

	if (event_stream_on()) {
		u64 slack = counter_freq() / 10000; /* ticks in 100 us */
		while (counter_now() - start + slack < cycles)
			__asm__ volatile("wfe" ::: "memory");
	}
	u64 spent = counter_now() - start;
	if (spent < cycles)
		arch_counter_spin(cycles - spent);
}

extern "C" void __const_udelay(unsigned long xloops)
{
	/* Rounded up: truncating would make a 1 us wait at 62.5 MHz last 62
	 * ticks, less than the microsecond asked for. */
	u64 ticks = ((u64)xloops * ticks_per_jiffy() * HZ + 0xffffffffULL) >> 32;

	__delay(ticks);
}

extern "C" void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * 0x10c7); /* 2^32 / 10^6, rounded up */
}

extern "C" void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * 5); /* 2^32 / 10^9, rounded up */
}
