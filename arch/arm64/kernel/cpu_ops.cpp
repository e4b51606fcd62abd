/* Which firmware method each CPU is started with: the "enable-method" of
 * its device-tree node, looked up among the methods built. */
#include <asm/cpu_ops.h>
#include <vemar/of.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/cpumask.h>
#include <vemar/init.h>

namespace {

const struct cpu_method_ops *cpu_ops[NR_CPUS];

const struct cpu_method_ops *const dt_supported_cpu_ops[] = {
	&smp_spin_table_ops,
	&cpu_psci_ops,
};

const struct cpu_method_ops *cpu_get_ops(const char *name)
{
	for (const struct cpu_method_ops *ops : dt_supported_cpu_ops)
		if (!strcmp(name, ops->name))
			return ops;
	return nullptr;
}

bool is_cpu_node(const struct device_node *np)
{
	const char *type;
	if (!of_property_read_string(np, "device_type", &type))
		return !strcmp(type, "cpu");
	return of_node_name_eq(np, "cpu");
}

} // namespace

/* The node under /cpus whose "reg" is that CPU's hardware identifier. */
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread)
{
	if (thread)
		*thread = 0;
	struct device_node *cpus = of_find_node_by_path("/cpus");
	if (!cpus || cpu_logical_map((unsigned)cpu) == INVALID_HWID)
		return nullptr;
	int ac = of_n_addr_cells(cpus->child ? cpus->child : cpus);
	for (struct device_node *np = of_get_next_child(cpus, nullptr); np; np = of_get_next_child(cpus, np)) {
		if (!is_cpu_node(np))
			continue;
		int len;
		const u32 *reg = (const u32 *)of_get_property(np, "reg", &len);
		if (!reg || len < ac * 4)
			continue;
		if (of_read_number(reg, ac) == cpu_logical_map((unsigned)cpu))
			return np;
	}
	return nullptr;
}

int __init init_cpu_ops(int cpu)
{
	struct device_node *dn = of_get_cpu_node(cpu, nullptr);
	if (!dn) {
		if (!cpu)
			pr_err("Failed to find device node for boot cpu\n");
		return -ENODEV;
	}
	const char *method;
	if (of_property_read_string(dn, "enable-method", &method)) {
		/* The boot CPU is already running, so it need not have one. */
		if (cpu)
			pr_err("%pOF: missing enable-method property\n", dn);
		return -ENODEV;
	}
	const struct cpu_method_ops *ops = cpu_get_ops(method);
	if (!ops) {
		pr_warn("Unsupported enable-method: %s\n", method);
		return -EOPNOTSUPP;
	}
	cpu_ops[cpu] = ops;
	return 0;
}

const struct cpu_method_ops *get_cpu_ops(int cpu)
{
	return cpu_ops[cpu];
}
