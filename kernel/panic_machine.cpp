/* The machine end of the panic path: stopping this CPU, busy-waiting on
 * the architected counter (no timers exist while panicking, and none exist
 * yet at all) and the emergency restart through PSCI SYSTEM_RESET, using
 * the conduit the device tree's PSCI node names. */
#include <vemar/psci.h>
#include <vemar/panic.h>
#include <vemar/string.h>
#include <asm/io.h>
#include <asm/arch_timer.h>

void panic_mdelay(unsigned int ms)
{
	arch_counter_spin_ms(ms);
}

void panic_smp_self_stop(void)
{
	for (;;)
		__asm__ volatile("msr daifset, #3; wfi" ::: "memory");
}

__weak void emergency_restart(void)
{
	psci_early_call(PSCI_0_2_FN_SYSTEM_RESET);
}
