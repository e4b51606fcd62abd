/* The address-space files under /proc/sys/vm: the area limit and the
 * memory reserves kept for ordinary users and for administrators. */
#include <vemar/sysctl.h>
#include <vemar/mm_space.h>
#include <vemar/init.h>

namespace {
struct ctl_table mmap_vm_table[] = {
	{ .procname = "max_map_count", .data = &sysctl_max_map_count, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO },
	{ .procname = "user_reserve_kbytes", .data = &sysctl_user_reserve_kbytes, .maxlen = sizeof(unsigned long),
	  .mode = 0644, .proc_handler = proc_doulongvec_minmax },
	{ .procname = "admin_reserve_kbytes", .data = &sysctl_admin_reserve_kbytes,
	  .maxlen = sizeof(unsigned long), .mode = 0644, .proc_handler = proc_doulongvec_minmax },
	{},
};
} // namespace

extern "C" int __init mmap_sysctl_init(void)
{
	register_sysctl("vm", mmap_vm_table);
	return 0;
}
device_initcall(mmap_sysctl_init);
