/* Starting CPUs that firmware parks on a release address: each is sent
 * into the kernel's holding pen, where it waits for its hardware
 * identifier. */
#include <asm/cpu_ops.h>
#include <asm/memory.h>
#include <asm/io.h>
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/errno.h>

namespace {

u64 cpu_release_addr[NR_CPUS];

int smp_spin_table_cpu_init(unsigned int cpu)
{
	struct device_node *dn = of_get_cpu_node((int)cpu, nullptr);
	if (!dn)
		return -ENODEV;
	int ret = of_property_read_u64(dn, "cpu-release-addr", &cpu_release_addr[cpu]);
	if (ret)
		pr_err("CPU %d: missing or invalid cpu-release-addr property\n", cpu);
	return ret;
}

int smp_spin_table_cpu_prepare(unsigned int cpu)
{
	if (!cpu_release_addr[cpu])
		return -ENODEV;
	/* The word may sit anywhere, even outside the kernel's memory. */
	u64 *release_addr = (u64 *)ioremap_cache(cpu_release_addr[cpu], sizeof(u64));
	if (!release_addr)
		return -ENOMEM;
	/* Little-endian, as the waiting CPU reads it with its caches off. */
	__atomic_store_n(release_addr, (u64)__pa_symbol(secondary_holding_pen), __ATOMIC_RELAXED);
	dcache_clean_inval_poc_range(release_addr, sizeof(*release_addr));
	__asm__ volatile("sev" ::: "memory");
	iounmap(release_addr);
	return 0;
}

int smp_spin_table_cpu_boot(unsigned int cpu)
{
	__atomic_store_n(&secondary_holding_pen_release, cpu_logical_map(cpu), __ATOMIC_RELAXED);
	dcache_clean_inval_poc_range((const void *)&secondary_holding_pen_release, sizeof(u64));
	__asm__ volatile("sev" ::: "memory");
	return 0;
}

} // namespace

const struct cpu_method_ops smp_spin_table_ops = {
	.name = "spin-table",
	.cpu_init = smp_spin_table_cpu_init,
	.cpu_prepare = smp_spin_table_cpu_prepare,
	.cpu_boot = smp_spin_table_cpu_boot,
	.cpu_postboot = nullptr,
	.cpu_can_disable = nullptr,
	.cpu_disable = nullptr,
	.cpu_die = nullptr,
	.cpu_kill = nullptr,
	.cpu_init_idle = nullptr,
	.cpu_suspend = nullptr,
};
