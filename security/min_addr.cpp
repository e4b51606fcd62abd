/* The lowest address a user mapping may use: the administrator's setting
 * "mmap_min_addr" under /proc/sys/vm, copied into the value the mapping
 * code checks. */
#include <vemar/sysctl.h>
#include <vemar/mm_space.h>
#include <vemar/capability.h>
#include <vemar/init.h>
#include <vemar/errno.h>

unsigned long dac_mmap_min_addr = 4096;

namespace {
void update_mmap_min_addr(void)
{
	mmap_min_addr = dac_mmap_min_addr;
}

/* Changing it needs raw I/O access. */
int mmap_min_addr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	update_mmap_min_addr();
	return ret;
}

struct ctl_table min_addr_sysctl_table[] = {
	{ .procname = "mmap_min_addr", .data = &dac_mmap_min_addr, .maxlen = sizeof(unsigned long),
	  .mode = 0644, .proc_handler = mmap_min_addr_handler },
	{},
};
} // namespace

extern "C" int __init init_mmap_min_addr(void)
{
	register_sysctl("vm", min_addr_sysctl_table);
	update_mmap_min_addr();
	return 0;
}
pure_initcall(init_mmap_min_addr);
