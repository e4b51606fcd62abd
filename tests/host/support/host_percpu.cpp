/* Host layer: per-CPU areas for tests.  Every emulated CPU owns a fixed-size
 * area at the same distance from its neighbours, so one per-CPU pointer plus
 * __per_cpu_offset[cpu] reaches each CPU's copy exactly as in the kernel.
 * The static section is copied into each area before main; dynamic
 * allocations take the same range of every area. */
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <vemar/percpu.h>
#include <vemar/kernel.h>

extern "C" {
__attribute__((weak)) extern char __start_host_percpu[];
__attribute__((weak)) extern char __stop_host_percpu[];
}

unsigned long __per_cpu_offset[NR_CPUS];
thread_local unsigned int host_cpu;

namespace {

constexpr size_t area_size = 1UL << 20;
/* Dynamic per-CPU pointers are addresses relative to this base; it is
 * never dereferenced without an offset. */
char *pcpu_base;
char *areas;
size_t static_size;
std::mutex alloc_lock;
std::map<size_t, size_t> used; /* offset in area -> size */

__attribute__((no_sanitize("address"))) void copy_bytes(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dst[i] = src[i];
}

__attribute__((constructor(101))) void host_percpu_setup()
{
	areas = (char *)mmap(nullptr, area_size * NR_CPUS, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (areas == MAP_FAILED)
		__builtin_trap();
	static char fake_base[64] __attribute__((aligned(4096)));
	pcpu_base = __start_host_percpu ? __start_host_percpu : fake_base;
	static_size = __start_host_percpu ? (size_t)(__stop_host_percpu - __start_host_percpu) : 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		char *a = areas + cpu * area_size;
		if (static_size)
			copy_bytes(a, pcpu_base, static_size);
		__per_cpu_offset[cpu] = (unsigned long)a - (unsigned long)pcpu_base;
	}
}

} // namespace

void host_set_cpu(unsigned int cpu)
{
	host_cpu = cpu;
}

extern "C" {

__attribute__((weak)) void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t)
{
	std::lock_guard<std::mutex> g(alloc_lock);
	size_t off = ALIGN(static_size + 64, (size_t)4096);
	for (auto &[o, s] : used) {
		size_t cand = ALIGN(off, align);
		if (cand + size <= o)
			break;
		off = o + s;
	}
	off = ALIGN(off, align);
	if (off + size > area_size)
		return nullptr;
	used[off] = size;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		memset(areas + cpu * area_size + off, 0, size);
	return pcpu_base + off;
}

__attribute__((weak)) void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

__attribute__((weak)) void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	std::lock_guard<std::mutex> g(alloc_lock);
	used.erase((size_t)((char *)ptr - pcpu_base));
}

} // extern "C"
