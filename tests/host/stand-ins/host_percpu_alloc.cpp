/* Host layer: dynamic per-CPU memory in the host's per-CPU areas
 * (tests/host/support/host_percpu.cpp), for tests of code that uses per-CPU
 * memory rather than of the allocator: each allocation takes the same range
 * of every emulated CPU's area, zeroed.  Tests that mount tmpfs need it
 * for the per-instance block counter. */
#include <cstring>
#include <map>
#include <mutex>
#include <vemar/percpu.h>
#include <vemar/kernel.h>
#include "host_percpu.h"

namespace {

std::mutex alloc_lock;
std::map<size_t, size_t> used; /* offset in area -> size */

} // namespace

extern "C" {

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t)
{
	std::lock_guard<std::mutex> g(alloc_lock);
	size_t off = ALIGN(host_percpu_static_size + 64, (size_t)4096);
	for (auto &[o, s] : used) {
		size_t cand = ALIGN(off, align);
		if (cand + size <= o)
			break;
		off = o + s;
	}
	off = ALIGN(off, align);
	if (off + size > HOST_PERCPU_AREA_SIZE)
		return nullptr;
	used[off] = size;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		memset(host_percpu_areas + cpu * HOST_PERCPU_AREA_SIZE + off, 0, size);
	return host_percpu_base + off;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	std::lock_guard<std::mutex> g(alloc_lock);
	used.erase((size_t)((char *)ptr - host_percpu_base));
}

/* The pages the allocator holds, as meminfo reports them: this layer
 * takes its memory from the static areas. */
unsigned long pcpu_nr_pages(void)
{
	return 0;
}

} // extern "C"
