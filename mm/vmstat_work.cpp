/* The periodic side of the memory counters: each CPU's fold work on
 * "mm_percpu_wq", the shepherd that restarts it for CPUs with deltas, the
 * fold before an idle CPU's tick stops, the CPU hot-plug states, and the
 * on-demand refresh behind /proc/sys/vm/stat_refresh. */
#include <vemar/vmstat.h>
#include <vemar/mm.h>
#include <vemar/workqueue.h>
#include <vemar/cpuhotplug.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/nodemask.h>
#include <vemar/timer.h>
#include <vemar/sched.h>
#include <vemar/smp.h>
#include <vemar/sysctl.h>
#include <vemar/printk.h>
#include <vemar/init.h>

int sysctl_stat_interval = HZ;

namespace {

DEFINE_PER_CPU(struct delayed_work, vmstat_work);
struct delayed_work shepherd;

/* Without NUMA information every CPU sits on node 0. */
int cpu_node(unsigned int)
{
	return 0;
}

unsigned long stat_period(void)
{
	return round_jiffies_relative((unsigned long)sysctl_stat_interval);
}

/* Runs on its own CPU: fold, and come back while there is something to
 * fold; an idle period leaves the restart to the shepherd. */
void vmstat_update(struct work_item *)
{
	if (refresh_cpu_vm_stats(true))
		queue_delayed_work_on((int)smp_processor_id(), mm_percpu_wq, this_cpu_ptr(&vmstat_work),
				      stat_period());
}

void vmstat_shepherd(struct work_item *)
{
	cpus_read_lock();
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		struct delayed_work *dw = &per_cpu(vmstat_work, cpu);
		if (!delayed_work_pending(dw) && vmstat_need_update((int)cpu))
			queue_delayed_work_on((int)cpu, mm_percpu_wq, dw, 0);
		cond_resched();
	}
	cpus_read_unlock();
	queue_delayed_work(system_wq, &shepherd, stat_period());
}

int vmstat_cpu_online(unsigned int cpu)
{
	refresh_zone_stat_thresholds();
	node_set_state(cpu_node(cpu), N_CPU);
	return 0;
}

int vmstat_cpu_down_prep(unsigned int cpu)
{
	cancel_delayed_work_sync(&per_cpu(vmstat_work, cpu));
	return 0;
}

int vmstat_cpu_dead(unsigned int cpu)
{
	refresh_zone_stat_thresholds();
	int node = cpu_node(cpu);
	if (cpumask_empty(cpumask_of_node(node)))
		node_clear_state(node, N_CPU);
	return 0;
}

void refresh_vm_stats(struct work_item *)
{
	refresh_cpu_vm_stats(true);
}

} // namespace

void quiet_vmstat(void)
{
	if (system_state != SYSTEM_RUNNING)
		return;
	if (!delayed_work_pending(this_cpu_ptr(&vmstat_work)))
		return;
	if (!vmstat_need_update((int)smp_processor_id()))
		return;
	/* The pending work stays queued: it finds nothing and stops. */
	refresh_cpu_vm_stats(false);
}

int vmstat_refresh(struct ctl_table *, int write, void *, size_t *lenp, loff_t *ppos)
{
	int err = schedule_on_each_cpu(refresh_vm_stats);
	if (err)
		return err;
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (i == NR_ZONE_WRITE_PENDING || i == NR_FREE_CMA_PAGES)
			continue;
		long v = atomic_long_read(&vm_zone_stat[i]);
		if (v < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[i], v);
	}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (i == NR_WRITEBACK)
			continue;
		long v = atomic_long_read(&vm_node_stat[i]);
		if (v < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NUMA_EVENT_ITEMS + i],
				v);
	}
	if (write)
		*ppos += (loff_t)*lenp;
	else
		*lenp = 0;
	return 0;
}

void __init init_mm_internals(void)
{
	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);
	if (cpuhp_setup_state_nocalls(CPUHP_MM_VMSTAT_DEAD, "mm/vmstat:dead", nullptr, vmstat_cpu_dead) < 0)
		pr_err("vmstat: failed to register 'dead' hotplug state\n");
	if (cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/vmstat:online", vmstat_cpu_online,
				      vmstat_cpu_down_prep) < 0)
		pr_err("vmstat: failed to register 'online' hotplug state\n");
	cpus_read_lock();
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		node_set_state(cpu_node(cpu), N_CPU);
	}
	cpus_read_unlock();
	for_each_possible_cpu(cpu)
	{
		INIT_DEFERRABLE_WORK(per_cpu_ptr(&vmstat_work, cpu), vmstat_update);
	}
	INIT_DEFERRABLE_WORK(&shepherd, vmstat_shepherd);
	queue_delayed_work(system_wq, &shepherd, stat_period());
}
