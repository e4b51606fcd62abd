/* Host layer: what the vmalloc code asked of the page tables and the TLB
 * (host_vmap.cpp), in call order, for tests to compare. */
#pragma once
#include <vector>

struct host_vmap_call {
	enum kind { map, unmap, ioremap, flush } what;
	unsigned long start, end;
	bool operator==(const host_vmap_call &) const = default;
};

extern std::vector<host_vmap_call> host_vmap_calls;
/* The TLB flushes only. */
std::vector<host_vmap_call> host_tlb_flushes();
