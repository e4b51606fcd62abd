/* The system information files of /proc as text: each file's show
 * routine gathers its figures and hands them to a renderer here, so the
 * byte layout can be checked from fixed records.  meminfo's figures are in
 * pages, except the kernel stacks in KiB. */
#pragma once

#include <vemar/types.h>

struct seq_file;

struct meminfo_figures {
	unsigned long total, free, available, buffers, cached, swapcached;
	unsigned long lru[5]; /* inactive anon, active anon, inactive file, active file, unevictable */
	unsigned long mlocked, swap_total, swap_free, dirty, writeback, anon, mapped, shmem;
	unsigned long kreclaimable_misc, slab_reclaimable, slab_unreclaimable, kernel_stack_kb, pagetables;
	unsigned long bounce, writeback_tmp, commit_limit, committed, vmalloc_used, percpu;
	unsigned long anon_huge, shmem_huge, shmem_pmd_mapped, file_huge, file_pmd_mapped;
};

/* The ten CPU-time figures of a /proc/stat line, in nanoseconds, in the
 * file's order: user, nice, system, idle, iowait, irq, softirq, steal,
 * guest, guest_nice. */
struct stat_cpu_times {
	u64 t[10];
};

struct stat_figures {
	struct stat_cpu_times sum;
	unsigned int ncpus;
	const int *cpu_ids;			/* the online CPUs' numbers */
	const struct stat_cpu_times *cpus;	/* one per online CPU */
	u64 irq_total;
	unsigned int nr_irqs;
	const unsigned int *irqs;		/* the count of every interrupt number */
	unsigned long long ctxt;
	unsigned long long btime;
	unsigned long processes;
	unsigned int running, blocked;
	unsigned int softirq[10];
};

__BEGIN_DECLS
void stat_render(struct seq_file *m, const struct stat_figures *f);
void meminfo_gather(struct meminfo_figures *f);
void meminfo_render(struct seq_file *m, const struct meminfo_figures *f);
/* Load averages in 11-bit fixed point, already rounded. */
void loadavg_render(struct seq_file *m, const unsigned long avnrun[3], unsigned int running, int threads,
		    int last_pid);
/* Uptime and summed idle time in nanoseconds. */
void uptime_render(struct seq_file *m, u64 uptime_ns, u64 idle_ns);
__END_DECLS
