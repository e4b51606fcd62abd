/* Host layer: no page tables hold user pages, so an area's smaps figures
 * count nothing. */
#include "host_support.h"

struct vm_area_struct;
struct smaps_totals;

extern "C" __attribute__((weak)) void smap_gather_stats(struct vm_area_struct *, struct smaps_totals *,
							unsigned long)
{
}
