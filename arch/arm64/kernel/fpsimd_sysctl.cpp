/* /proc/sys/abi/sve_default_vector_length: the vector length programs
 * start with, on systems with SVE. */
#include <asm/fpsimd.h>
#include <vemar/sysctl.h>
#include <vemar/init.h>
#include <vemar/errno.h>

/* The vector length new programs start with (arch/arm64/kernel/fpsimd.cpp). */
extern int sve_default_vl;

namespace {
bool vl_valid(int vl)
{
	return vl % 16 == 0 && vl >= (int)SVE_VL_MIN && vl <= (int)(16 * SVE_VQ_MAX);
}

/* -1 asks for the longest length; others become the supported length at
 * or below them. */
int sve_proc_do_default_vl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int vl = sve_default_vl;
	struct ctl_table t = *table;
	t.data = &vl;
	int ret = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	if (vl == -1)
		vl = (int)sve_max_vl;
	if (!vl_valid(vl))
		return -EINVAL;
	sve_default_vl = (int)find_supported_vector_length((unsigned int)vl);
	return 0;
}

struct ctl_table sve_default_vl_table[] = {
	{ .procname = "sve_default_vector_length", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sve_proc_do_default_vl },
	{},
};
} // namespace

extern "C" int __init sve_sysctl_init(void)
{
	if (system_supports_sve() && !register_sysctl("abi", sve_default_vl_table))
		return -EINVAL;
	return 0;
}
subsys_initcall(sve_sysctl_init);
