/* The per-CPU first chunk, built once on the boot CPU from boot memory:
 * one unit per possible CPU (plus spare units that fill out a group), each
 * holding a copy of the image's static per-CPU section followed by the room
 * kept for modules' static data (the reserved chunk) and the dynamic room of
 * the first chunk.  Units are grouped by NUMA proximity and each group is
 * one block of boot memory in the linear map; the layout record describes
 * it all, and pcpu_setup_first_chunk derives the allocator's globals from
 * it. */
#include <vemar/bitmap.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/memblock.h>
#include <vemar/mm.h>
#include <vemar/panic.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include "percpu-internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "percpu: " fmt

namespace {

constexpr size_t SMP_CACHE_BYTES = 64;
/* Size of the vmalloc window, from which chunks beyond the first are
 * carved at the same distances as the first chunk's groups. */
constexpr unsigned long VMALLOC_TOTAL = VMALLOC_END - VMALLOC_START;
static_assert(VMALLOC_TOTAL == 0x7bffe8000000UL);

enum : int { PCPU_FC_AUTO, PCPU_FC_EMBED, PCPU_FC_NR };
constexpr const char *pcpu_fc_names[PCPU_FC_NR] = { "auto", "embed" };

void *setup_alloc(size_t size, const char *who)
{
	void *p = memblock_alloc(size, SMP_CACHE_BYTES);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", who, size);
	return p;
}

int decimal_width(int v)
{
	int w = 1;
	while (v /= 10)
		w++;
	return w;
}

} // namespace

extern "C" {

int pcpu_chosen_fc = PCPU_FC_AUTO;

/* "percpu_alloc=": only the embedding builder exists, so the choice is
 * recorded and otherwise has no effect. */
static int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, pcpu_fc_names[PCPU_FC_EMBED]))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

struct percpu_layout *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base = ALIGN(sizeof(struct percpu_layout) + (size_t)nr_groups * sizeof(struct percpu_group),
			    (size_t)4);
	size_t total = PAGE_ALIGN(base + 4 * (size_t)nr_units);

	void *p = memblock_alloc(total, PAGE_SIZE);
	if (!p)
		return nullptr;
	struct percpu_layout *ai = (struct percpu_layout *)p;
	ai->groups[0].cpu_map = (u32 *)((char *)p + base);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = PCPU_SPARE_UNIT;
	ai->nr_groups = nr_groups;
	ai->own_size = total;
	return ai;
}

void pcpu_free_alloc_info(struct percpu_layout *ai)
{
	memblock_free_ptr(ai, ai->own_size);
}

void pcpu_dump_alloc_info(const char *level, const struct percpu_layout *ai)
{
	int group_width = decimal_width(ai->nr_groups);
	int cpu_width = decimal_width((int)num_possible_cpus());
	char empty[] = "--------";
	empty[min(cpu_width, (int)sizeof(empty) - 1)] = '\0';

	int upa = (int)(ai->alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = (int)__rounddown_pow_of_two((unsigned long)max(60 / width, 1));

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", level, (size_t)ai->static_size,
	       (size_t)ai->reserved_size, (size_t)ai->dyn_size, (size_t)ai->unit_size,
	       (size_t)(ai->alloc_size / ai->atom_size), (size_t)ai->atom_size);

	for (int group = 0, alloc = 0, alloc_end = 0; group < ai->nr_groups; group++) {
		const struct percpu_group *gi = &ai->groups[group];
		BUG_ON(gi->nr_units % upa);
		int unit = 0, unit_end = 0;
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", level);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != PCPU_SPARE_UNIT)
					pr_cont("%0*d ", cpu_width, (int)gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty);
			}
		}
	}
	pr_cont("\n");
}

} // extern "C"

struct percpu_layout *pcpu_build_alloc_info(size_t static_size, size_t reserved_size, size_t dyn_size,
					    size_t atom_size, pcpu_fc_cpu_distance_fn_t cpu_distance_fn)
{
	static int group_map[NR_CPUS] __initdata;
	static int group_cnt[NR_CPUS] __initdata;
	static struct cpumask mask __initdata;
	unsigned int cpu, tcpu;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	/* The dynamic room never falls below what early users need; whatever
	 * rounding to a page adds goes to it too. */
	size_t size_sum = PAGE_ALIGN(static_size + reserved_size + max(dyn_size, (size_t)PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	/* The most units of at least min_unit bytes, each a whole number of
	 * pages, that one allocation of atom multiples holds. */
	size_t min_unit = max(size_sum, (size_t)PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = round_up(min_unit, atom_size);
	int upa = (int)(alloc_size / min_unit);
	while (alloc_size % (size_t)upa || (alloc_size / (size_t)upa) % PAGE_SIZE)
		upa--;
	int max_upa = upa;

	/* Groups: each CPU joins the group of the first CPU it is local to in
	 * both directions. */
	cpumask_copy(&mask, cpu_possible_mask);
	int nr_groups = 0;
	for (; !cpumask_empty(&mask); nr_groups++) {
		cpu = cpumask_first(&mask);
		group_map[cpu] = nr_groups;
		group_cnt[nr_groups]++;
		cpumask_clear_cpu(cpu, &mask);
		for_each_cpu(tcpu, &mask) {
			if (!cpu_distance_fn || (cpu_distance_fn(cpu, tcpu) == PCPU_LOCAL_DISTANCE &&
						 cpu_distance_fn(tcpu, cpu) == PCPU_LOCAL_DISTANCE)) {
				group_map[tcpu] = nr_groups;
				group_cnt[nr_groups]++;
				cpumask_clear_cpu(tcpu, &mask);
			}
		}
	}

	/* Units per allocation: the most that waste no more than a third of a
	 * unit per CPU, unless fewer allocations come from fewer units. */
	int last_allocs = INT_MAX, best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		if (alloc_size % (size_t)upa || (alloc_size / (size_t)upa) % PAGE_SIZE)
			continue;
		int allocs = 0, wasted = 0;
		for (int group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > (int)(num_possible_cpus() / 3))
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	int nr_units = 0;
	for (int group = 0; group < nr_groups; group++)
		nr_units += (int)round_up(group_cnt[group], upa);

	struct percpu_layout *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return nullptr;
	u32 *cpu_map = ai->groups[0].cpu_map;
	for (int group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += round_up(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / (size_t)upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	int unit = 0;
	for (int group = 0; group < nr_groups; group++) {
		struct percpu_group *gi = &ai->groups[group];
		/* As if the groups lay back to back; embedding sets the real
		 * offsets once the blocks are allocated. */
		gi->base_offset = (u64)unit * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = (s32)round_up(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long addr, int size)
{
	unsigned long base = addr & ~(unsigned long)(PAGE_SIZE - 1);
	int head_pad = (int)(addr - base);
	int region = (int)PAGE_ALIGN((unsigned long)(head_pad + size));
	int nr_pages = region >> PAGE_SHIFT;
	static const char who[] = "pcpu_alloc_first_chunk";

	struct pcpu_chunk *chunk = (struct pcpu_chunk *)setup_alloc(
		sizeof(struct pcpu_chunk) + BITS_TO_LONGS(nr_pages) * sizeof(unsigned long), who);
	INIT_LIST_HEAD(&chunk->list_link);
	chunk->base_addr = (void *)base;
	chunk->head_pad = head_pad;
	chunk->tail_pad = region - head_pad - size;
	chunk->nr_pages = nr_pages;

	int region_bits = pcpu_chunk_map_bits(chunk);
	chunk->alloc_map = (unsigned long *)setup_alloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), who);
	chunk->bound_map = (unsigned long *)setup_alloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), who);
	chunk->block_md = (struct block_summary *)setup_alloc(nr_pages * sizeof(struct block_summary), who);
	/* Nothing in the first chunk is charged to a control group. */
	chunk->owner_objcg = nullptr;
	pcpu_init_md_blocks(chunk);

	chunk->immutable = true;
	bitmap_fill(chunk->populated_map, (unsigned int)nr_pages);
	chunk->nr_populated = nr_pages;
	chunk->nr_empty_populated = nr_pages;
	chunk->free_bytes = size;

	/* The margins in the first and last page belong to the static section
	 * or to the neighbouring record: they stay allocated for ever. */
	if (chunk->head_pad) {
		int bits = chunk->head_pad / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, (unsigned int)bits);
		__set_bit(0, chunk->bound_map);
		__set_bit((unsigned long)bits, chunk->bound_map);
		chunk->summary.first_free_bit = bits;
		pcpu_block_update_hint_alloc(chunk, 0, bits);
	}
	if (chunk->tail_pad) {
		int bits = chunk->tail_pad / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, (unsigned int)(region_bits - bits), (unsigned int)bits);
		__set_bit((unsigned long)((head_pad + size) / PCPU_MIN_ALLOC_SIZE), chunk->bound_map);
		__set_bit((unsigned long)region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - bits, bits);
	}
	return chunk;
}

extern "C" {

void pcpu_setup_first_chunk(const struct percpu_layout *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	static const char who[] = "pcpu_setup_first_chunk";
	unsigned int cpu;

#define PCPU_SETUP_BUG_ON(cond)                                                                   \
	do {                                                                                      \
		if (unlikely(cond)) {                                                             \
			pr_emerg("failed to initialize, %s\n", #cond);                            \
			pr_emerg("cpu_possible_mask=%*pb\n", (int)nr_cpu_ids,                     \
				 cpumask_bits(cpu_possible_mask));                                \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                                     \
			BUG();                                                                    \
		}                                                                                 \
	} while (0)

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	unsigned long *group_offsets = (unsigned long *)setup_alloc(ai->nr_groups * sizeof(unsigned long), who);
	size_t *group_sizes = (size_t *)setup_alloc(ai->nr_groups * sizeof(size_t), who);
	u32 *unit_map = (u32 *)setup_alloc(nr_cpu_ids * sizeof(u32), who);
	unsigned long *unit_off = (unsigned long *)setup_alloc(nr_cpu_ids * sizeof(unsigned long), who);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;

	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct percpu_group *gi = &ai->groups[group];
		group_offsets[group] = gi->base_offset;
		group_sizes[group] = (size_t)gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_SPARE_UNIT)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != UINT_MAX);
			unit_map[cpu] = (u32)(unit + i);
			unit_off[cpu] = gi->base_offset + (u64)i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
		unit += gi->nr_units;
	}
	pcpu_nr_units = unit;

	for_each_possible_cpu(cpu)
		PCPU_SETUP_BUG_ON(unit_map[cpu] == UINT_MAX);
#undef PCPU_SETUP_BUG_ON

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	pcpu_set_slots(pcpu_unit_size);
	pcpu_chunk_lists = (struct list_head *)setup_alloc(pcpu_nr_slots * sizeof(struct list_head), who);
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	/* The reserved and dynamic areas start 4-byte aligned after the static
	 * section; what that costs comes off the dynamic room, which the page
	 * rounding made large enough. */
	size_t static_size = ALIGN(ai->static_size, (u64)PCPU_MIN_ALLOC_SIZE);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);

	pcpu_reserved_chunk = nullptr;
	unsigned long addr = (unsigned long)base_addr + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(addr, (int)ai->reserved_size);
	addr = (unsigned long)base_addr + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(addr, (int)dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_populated;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_nr_populated += PFN_DOWN(size_sum);
	pcpu_base_addr = base_addr;
}

int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t cpu_distance_fn, pcpu_fc_alloc_fn_t alloc_fn,
			   pcpu_fc_free_fn_t free_fn)
{
	const size_t section_size = (size_t)(__per_cpu_end - __per_cpu_start);
	struct percpu_layout *ai =
		pcpu_build_alloc_info(section_size, reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (!ai)
		return -ENOMEM;

	int rc = 0;
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t areas_size = PAGE_ALIGN(ai->nr_groups * sizeof(void *));
	char **areas = (char **)memblock_alloc(areas_size, SMP_CACHE_BYTES);
	if (!areas) {
		pcpu_free_alloc_info(ai);
		return -ENOMEM;
	}

	/* One block per group, each on its CPUs' node. */
	char *base = (char *)ULONG_MAX;
	int highest_group = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		struct percpu_group *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		char *ptr = (char *)alloc_fn(cpu, (size_t)gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			for (int g = 0; g < group; g++)
				free_fn(areas[g], (size_t)ai->groups[g].nr_units * ai->unit_size);
			goto out;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}

	{
		unsigned long max_distance = (unsigned long)(areas[highest_group] - base) +
					     ai->unit_size * (unsigned long)ai->groups[highest_group].nr_units;
		if (max_distance > VMALLOC_TOTAL * 3 / 4)
			pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance, VMALLOC_TOTAL);
	}

	/* Copy the static section into every used unit and give back what the
	 * units do not use; only now, so that no group overlaps another. */
	for (int group = 0; group < ai->nr_groups; group++) {
		struct percpu_group *gi = &ai->groups[group];
		char *ptr = areas[group];
		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == PCPU_SPARE_UNIT) {
				free_fn(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_start, ai->static_size);
			if (ai->unit_size > size_sum)
				free_fn(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (int group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (u64)(areas[group] - base);

	pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", (size_t)PFN_DOWN(size_sum), (size_t)ai->static_size,
		(size_t)ai->reserved_size, (size_t)ai->dyn_size, (size_t)ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
out:
	pcpu_free_alloc_info(ai);
	memblock_free_ptr(areas, areas_size);
	return rc;
}

} // extern "C"
