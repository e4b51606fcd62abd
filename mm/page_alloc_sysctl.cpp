/* The page allocator's tunables under /proc/sys/vm: the free-memory floor
 * and the watermark spacing, the boost factor, the lower zones' reserves,
 * the node-reclaim ratios, the per-CPU list size and the zone-list order
 * of the NUMA systems. */
#include <vemar/sysctl.h>
#include <vemar/mm.h>
#include <vemar/mmzone.h>
#include <vemar/mutex.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/errno.h>

namespace {
int scale_factor_max = 3000;
char numa_zonelist_order[16] = "Node";

int min_free_kbytes_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc)
		return rc;
	if (write) {
		user_min_free_kbytes = min_free_kbytes;
		setup_per_zone_wmarks();
	}
	return 0;
}

int watermark_scale_factor_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					  loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc)
		return rc;
	if (write)
		setup_per_zone_wmarks();
	return 0;
}

/* Ratios below 1 mean no reserve; reads recompute the reserves too. */
int lowmem_reserve_ratio_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					loff_t *ppos)
{
	proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	for (int i = 0; i < MAX_NR_ZONES; i++)
		if (sysctl_lowmem_reserve_ratio[i] < 1)
			sysctl_lowmem_reserve_ratio[i] = 0;
	setup_per_zone_lowmem_reserve();
	return 0;
}

int sysctl_min_unmapped_ratio_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					     loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc)
		return rc;
	if (write)
		setup_min_unmapped_ratio();
	return 0;
}

int sysctl_min_slab_ratio_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					 loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc)
		return rc;
	if (write)
		setup_min_slab_ratio();
	return 0;
}

/* 0 sizes the per-CPU lists from the low watermark; a fraction must be at
 * least 8 so that the lists never hold more than an eighth of a zone. */
int percpu_pagelist_high_fraction_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
						 loff_t *ppos)
{
	mutex_lock(pcp_batch_high_mutex());
	int old = percpu_pagelist_high_fraction;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!write || ret < 0)
		goto out;
	if (percpu_pagelist_high_fraction && percpu_pagelist_high_fraction < 8) {
		percpu_pagelist_high_fraction = old;
		ret = -EINVAL;
		goto out;
	}
	if (percpu_pagelist_high_fraction != old) {
		struct zone *zone;
		for_each_populated_zone(zone)
		{
			zone_set_pageset_high_and_batch(zone, 0);
		}
	}
out:
	mutex_unlock(pcp_batch_high_mutex());
	return ret;
}

/* Only node order is built: "node" and the old "default" are accepted by
 * their first letter and change nothing. */
int numa_zonelist_order_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write) {
		const char *s = (const char *)buffer;
		if (*s != 'd' && *s != 'D' && *s != 'n' && *s != 'N') {
			pr_warn("Ignoring unsupported numa_zonelist_order value:  %s\n", s);
			return -EINVAL;
		}
		return 0;
	}
	return proc_dostring(table, write, buffer, lenp, ppos);
}

struct ctl_table page_alloc_vm_table[] = {
	{ .procname = "min_free_kbytes", .data = &min_free_kbytes, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = min_free_kbytes_sysctl_handler, .extra1 = SYSCTL_ZERO },
	{ .procname = "watermark_boost_factor", .data = &watermark_boost_factor, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO },
	{ .procname = "watermark_scale_factor", .data = &watermark_scale_factor, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = watermark_scale_factor_sysctl_handler, .extra1 = SYSCTL_ONE,
	  .extra2 = &scale_factor_max },
	{ .procname = "percpu_pagelist_high_fraction", .data = &percpu_pagelist_high_fraction,
	  .maxlen = sizeof(int), .mode = 0644, .proc_handler = percpu_pagelist_high_fraction_sysctl_handler,
	  .extra1 = SYSCTL_ZERO },
	{ .procname = "lowmem_reserve_ratio", .data = sysctl_lowmem_reserve_ratio,
	  .maxlen = sizeof(sysctl_lowmem_reserve_ratio), .mode = 0644,
	  .proc_handler = lowmem_reserve_ratio_sysctl_handler },
	{ .procname = "min_unmapped_ratio", .data = &sysctl_min_unmapped_ratio, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = sysctl_min_unmapped_ratio_sysctl_handler, .extra1 = SYSCTL_ZERO,
	  .extra2 = SYSCTL_ONE_HUNDRED },
	{ .procname = "min_slab_ratio", .data = &sysctl_min_slab_ratio, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = sysctl_min_slab_ratio_sysctl_handler, .extra1 = SYSCTL_ZERO,
	  .extra2 = SYSCTL_ONE_HUNDRED },
	{ .procname = "numa_zonelist_order", .data = numa_zonelist_order, .maxlen = sizeof(numa_zonelist_order),
	  .mode = 0644, .proc_handler = numa_zonelist_order_handler },
	{},
};
} // namespace

extern "C" int __init page_alloc_sysctl_init(void)
{
	register_sysctl("vm", page_alloc_vm_table);
	return 0;
}
device_initcall(page_alloc_sysctl_init);
