/* The scheduler's files under /proc/sys/kernel: the statistics switch,
 * the round-robin slice and the bounds of a deadline task's period. */
#include "sched.h"
#include <vemar/sysctl.h>
#include <vemar/capability.h>
#include <vemar/mutex.h>
#include <vemar/jiffies.h>
#include <vemar/init.h>
#include <vemar/errno.h>

namespace {
/* The slice as last written, in milliseconds (30 ticks at boot). */
int sysctl_sched_rr_timeslice = (1000 / HZ) * RR_TIMESLICE;
DEFINE_MUTEX(rr_sysctl_mutex);

int sysctl_schedstats(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	int state = READ_ONCE(sched_schedstats);
	struct ctl_table t = *table;
	t.data = &state;
	int err = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write)
		WRITE_ONCE(sched_schedstats, state ? 1 : 0);
	return err;
}

/* 0 or less brings back the default slice; the file keeps what was
 * written. */
int sched_rr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&rr_sysctl_mutex);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write)
		sched_rr_timeslice = sysctl_sched_rr_timeslice <= 0
					     ? RR_TIMESLICE
					     : (int)msecs_to_jiffies((unsigned int)sysctl_sched_rr_timeslice);
	mutex_unlock(&rr_sysctl_mutex);
	return ret;
}

struct ctl_table sched_kern_table[] = {
	{ .procname = "sched_schedstats", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sysctl_schedstats, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{ .procname = "sched_rr_timeslice_ms", .data = &sysctl_sched_rr_timeslice, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = sched_rr_handler },
	{ .procname = "sched_deadline_period_max_us", .data = &sysctl_sched_dl_period_max, .maxlen = sizeof(unsigned int),
	  .mode = 0644, .proc_handler = proc_dointvec },
	{ .procname = "sched_deadline_period_min_us", .data = &sysctl_sched_dl_period_min, .maxlen = sizeof(unsigned int),
	  .mode = 0644, .proc_handler = proc_dointvec },
	{},
};
} // namespace

extern "C" int __init sched_sysctl_init(void)
{
	register_sysctl("kernel", sched_kern_table);
	return 0;
}
device_initcall(sched_sysctl_init);
