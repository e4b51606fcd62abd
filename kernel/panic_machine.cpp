/* The machine end of the panic path: stopping this CPU and busy-waiting
 * on the architected counter (no timers exist while panicking).  The
 * emergency restart is the reboot code's (kernel/reboot.cpp). */
#include <vemar/psci.h>
#include <vemar/panic.h>
#include <vemar/string.h>
#include <asm/io.h>
#include <asm/arch_timer.h>

void panic_mdelay(unsigned int ms)
{
	arch_counter_spin_ms(ms);
}

