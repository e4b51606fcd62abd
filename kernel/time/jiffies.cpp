/* The tick counter and the "jiffies" clock source built on it: the clock
 * timekeeping starts on, and the fallback when no counter is registered. */
#include <vemar/jiffies.h>
#include <vemar/clocksource.h>
#include <vemar/init.h>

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

namespace {

u64 jiffies_read(struct clocksource *cs)
{
	return READ_ONCE(jiffies_64);
}

/* Tick length in nanoseconds, shifted by 8 so that NTP can steer it. */
constexpr u32 JIFFIES_SHIFT = 8;
static_assert(((u64)TICK_NSEC << JIFFIES_SHIFT) == 853333248);

struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = (u32)TICK_NSEC << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32000000,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
};

} // namespace

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

int __init init_jiffies_clocksource(void)
{
	return __clocksource_register(&clocksource_jiffies);
}
core_initcall(init_jiffies_clocksource);
