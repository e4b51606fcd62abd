/* The text layouts of the process files of /proc (stat, status, statm
 * and the lines of maps), apart from the gathering of their figures, so
 * that the bytes process-listing tools parse can be checked from fixed
 * records.  Times are in nanoseconds; memory figures in pages unless a
 * field says bytes. */
#pragma once

#include <vemar/types.h>
#include <vemar/task_io_accounting.h>

struct seq_file;

struct proc_stat_record {
	int pid;
	const char *comm; /* up to 64 bytes are shown */
	char state;
	int ppid, pgrp, session, tty_nr, tty_pgrp;
	unsigned int flags;
	unsigned long min_flt, cmin_flt, maj_flt, cmaj_flt;
	u64 utime, stime, cutime, cstime;
	int priority, nice, num_threads;
	u64 start_time;
	unsigned long vsize; /* bytes */
	unsigned long rss, rsslim;
	unsigned long start_code, end_code, start_stack, esp, eip;
	u64 pending, blocked, ignored, caught;
	bool wchan;
	int exit_signal, cpu;
	unsigned int rt_priority, policy;
	u64 blkio_ticks;
	u64 gtime, cgtime;
	bool has_layout; /* fields 45 to 51 are shown (permitted, with an address space) */
	unsigned long start_data, end_data, start_brk, arg_start, arg_end, env_start, env_end;
	bool permitted;
	int exit_code;
};

/* The memory lines of status, in pages (page_tables in bytes). */
struct proc_task_mem_record {
	unsigned long peak_vm, total_vm, locked_vm, pinned_vm, hiwater_rss;
	unsigned long anon, file, shmem, data_vm, stack_vm, text, lib, page_tables, swap;
};

#define PROC_STATUS_MAX_GROUPS 32
#define PROC_STATUS_MAX_LEVELS 32

struct proc_status_record {
	const char *name; /* the 16-byte command name */
	bool has_umask;
	unsigned int umask;
	const char *state; /* "S (sleeping)" and the like */
	int tgid, ngid, pid, ppid, tracer_pid;
	unsigned int uid[4], gid[4];
	unsigned int fd_size;
	int ngroups; /* at most PROC_STATUS_MAX_GROUPS shown */
	unsigned int groups[PROC_STATUS_MAX_GROUPS];
	int nlevels; /* namespace levels from the mount's down */
	int ns_tgid[PROC_STATUS_MAX_LEVELS], ns_pid[PROC_STATUS_MAX_LEVELS];
	int ns_pgid[PROC_STATUS_MAX_LEVELS], ns_sid[PROC_STATUS_MAX_LEVELS];
	bool has_mm;
	struct proc_task_mem_record mem;
	bool core_dumping, thp_enabled;
	int threads;
	unsigned long sigq_queued, sigq_limit;
	u64 sig_pending, shd_pending, sig_blocked, sig_ignored, sig_caught;
	u64 cap_inheritable, cap_permitted, cap_effective, cap_bset, cap_ambient;
	bool no_new_privs;
	int seccomp_mode, seccomp_filters;
	const char *store_bypass, *indirect_branch;
	const unsigned long *cpus_allowed;
	unsigned int nr_cpu_ids;
	unsigned long voluntary_switches, involuntary_switches;
};

struct proc_statm_record {
	bool has_mm;
	unsigned long size, resident, shared, text, data;
};

/* One area of maps: flags as the four permission letters' bits. */
struct proc_map_record {
	unsigned long start, end;
	bool read, write, exec, shared;
	unsigned long long offset; /* bytes */
	unsigned int dev_major, dev_minor;
	unsigned long ino;
	const char *name; /* a path or "[heap]"-style name; null for none */
};

/* The figures of one walk of smaps or smaps_rollup, in bytes; the
 * proportional ones in bytes times 4096, so that shares of a byte add up. */
struct smaps_totals {
	unsigned long resident, shared_clean, shared_dirty, private_clean, private_dirty, referenced, anonymous,
		lazyfree, anonymous_thp, shmem_thp, file_thp, swap, shared_hugetlb, private_hugetlb;
	u64 pss, pss_anon, pss_file, pss_shmem, pss_locked, swap_pss;
	bool check_shmem_swap;
};

/* The block under an area's maps line in smaps. */
struct proc_smap_record {
	unsigned long size, kernel_page_size, mmu_page_size; /* bytes */
	struct smaps_totals totals;
	bool thp_eligible;
	unsigned long vm_flags;
};

#define PSS_SHIFT 12

/* One POSIX timer of the timers file. */
struct proc_timer_record {
	int id;
	int signo;
	const void *sigval; /* the value the owner registered, shown raw */
	int notify;	    /* the notification kind with its thread-id bit */
	int target;	    /* the target's number in the reader's namespace */
	int clock;
};

/* The page counts of one numa_maps line. */
#define PROC_NUMA_MAX_NODES 512
struct proc_numa_totals {
	unsigned long pages, anon, active, writeback, mapcount_max, dirty, swapcache;
	unsigned long node[PROC_NUMA_MAX_NODES];
};

__BEGIN_DECLS
/* The figure lines from "Rss:" to "Locked:"; rollup adds the three
 * proportional lines by kind after "Pss:". */
void proc_smaps_figures_render(struct seq_file *m, const struct smaps_totals *t, bool rollup);
void proc_smap_render(struct seq_file *m, const struct proc_smap_record *r);
/* The summary line of smaps_rollup over [start, end) and its figures. */
void proc_smaps_rollup_render(struct seq_file *m, unsigned long start, unsigned long end,
			      const struct smaps_totals *t);
void proc_stat_render(struct seq_file *m, const struct proc_stat_record *r);
void proc_status_render(struct seq_file *m, const struct proc_status_record *r);
void proc_task_mem_render(struct seq_file *m, const struct proc_task_mem_record *r);
void proc_statm_render(struct seq_file *m, const struct proc_statm_record *r);
void proc_map_render(struct seq_file *m, const struct proc_map_record *r);
/* The seven counters of io. */
void proc_io_render(struct seq_file *m, const struct task_io_accounting *acct);
/* The four lines of one timer. */
void proc_timer_render(struct seq_file *m, const struct proc_timer_record *r);
/* The counts after a numa_maps line's policy and name: nothing when no page
 * was found; node_has_memory tells which of the first nr_nodes node counts
 * may be shown; huge marks a huge-page area; then the page size and the
 * newline. */
void proc_numa_counts_render(struct seq_file *m, const struct proc_numa_totals *t, const bool *node_has_memory,
			     int nr_nodes, bool huge, unsigned long kernel_page_size);
/* The 64-signal set as 16 hexadecimal digits after the header, and a
 * newline. */
void render_sigset_t(struct seq_file *m, const char *header, u64 set);
__END_DECLS
