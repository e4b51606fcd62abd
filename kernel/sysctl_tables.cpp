/* The base sysctl tables: the handlers' own switch and the tunables of
 * the core subsystems that have no registration of their own. */
#include <vemar/sysctl.h>
#include <vemar/fs.h>
#include <vemar/pid.h>
#include <vemar/sprintf.h>
#include <vemar/syslog.h>
#include <vemar/vmstat.h>


namespace {
int neg_one = -1;

struct ctl_table kern_table[] = {
	{ .procname = "sysctl_writes_strict", .data = &sysctl_writes_strict, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &neg_one, .extra2 = SYSCTL_ONE },
	{ .procname = "pid_max", .data = &pid_max, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pid_max_min, .extra2 = &pid_max_max },
	{ .procname = "dmesg_restrict", .data = &dmesg_restrict, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax_sysadmin, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{ .procname = "kptr_restrict", .data = &kptr_restrict, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax_sysadmin, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_TWO },
	{},
};

struct ctl_table fs_table[] = {
	{ .procname = "protected_symlinks", .data = &sysctl_protected_symlinks, .maxlen = sizeof(int),
	  .mode = 0600, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{ .procname = "protected_hardlinks", .data = &sysctl_protected_hardlinks, .maxlen = sizeof(int),
	  .mode = 0600, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{ .procname = "protected_fifos", .data = &sysctl_protected_fifos, .maxlen = sizeof(int), .mode = 0600,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_TWO },
	{ .procname = "protected_regular", .data = &sysctl_protected_regular, .maxlen = sizeof(int),
	  .mode = 0600, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_TWO },
	{},
};
struct ctl_table vm_table[] = {
	{ .procname = "stat_interval", .data = &sysctl_stat_interval, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_jiffies },
	{ .procname = "stat_refresh", .data = nullptr, .maxlen = 0, .mode = 0600, .proc_handler = vmstat_refresh },
	{},
};
} // namespace

/* The base tables; the other subsystems register theirs from their
 * initcalls. */
void sysctl_init(void)
{
	register_sysctl("kernel", kern_table);
	register_sysctl("fs", fs_table);
	register_sysctl("vm", vm_table);
}
