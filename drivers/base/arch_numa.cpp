/* The architecture's per-CPU set-up: the first chunk is embedded in the
 * linear map, one block of boot memory per group of CPUs on their node, and
 * every possible CPU's offset then points its per-CPU pointers at its own
 * unit.  CPUs have no early node yet (there is no NUMA description of the
 * CPUs), so all of them share one node and form one group. */
#include <vemar/cpumask.h>
#include <vemar/init.h>
#include <vemar/memblock.h>
#include <vemar/panic.h>
#include <vemar/percpu.h>
#include <vemar/mm.h>

extern "C" char __per_cpu_start[] __weak;

namespace {

int early_cpu_to_node(unsigned int)
{
	return NUMA_NO_NODE;
}

} // namespace

extern "C" {

int pcpu_cpu_distance(unsigned int from, unsigned int to)
{
	(void)from;
	(void)to;
	return 10;
}

void *pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align)
{
	return memblock_alloc_try_nid(size, align, memblock_start_of_DRAM(), ALLOC_END_ACCESSIBLE,
				      early_cpu_to_node(cpu));
}

void pcpu_fc_free(void *ptr, size_t size)
{
	memblock_free_ptr(ptr, size);
}

void __init setup_per_cpu_areas(void)
{
	int rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, pcpu_cpu_distance,
					pcpu_fc_alloc, pcpu_fc_free);
	if (rc < 0)
		panic("Failed to initialize percpu areas.");

	unsigned long delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
}

} // extern "C"
