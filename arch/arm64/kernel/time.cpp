/* The architecture's time set-up: the device tree's timers, then the
 * architected timer's rate, which the delay loop's calibration takes
 * instead of measuring. */
#include <vemar/init.h>
#include <vemar/panic.h>
#include <vemar/jiffies.h>
#include <vemar/delay.h>
#include <asm/arch_timer.h>
#include <vemar/clk-provider.h>

__BEGIN_DECLS
void timer_probe(void);
void time_init(void);
unsigned long lpj_fine;
__END_DECLS

void __init time_init(void)
{
	of_clk_init(nullptr);
	timer_probe();
	u32 arch_timer_rate = arch_timer_get_rate();
	if (!arch_timer_rate)
		panic("Unable to initialise architected timer.\n");
	/* Delays run on the counter: a "loop" is one counter tick. */
	lpj_fine = arch_timer_rate / HZ;
}
