/* /proc/stat: the CPU-time counters summed and per online CPU, the
 * interrupt counts, context switches, boot time, forks and the runnable
 * and blocked tasks, and the soft-interrupt counts. */
#include "internal.h"
#include <vemar/proc_sysinfo.h>
#include <vemar/seq_file.h>
#include <vemar/kernel_stat.h>
#include <vemar/cpumask.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/tick.h>
#include <vemar/ktime.h>
#include <vemar/slab.h>
#include <vemar/init.h>

namespace {
constexpr u64 NSEC_PER_USEC_ = 1000;

/* Idle and I/O-wait time: the tick-less accounting of an online CPU, or
 * the tick's counters where that has no figure. */
u64 get_idle_time(int cpu)
{
	u64 idle_usecs = cpu_online(cpu) ? get_cpu_idle_time_us(cpu, nullptr) : (u64)-1;
	if (idle_usecs == (u64)-1)
		return kcpustat_cpu(cpu).cpustat[CPUTIME_IDLE];
	return idle_usecs * NSEC_PER_USEC_;
}

u64 get_iowait_time(int cpu)
{
	u64 iowait_usecs = cpu_online(cpu) ? get_cpu_iowait_time_us(cpu, nullptr) : (u64)-1;
	if (iowait_usecs == (u64)-1)
		return kcpustat_cpu(cpu).cpustat[CPUTIME_IOWAIT];
	return iowait_usecs * NSEC_PER_USEC_;
}

void cpu_times(int cpu, struct stat_cpu_times *c)
{
	const u64 *s = kcpustat_cpu(cpu).cpustat;
	c->t[0] = s[CPUTIME_USER];
	c->t[1] = s[CPUTIME_NICE];
	c->t[2] = s[CPUTIME_SYSTEM];
	c->t[3] = get_idle_time(cpu);
	c->t[4] = get_iowait_time(cpu);
	c->t[5] = s[CPUTIME_IRQ];
	c->t[6] = s[CPUTIME_SOFTIRQ];
	c->t[7] = s[CPUTIME_STEAL];
	c->t[8] = s[CPUTIME_GUEST];
	c->t[9] = s[CPUTIME_GUEST_NICE];
}

int show_stat(struct seq_file *p, void *)
{
	struct stat_figures f = {};
	unsigned ncpus = nr_cpu_ids;
	auto *cpus = (struct stat_cpu_times *)kcalloc(ncpus, sizeof(struct stat_cpu_times), GFP_KERNEL);
	auto *ids = (int *)kcalloc(ncpus, sizeof(int), GFP_KERNEL);
	unsigned nirq = nr_irqs > 0 ? (unsigned)nr_irqs : 0;
	auto *irqs = (unsigned int *)kcalloc(nirq ? nirq : 1, sizeof(unsigned int), GFP_KERNEL);
	if (!cpus || !ids || !irqs) {
		kfree(cpus);
		kfree(ids);
		kfree(irqs);
		return -ENOMEM;
	}
	int cpu;
	for_each_possible_cpu(cpu) {
		struct stat_cpu_times c;
		cpu_times(cpu, &c);
		for (int i = 0; i < 10; i++)
			f.sum.t[i] += c.t[i];
		f.irq_total += per_cpu(kstat, cpu).irq_total;
		for (int i = 0; i < (int)NR_SOFTIRQS; i++)
			f.softirq[i] += kstat_softirqs_cpu((unsigned)i, cpu);
	}
	for_each_online_cpu(cpu) {
		if (f.ncpus >= ncpus)
			break;
		ids[f.ncpus] = cpu;
		cpu_times(cpu, &cpus[f.ncpus]);
		f.ncpus++;
	}
	for (unsigned i = 0; i < nirq; i++)
		irqs[i] = kstat_irqs_usr(i);
	f.cpu_ids = ids;
	f.cpus = cpus;
	f.nr_irqs = nirq;
	f.irqs = irqs;
	f.ctxt = nr_context_switches();
	struct timespec64 boottime;
	getboottime64(&boottime);
	f.btime = (unsigned long long)boottime.tv_sec;
	f.processes = total_forks;
	f.running = nr_running();
	f.blocked = nr_iowait();
	stat_render(p, &f);
	kfree(cpus);
	kfree(ids);
	kfree(irqs);
	return 0;
}

int stat_open(struct inode *inode, struct file *file)
{
	size_t size = 1024 + 128 * (size_t)num_online_cpus() + 2 * (size_t)(nr_irqs > 0 ? nr_irqs : 0);
	return single_open_size(file, show_stat, nullptr, size);
}

long stat_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return seq_read_kernel(file, buf, size, ppos);
}

const struct proc_ops stat_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = stat_open,
	.proc_read = stat_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};
} // namespace

/* The idle time of every possible CPU, for /proc/uptime. */
u64 proc_idle_time_sum(void)
{
	u64 idle = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		idle += get_idle_time(cpu);
	return idle;
}

extern "C" int __init proc_stat_init(void)
{
	proc_create("stat", 0, nullptr, &stat_proc_ops);
	return 0;
}
fs_initcall(proc_stat_init);
