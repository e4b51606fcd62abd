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
constexpr unsigned long LOAD_INT(unsigned long x) { return x >> 11; }
constexpr unsigned long LOAD_FRAC(unsigned long x) { return ((x & 2047) * 100) >> 11; }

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

void loadavg_render(struct seq_file *m, const unsigned long avnrun[3], unsigned int running, int threads,
		    int last_pid)
{
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %u/%d %d\n", LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]), LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]), running,
		   threads, last_pid);
}
