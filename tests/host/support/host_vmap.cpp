/* Host layer: the machine's side of kernel mappings.  There are no kernel
 * page tables on the host: mapping, unmapping and TLB flushes are recorded
 * (host_vmap.h) and succeed. */
#include "host_vmap.h"
#include <vemar/vmalloc.h>
#include <asm/tlbflush.h>

std::vector<host_vmap_call> host_vmap_calls;

std::vector<host_vmap_call> host_tlb_flushes()
{
	std::vector<host_vmap_call> r;
	for (const auto &c : host_vmap_calls)
		if (c.what == host_vmap_call::flush)
			r.push_back(c);
	return r;
}

extern "C" {

void flush_tlb_all(void)
{
	host_vmap_calls.push_back({ host_vmap_call::flush, 0, ~0UL });
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	host_vmap_calls.push_back({ host_vmap_call::flush, start, end });
}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u64, struct page **, unsigned int)
{
	host_vmap_calls.push_back({ host_vmap_call::map, addr, end });
	return 0;
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	host_vmap_calls.push_back({ host_vmap_call::unmap, start, end });
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t, u64)
{
	host_vmap_calls.push_back({ host_vmap_call::ioremap, addr, end });
	return 0;
}

struct page *vmalloc_to_page(const void *)
{
	return nullptr;
}

} // extern "C"
