/* Starting, stopping and killing CPUs through PSCI. */
#define pr_fmt(fmt) "psci: " fmt
#include <asm/cpu_ops.h>
#include <asm/memory.h>
#include <vemar/psci.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/jiffies.h>
#include <vemar/delay.h>
#include <vemar/sched.h>
#include <vemar/bug.h>

namespace {

int cpu_psci_cpu_init(unsigned int)
{
	return 0;
}

int cpu_psci_cpu_prepare(unsigned int cpu)
{
	if (!psci_ops.cpu_on) {
		pr_err("no cpu_on method, not booting CPU%d\n", cpu);
		return -ENODEV;
	}
	return 0;
}

int cpu_psci_cpu_boot(unsigned int cpu)
{
	phys_addr_t pa_secondary_entry = __pa_symbol(secondary_entry);
	int err = psci_ops.cpu_on(cpu_logical_map(cpu), pa_secondary_entry);
	if (err)
		pr_err("failed to boot CPU%d (%d)\n", cpu, err);
	return err;
}

bool cpu_psci_cpu_can_disable(unsigned int cpu)
{
	return !psci_tos_resident_on((int)cpu);
}

int cpu_psci_cpu_disable(unsigned int cpu)
{
	if (!psci_ops.cpu_off)
		return -EOPNOTSUPP;
	if (psci_tos_resident_on((int)cpu))
		return -EPERM;
	return 0;
}

void cpu_psci_cpu_die(unsigned int cpu)
{
	/* A power-down state: the CPU's context is not kept. */
	u32 state = 1U << PSCI_0_2_POWER_STATE_TYPE_SHIFT;
	int ret = psci_ops.cpu_off(state);
	pr_crit("unable to power off CPU%u (%d)\n", cpu, ret);
}

int cpu_psci_cpu_kill(unsigned int cpu)
{
	if (!psci_ops.affinity_info)
		return 0;
	/* The dying CPU may still be on its way to the firmware. */
	unsigned long start = jiffies, end = start + msecs_to_jiffies(100);
	int err;
	do {
		err = psci_ops.affinity_info(cpu_logical_map(cpu), 0);
		if (err == PSCI_0_2_AFFINITY_LEVEL_OFF) {
			pr_info("CPU%d killed (polled %d ms)\n", cpu, jiffies_to_msecs(jiffies - start));
			return 0;
		}
		/* No microsecond sleep exists: the shortest timed sleep. */
		msleep(1);
	} while (time_before(jiffies, end));
	pr_warn("CPU%d may not have shut down cleanly (AFFINITY_INFO reports %d)\n", cpu, err);
	return -ETIMEDOUT;
}

} // namespace

const struct cpu_method_ops cpu_psci_ops = {
	.name = "psci",
	.cpu_init = cpu_psci_cpu_init,
	.cpu_prepare = cpu_psci_cpu_prepare,
	.cpu_boot = cpu_psci_cpu_boot,
	.cpu_postboot = nullptr,
	.cpu_can_disable = cpu_psci_cpu_can_disable,
	.cpu_disable = cpu_psci_cpu_disable,
	.cpu_die = cpu_psci_cpu_die,
	.cpu_kill = cpu_psci_cpu_kill,
	.cpu_init_idle = nullptr,
	.cpu_suspend = nullptr,
};
