/* /proc/uptime: time since boot and the idle time summed over CPUs. */
#include "internal.h"
#include <vemar/proc_sysinfo.h>
#include <vemar/seq_file.h>
#include <vemar/ktime.h>
#include <vemar/init.h>

namespace {
int uptime_proc_show(struct seq_file *m, void *)
{
	uptime_render(m, (u64)ktime_get_boottime(), proc_idle_time_sum());
	return 0;
}

} // namespace

extern "C" int __init proc_uptime_init(void)
{
	proc_create_single("uptime", 0, nullptr, uptime_proc_show);
	return 0;
}
fs_initcall(proc_uptime_init);

