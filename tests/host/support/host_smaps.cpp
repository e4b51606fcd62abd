/* Host layer: no page tables hold user pages, so an area's smaps and
 * numa_maps figures count nothing. */
#include "host_support.h"

struct vm_area_struct;
struct smaps_totals;
struct proc_numa_totals;

extern "C" __attribute__((weak)) void smap_gather_stats(struct vm_area_struct *, struct smaps_totals *,
							unsigned long)
{
}

extern "C" __attribute__((weak)) void numa_gather_area(struct vm_area_struct *, struct proc_numa_totals *)
{
}

/* Nor any page-map entry to report or reference to clear. */
struct mm_struct;
struct pagemap_reader;

extern "C" __attribute__((weak)) int pagemap_walk(struct mm_struct *, unsigned long, unsigned long,
						  struct pagemap_reader *)
{
	return 0;
}

extern "C" __attribute__((weak)) void clear_refs_walk(struct mm_struct *, int) {}
