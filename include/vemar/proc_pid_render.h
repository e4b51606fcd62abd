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

__BEGIN_DECLS
void proc_stat_render(struct seq_file *m, const struct proc_stat_record *r);
void proc_status_render(struct seq_file *m, const struct proc_status_record *r);
void proc_task_mem_render(struct seq_file *m, const struct proc_task_mem_record *r);
void proc_statm_render(struct seq_file *m, const struct proc_statm_record *r);
void proc_map_render(struct seq_file *m, const struct proc_map_record *r);
/* The seven counters of io. */
void proc_io_render(struct seq_file *m, const struct task_io_accounting *acct);
/* The 64-signal set as 16 hexadecimal digits after the header, and a
 * newline. */
void render_sigset_t(struct seq_file *m, const char *header, u64 set);
__END_DECLS
