/* Per-CPU memory on the real machine: every possible CPU's copy of a static
 * and of a dynamic per-CPU variable lies in its own unit of the first chunk,
 * started as the image's template (static) or zeroed (dynamic), and a write
 * to one copy leaves every other copy alone; the boot CPU runs on its unit;
 * the offsets, the address queries and the chunk's accounting agree with
 * the layout. */
#include <vemar/ktest.h>
#include <vemar/cpumask.h>
#include <vemar/mm.h>
#include <vemar/percpu.h>
#include <vemar/string.h>
#include <asm/memory.h>
#include "../../mm/percpu-internal.h"

namespace {

constexpr u64 TEMPLATE = 0x5eed0000cafe0001ULL;
DEFINE_PER_CPU(u64, ktest_pcpu_word) = TEMPLATE;
DEFINE_PER_CPU(u8, ktest_pcpu_bytes[200]);

/* Whether [p, p + size) lies inside CPU cpu's unit of the first chunk. */
bool in_unit(const void *p, size_t size, unsigned int cpu)
{
	const char *start = (const char *)pcpu_base_addr + pcpu_unit_offsets[cpu];
	return (const char *)p >= start && (const char *)p + size <= start + pcpu_unit_size;
}

} // namespace

KTEST(percpu, offsets_point_each_cpu_at_its_own_unit)
{
	unsigned int cpu;
	KT_EXPECT_EQ(pcpu_nr_units, num_possible_cpus());
	KT_EXPECT(pcpu_first_chunk != nullptr);
	KT_EXPECT(pcpu_reserved_chunk != nullptr);
	KT_EXPECT_EQ(offset_in_page(pcpu_base_addr), 0);
	for_each_possible_cpu(cpu) {
		KT_EXPECT_EQ(per_cpu_offset(cpu),
			     (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start + pcpu_unit_offsets[cpu]);
		KT_EXPECT_EQ(pcpu_unit_offsets[cpu] % (unsigned long)pcpu_unit_size, 0);
		unsigned int other;
		for_each_possible_cpu(other)
			if (other != cpu)
				KT_EXPECT(pcpu_unit_offsets[cpu] != pcpu_unit_offsets[other]);
	}
	/* The boot CPU left the image's copy for its unit. */
	unsigned int self = smp_processor_id();
	KT_EXPECT_EQ((unsigned long)this_cpu_ptr(&ktest_pcpu_word), (unsigned long)per_cpu_ptr(&ktest_pcpu_word, self));
	KT_EXPECT(in_unit(this_cpu_ptr(&ktest_pcpu_word), sizeof(u64), self));
	KT_EXPECT(this_cpu_ptr(&ktest_pcpu_word) != &ktest_pcpu_word);
	ktest_printf("ktest:     first chunk: %d of %d dynamic bytes free, unit %d bytes, %d units\n",
		     pcpu_first_chunk->free_bytes, pcpu_first_chunk->nr_pages * (int)PAGE_SIZE - pcpu_first_chunk->head_pad -
		     pcpu_first_chunk->tail_pad, pcpu_unit_size, pcpu_nr_units);
	KT_EXPECT(pcpu_nr_populated > 0);
	KT_EXPECT_EQ(pcpu_nr_pages(), pcpu_nr_populated * (unsigned long)pcpu_nr_units);
}

KTEST(percpu, static_variables_are_distinct_per_cpu)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		u64 *w = per_cpu_ptr(&ktest_pcpu_word, cpu);
		KT_EXPECT(in_unit(w, sizeof(*w), cpu));
		KT_EXPECT(in_unit(per_cpu_ptr(&ktest_pcpu_bytes, cpu), sizeof(ktest_pcpu_bytes), cpu));
		/* Every unit began as a copy of the image's section. */
		KT_EXPECT_EQ(*w, TEMPLATE);
	}
	for_each_possible_cpu(cpu) {
		per_cpu(ktest_pcpu_word, cpu) = 0x1000 + cpu;
		memset(per_cpu_ptr(&ktest_pcpu_bytes, cpu), 0x40 + (int)cpu, sizeof(ktest_pcpu_bytes));
	}
	for_each_possible_cpu(cpu) {
		KT_EXPECT_EQ(per_cpu(ktest_pcpu_word, cpu), 0x1000 + cpu);
		const u8 *b = per_cpu(ktest_pcpu_bytes, cpu);
		for (size_t i = 0; i < sizeof(ktest_pcpu_bytes); i++)
			if (b[i] != 0x40 + cpu) {
				KT_EXPECT_EQ(b[i], 0x40 + cpu);
				break;
			}
	}
	this_cpu_add(ktest_pcpu_word, 5);
	KT_EXPECT_EQ(per_cpu(ktest_pcpu_word, smp_processor_id()), 0x1005 + smp_processor_id());
	/* The template itself is no CPU's copy any more. */
	KT_EXPECT_EQ(ktest_pcpu_word, TEMPLATE);

	unsigned long can = 0;
	unsigned long addr = (unsigned long)per_cpu_ptr(&ktest_pcpu_word, smp_processor_id());
	KT_EXPECT(__is_kernel_percpu_address(addr, &can));
	KT_EXPECT_EQ(can, (unsigned long)per_cpu_ptr(&ktest_pcpu_word, 0));
	KT_EXPECT(!is_kernel_percpu_address((unsigned long)&pcpu_base_addr));
	KT_EXPECT_EQ(per_cpu_ptr_to_phys((void *)addr), virt_to_phys((void *)addr));
}

KTEST(percpu, dynamic_allocations_are_distinct_and_zeroed_per_cpu)
{
	static const size_t sizes[] = { 1, 8, 64, 256, 4096, 3000 };
	void *objs[6];
	unsigned int cpu;

	for (size_t i = 0; i < 6; i++) {
		objs[i] = __alloc_percpu(sizes[i], i == 4 ? PAGE_SIZE : 8);
		KT_ASSERT(objs[i] != nullptr);
	}
	KT_EXPECT_EQ((unsigned long)per_cpu_ptr(objs[4], 0) % PAGE_SIZE, 0);
	for_each_possible_cpu(cpu)
		for (size_t i = 0; i < 6; i++) {
			const u8 *p = per_cpu_ptr((u8 *)objs[i], cpu);
			KT_EXPECT(in_unit(p, sizes[i], cpu));
			for (size_t k = 0; k < sizes[i]; k++)
				if (p[k]) {
					KT_EXPECT_EQ(p[k], 0);
					break;
				}
		}
	for_each_possible_cpu(cpu)
		for (size_t i = 0; i < 6; i++)
			memset(per_cpu_ptr((u8 *)objs[i], cpu), 0x11 * (int)(cpu + 1), sizes[i]);
	for_each_possible_cpu(cpu)
		for (size_t i = 0; i < 6; i++) {
			const u8 *p = per_cpu_ptr((u8 *)objs[i], cpu);
			for (size_t k = 0; k < sizes[i]; k++)
				if (p[k] != (u8)(0x11 * (cpu + 1))) {
					KT_EXPECT_EQ(p[k], (u8)(0x11 * (cpu + 1)));
					break;
				}
		}

	/* Freed room is handed out again, zeroed in every unit. */
	int before = pcpu_first_chunk->free_bytes;
	free_percpu(objs[2]);
	KT_EXPECT_EQ(pcpu_first_chunk->free_bytes, before + 64);
	u64 *again = (u64 *)__alloc_percpu(64, 8);
	KT_EXPECT(again == objs[2]);
	for_each_possible_cpu(cpu)
		KT_EXPECT_EQ(*per_cpu_ptr(again, cpu), 0);
	objs[2] = again;

	/* Room for modules' static data comes from the reserved chunk. */
	void *r = __alloc_reserved_percpu(128, 8);
	KT_EXPECT(r != nullptr);
	KT_EXPECT_EQ(pcpu_reserved_chunk->free_bytes, PERCPU_MODULE_RESERVE - 128);
	free_percpu(r);
	KT_EXPECT_EQ(pcpu_reserved_chunk->free_bytes, PERCPU_MODULE_RESERVE);

	for (size_t i = 0; i < 6; i++)
		free_percpu(objs[i]);
	KT_EXPECT_EQ(pcpu_first_chunk->free_bytes, before + 4 + 8 + 64 + 256 + 4096 + 3000);
	/* A request beyond the first chunk's room fails quietly when asked to. */
	KT_EXPECT(__alloc_percpu_gfp(PCPU_MAX_ALLOC_SIZE, PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN) == nullptr);
}
