/* /proc/loadavg: the three load averages, runnable and total threads, and
 * the last process number handed out in the reader's namespace. */
#include "internal.h"
#include <vemar/proc_sysinfo.h>
#include <vemar/seq_file.h>
#include <vemar/loadavg.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/pid_namespace.h>
#include <vemar/init.h>

namespace {
int loadavg_proc_show(struct seq_file *m, void *)
{
	unsigned long avnrun[3];
	get_avenrun(avnrun, 10, 0);
	loadavg_render(m, avnrun, nr_running(), nr_threads, pid_ns_last_pid(task_active_pid_ns(current)));
	return 0;
}

} // namespace

extern "C" int __init proc_loadavg_init(void)
{
	proc_create_single("loadavg", 0, nullptr, loadavg_proc_show);
	return 0;
}
fs_initcall(proc_loadavg_init);

