/* The machine end of the panic path: stopping this CPU, busy-waiting on
 * the architected counter (no timers exist while panicking, and none exist
 * yet at all) and the emergency restart through PSCI SYSTEM_RESET, using
 * the conduit the device tree's PSCI node names. */
#include <vemar/panic.h>
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <asm/io.h>
#include <libfdt.h>

namespace {

constexpr unsigned long PSCI_0_2_FN_SYSTEM_RESET = 0x84000009;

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
	const void *fdt = get_early_fdt_ptr();
	const char *method = nullptr;
	if (fdt) {
		int node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci-0.2");
		if (node < 0)
			node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci");
		if (node >= 0)
			method = (const char *)fdt_getprop(fdt, node, "method", nullptr);
	}
	if (!method)
		return;
	register unsigned long x0 __asm__("x0") = PSCI_0_2_FN_SYSTEM_RESET;
	if (!strcmp(method, "smc"))
		__asm__ volatile("smc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
	else
		__asm__ volatile("hvc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
}
