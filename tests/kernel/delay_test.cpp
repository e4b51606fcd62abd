/* The counter-driven delays wait at least as long as asked, measured on
 * the same counter. */
#include <vemar/ktest.h>
#include <vemar/delay.h>
#include <asm/sysreg.h>

namespace {

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

/* Counter ticks in ns nanoseconds, rounded up. */
u64 ticks_for_ns(u64 ns)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return (ns * freq + 999999999) / 1000000000;
}

constexpr unsigned long kUsecs[] = { 1, 2, 10, 100, 1000 };
constexpr unsigned long kNsecs[] = { 1, 100, 1000, 50000 };

} // namespace

KTEST(delay, udelay_waits_long_enough)
{
	for (unsigned long us : kUsecs) {
		u64 t0 = now();
		__udelay(us);
		u64 t1 = now();
		if (t1 - t0 < ticks_for_ns(us * 1000))
			ktest_printf("ktest: delay: udelay(%lu) took %llu ticks\n", us, t1 - t0);
		KT_EXPECT(t1 - t0 >= ticks_for_ns(us * 1000));
	}
}

KTEST(delay, ndelay_and_delay)
{
	for (unsigned long ns : kNsecs) {
		u64 t0 = now();
		__ndelay(ns);
		u64 t1 = now();
		KT_EXPECT(t1 - t0 >= ticks_for_ns(ns));
	}
	u64 t0 = now();
	__delay(1000);
	KT_EXPECT(now() - t0 >= 1000);
	/* Zero cycles returns at once. */
	t0 = now();
	__delay(0);
	KT_EXPECT(now() - t0 < 1000000);
}
