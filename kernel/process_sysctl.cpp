/* The process subsystem's files under /proc/sys/kernel: the thread limit,
 * the last pid of the reader's namespace, the fatal-signal report switch,
 * the group-list bound, the overflow ids, the priority-inheritance chain
 * limit, the child-first fork switch and address-space randomisation. */
#include <vemar/sysctl.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/rtmutex.h>
#include <vemar/mm_space.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/capability.h>
#include <vemar/init.h>
#include <vemar/errno.h>

namespace {
int threads_min = 1, threads_max_bound = 0x3fffffff;
int ngroups_max = NGROUPS_MAX;
int overflow_max = 65535;

/* threads-max: a new limit from 1 to 0x3fffffff; the process limits set
 * at boot from the old one stay. */
int sysctl_max_threads(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int threads = max_threads;
	struct ctl_table t = *table;
	t.data = &threads;
	t.extra1 = &threads_min;
	t.extra2 = &threads_max_bound;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	max_threads = threads;
	return 0;
}

/* ns_last_pid: the last number handed out in the reader's active pid
 * namespace; a write (by a holder of checkpoint-restore or administration
 * over the namespace) makes the next allocation start just above it. */
int pid_ns_ctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	if (write && !ns_capable(ns->user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	int next = pid_ns_last_pid(ns);
	struct ctl_table t = *table;
	t.data = &next;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (!ret && write)
		ret = pid_ns_set_last_pid(ns, next);
	return ret;
}

struct ctl_table process_kern_table[] = {
	{ .procname = "threads-max", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sysctl_max_threads },
	{ .procname = "ns_last_pid", .data = nullptr, .maxlen = sizeof(int), .mode = 0666,
	  .proc_handler = pid_ns_ctl_handler, .extra1 = SYSCTL_ZERO, .extra2 = &pid_max },
	{ .procname = "print-fatal-signals", .data = &print_fatal_signals, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec },
	{ .procname = "ngroups_max", .data = &ngroups_max, .maxlen = sizeof(int), .mode = 0444,
	  .proc_handler = proc_dointvec },
	{ .procname = "overflowuid", .data = &overflowuid, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = &overflow_max },
	{ .procname = "overflowgid", .data = &overflowgid, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = &overflow_max },
	{ .procname = "max_lock_depth", .data = &max_lock_depth, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec },
	{ .procname = "sched_child_runs_first", .data = &sysctl_sched_child_runs_first,
	  .maxlen = sizeof(unsigned int), .mode = 0644, .proc_handler = proc_dointvec },
	{ .procname = "randomize_va_space", .data = &randomize_va_space, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec },
	{},
};
} // namespace

extern "C" int __init process_sysctl_init(void)
{
	register_sysctl("kernel", process_kern_table);
	return 0;
}
device_initcall(process_sysctl_init);
