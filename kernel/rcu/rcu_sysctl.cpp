/* The stall warnings' files under /proc/sys/kernel: whether a stall
 * panics, and at which stall. */
#include <vemar/sysctl.h>
#include <vemar/init.h>

extern int sysctl_panic_on_rcu_stall, sysctl_max_rcu_stall_to_panic;

namespace {
struct ctl_table rcu_stall_kern_table[] = {
	{ .procname = "panic_on_rcu_stall", .data = &sysctl_panic_on_rcu_stall, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE },
	{ .procname = "max_rcu_stall_to_panic", .data = &sysctl_max_rcu_stall_to_panic, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ONE, .extra2 = SYSCTL_INT_MAX },
	{},
};
} // namespace

extern "C" int __init rcu_sysctl_init(void)
{
	register_sysctl("kernel", rcu_stall_kern_table);
	return 0;
}
device_initcall(rcu_sysctl_init);
