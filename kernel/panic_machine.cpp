/* The machine end of the panic path: stopping this CPU, busy-waiting on
 * the architected counter (no timers exist while panicking, and none exist
 * yet at all) and the emergency restart through PSCI SYSTEM_RESET, using
 * the conduit the device tree's PSCI node names. */
#include <vemar/psci.h>
#include <vemar/panic.h>
#include <vemar/string.h>
#include <asm/io.h>

namespace {


u64 read_cntvct(void)
{
	u64 v;
	__asm__ volatile("isb; mrs %0, cntvct_el0" : "=r"(v)::"memory");
	return v;
}

u64 read_cntfrq(void)
{
	u64 v;
	__asm__ volatile("mrs %0, cntfrq_el0" : "=r"(v));
	return v;
}

} // namespace

void panic_mdelay(unsigned int ms)
{
	u64 end = read_cntvct() + read_cntfrq() / 1000 * ms;
	while ((s64)(read_cntvct() - end) < 0)
		cpu_relax();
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
