/* /proc/meminfo: the memory figures of the page allocator and its
 * counters, one "label value kB" line each. */
#include "internal.h"
#include <vemar/proc_sysinfo.h>
#include <vemar/seq_file.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/vmalloc.h>
#include <vemar/percpu.h>
#include <vemar/init.h>

namespace {
unsigned long nonneg(long v) { return v < 0 ? 0 : (unsigned long)v; }

int meminfo_proc_show(struct seq_file *m, void *)
{
	struct meminfo_figures f;
	meminfo_gather(&f);
	meminfo_render(m, &f);
	return 0;
}

} // namespace

extern "C" int __init proc_meminfo_init(void)
{
	proc_create_single("meminfo", 0, nullptr, meminfo_proc_show);
	return 0;
}
fs_initcall(proc_meminfo_init);

void meminfo_gather(struct meminfo_figures *f)
{
	f->total = totalram_pages();
	f->free = global_zone_page_state(NR_FREE_PAGES);
	f->available = nonneg(si_mem_available());
	f->buffers = 0;
	f->swapcached = global_node_page_state(NR_SWAPCACHE);
	long cached = (long)global_node_page_state(NR_FILE_PAGES) - (long)f->swapcached - (long)f->buffers;
	f->cached = nonneg(cached);
	for (int i = 0; i < 5; i++)
		f->lru[i] = global_node_page_state((enum node_stat_item)(NR_INACTIVE_ANON + i));
	f->mlocked = global_zone_page_state(NR_MLOCK);
	f->swap_total = 0;
	f->swap_free = 0;
	f->dirty = global_node_page_state(NR_FILE_DIRTY);
	f->writeback = global_node_page_state(NR_WRITEBACK);
	f->anon = global_node_page_state(NR_ANON_MAPPED);
	f->mapped = global_node_page_state(NR_FILE_MAPPED);
	f->shmem = global_node_page_state(NR_SHMEM);
	f->kreclaimable_misc = global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	f->slab_reclaimable = nonneg((long)global_node_page_state(NR_SLAB_RECLAIMABLE_B)) >> 12;
	f->slab_unreclaimable = nonneg((long)global_node_page_state(NR_SLAB_UNRECLAIMABLE_B)) >> 12;
	f->kernel_stack_kb = global_node_page_state(NR_KERNEL_STACK_KB);
	f->pagetables = global_node_page_state(NR_PAGETABLE);
	f->bounce = global_zone_page_state(NR_BOUNCE);
	f->writeback_tmp = global_node_page_state(NR_WRITEBACK_TEMP);
	f->commit_limit = f->total;
	f->committed = 0;
	f->vmalloc_used = vmalloc_nr_pages();
	f->percpu = pcpu_nr_pages();
	f->anon_huge = global_node_page_state(NR_ANON_THPS);
	f->shmem_huge = global_node_page_state(NR_SHMEM_THPS);
	f->shmem_pmd_mapped = global_node_page_state(NR_SHMEM_PMDMAPPED);
	f->file_huge = global_node_page_state(NR_FILE_THPS);
	f->file_pmd_mapped = global_node_page_state(NR_FILE_PMDMAPPED);
}

