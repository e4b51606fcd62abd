/* Host layer: per-CPU areas for tests.  Every emulated CPU owns a fixed-size
 * area at the same distance from its neighbours, so one per-CPU pointer plus
 * __per_cpu_offset[cpu] reaches each CPU's copy exactly as in the kernel.
 * The static section is copied into each area before main.  Dynamic
 * allocations in these areas come from the stand-in host_percpu_alloc
 * (tests/host/stand-ins), for tests of code that uses per-CPU memory; the
 * kernel's own allocator (mm/percpu.cpp) is tested over chunks of its own. */
#include <sys/mman.h>
#include <vemar/percpu.h>
#include <vemar/kernel.h>
#include "host_percpu.h"

extern "C" {
__attribute__((weak)) extern char __start_host_percpu[];
__attribute__((weak)) extern char __stop_host_percpu[];
}

unsigned long __per_cpu_offset[NR_CPUS];
thread_local unsigned int host_cpu;

char *host_percpu_base;
char *host_percpu_areas;
size_t host_percpu_static_size;

namespace {

__attribute__((no_sanitize("address"))) void copy_bytes(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dst[i] = src[i];
}

__attribute__((constructor(101))) void host_percpu_setup()
{
	host_percpu_areas = (char *)mmap(nullptr, HOST_PERCPU_AREA_SIZE * NR_CPUS, PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (host_percpu_areas == MAP_FAILED)
		__builtin_trap();
	static char fake_base[64] __attribute__((aligned(4096)));
	host_percpu_base = __start_host_percpu ? __start_host_percpu : fake_base;
	host_percpu_static_size = __start_host_percpu ? (size_t)(__stop_host_percpu - __start_host_percpu) : 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		char *a = host_percpu_areas + cpu * HOST_PERCPU_AREA_SIZE;
		if (host_percpu_static_size)
			copy_bytes(a, host_percpu_base, host_percpu_static_size);
		__per_cpu_offset[cpu] = (unsigned long)a - (unsigned long)host_percpu_base;
	}
}

} // namespace

void host_set_cpu(unsigned int cpu)
{
	host_cpu = cpu;
}
