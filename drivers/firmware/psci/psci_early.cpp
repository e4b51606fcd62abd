/* PSCI calls before the firmware drivers exist: the conduit is the "method"
 * of the device tree's PSCI node. */
#include <vemar/psci.h>
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <libfdt.h>

long psci_early_call(unsigned long fn)
{
	const void *fdt = initial_boot_params;
	const char *method = nullptr;
	if (fdt) {
		int node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci-0.2");
		if (node < 0)
			node = fdt_node_offset_by_compatible(fdt, -1, "arm,psci");
		if (node >= 0)
			method = (const char *)fdt_getprop(fdt, node, "method", nullptr);
	}
	if (!method)
		return -ENODEV;
	register unsigned long x0 __asm__("x0") = fn;
	if (!strcmp(method, "smc"))
		__asm__ volatile("smc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
	else
		__asm__ volatile("hvc #0" : "+r"(x0)::"x1", "x2", "x3", "memory");
	return (long)x0;
}
