/* The per-CPU allocator.  An allocation is one offset that is valid in every
 * unit of a chunk, so one cookie names a copy for each possible CPU: CPU c's
 * copy lies at the cookie plus __per_cpu_offset[c].  Chunks sit in slot
 * lists by their largest free run, so a request only looks at chunks that
 * can hold it; inside a chunk the area map (mm/percpu-map.cpp) places it.
 * The first chunk, built at boot around the static section
 * (mm/percpu-setup.cpp), serves every request so far: chunks created on
 * demand and the balance work that populates and reclaims them are not
 * built, so a request the first chunk cannot hold fails. */
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/dump_stack.h>
#include <vemar/errno.h>
#include <vemar/find.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/mm.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <asm/memory.h>
#include "percpu-internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "percpu: " fmt

extern "C" {

/* Guards the slot lists, the area maps, the hints and the counters; taken
 * with interrupts disabled, because atomic allocations and frees may come
 * from interrupt context. */
constinit DEFINE_SPINLOCK(pcpu_lock);
struct list_head *pcpu_chunk_lists;
int pcpu_nr_slots;
int pcpu_sidelined_slot;
int pcpu_free_slot;
int pcpu_to_depopulate_slot;
struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
void *pcpu_base_addr;
int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
const u32 *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
unsigned int pcpu_low_unit_cpu;
unsigned int pcpu_high_unit_cpu;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
size_t pcpu_atom_size;
size_t pcpu_chunk_struct_size;
unsigned long pcpu_nr_populated;
int pcpu_nr_empty_pop_pages;
bool pcpu_atomic_alloc_failed;
bool pcpu_async_enabled;

} // extern "C"

namespace {

/* Serialises sleeping allocations (and, once they exist, population and
 * the balance work).  Nothing sleeps yet: there is no scheduler, so it is a
 * spinlock taken without touching interrupts, always before pcpu_lock. */
constinit DEFINE_SPINLOCK(pcpu_alloc_mutex);

/* Failure messages left before they are turned off. */
int pcpu_warn_limit = 10;

int size_to_slot_raw(int size)
{
	return max(fls((unsigned int)size) - 3, 1);
}

/* The per-CPU offset arithmetic of the cookie: unit-0 addresses and
 * cookies differ by the distance between the first chunk and the static
 * section of the image. */
void *addr_to_pcpu_ptr(void *addr)
{
	return (void *)((unsigned long)addr - (unsigned long)pcpu_base_addr + (unsigned long)__per_cpu_start);
}

void *pcpu_ptr_to_addr(void *ptr)
{
	return (void *)((unsigned long)ptr + (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start);
}

/* Address of page i of CPU cpu's unit of a chunk. */
char *chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page)
{
	return (char *)chunk->base_addr + pcpu_unit_offsets[cpu] + ((unsigned long)page << PAGE_SHIFT);
}

bool addr_in_chunk(const struct pcpu_chunk *chunk, const void *addr)
{
	if (!chunk)
		return false;
	const char *start = (const char *)chunk->base_addr + chunk->head_pad;
	const char *end = (const char *)chunk->base_addr + ((unsigned long)chunk->nr_pages << PAGE_SHIFT) - chunk->tail_pad;
	return (const char *)addr >= start && (const char *)addr < end;
}

void chunk_move(struct pcpu_chunk *chunk, int slot, bool front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (front)
		list_move(&chunk->list_link, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list_link, &pcpu_chunk_lists[slot]);
}

void isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_populated;
	}
	list_move(&chunk->list_link, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

void reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_populated;
		pcpu_chunk_relocate(chunk, -1);
	}
}

/* Chunk creation, population and the balance work are not built: there
 * are no chunks beyond the first (and reserved) one, so creation fails,
 * every page is populated, and the balance work, which would be queued
 * once pcpu_async_enabled is set, has nothing to do. */
struct pcpu_chunk *pcpu_create_chunk(gfp_t)
{
	return nullptr;
}

int pcpu_populate_chunk(struct pcpu_chunk *, int, int, gfp_t)
{
	return -ENOMEM;
}

void pcpu_schedule_balance_work(void)
{
}

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int start, int end)
{
	int nr = end - start;
	bitmap_set(chunk->populated_map, (unsigned int)start, (unsigned int)nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += (unsigned long)nr;
	pcpu_update_empty_pages(chunk, nr);
}

enum class fail_reason : u8 { reserved, atomic, new_chunk, populate };

const char *fail_text(fail_reason r)
{
	switch (r) {
	case fail_reason::reserved:
		return "alloc from reserved chunk failed";
	case fail_reason::atomic:
		return "atomic alloc failed, no space left";
	case fail_reason::new_chunk:
		return "failed to allocate new chunk";
	case fail_reason::populate:
		return "failed to populate";
	}
	return "";
}

void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	/* Atomic unless every bit of GFP_KERNEL is given. */
	bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	bool do_warn = !(gfp & __GFP_NOWARN);
	gfp_t pass_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);

	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, (size_t)PCPU_MIN_ALLOC_SIZE);
	int bits = (int)(size >> PCPU_MIN_ALLOC_SHIFT);
	size_t bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	if (!size || size > PCPU_MAX_ALLOC_SIZE || align > PAGE_SIZE || !is_power_of_2(align)) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (!is_atomic)
		spin_lock(&pcpu_alloc_mutex);

	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);

	struct pcpu_chunk *chunk = nullptr;
	int off = -1;
	fail_reason err = fail_reason::atomic;

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
		if (off >= 0)
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off < 0) {
			err = fail_reason::reserved;
			goto fail_unlock;
		}
		goto area_found;
	}

restart:
	for (int slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		struct pcpu_chunk *next;
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list_link) {
			off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					chunk_move(chunk, 0, true);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
			if (off >= 0) {
				reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);
	if (is_atomic) {
		err = fail_reason::atomic;
		goto fail;
	}
	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pass_gfp);
		if (!chunk) {
			err = fail_reason::new_chunk;
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (!is_atomic) {
		/* Back the pages under the area that are not populated yet. */
		unsigned int page_start = (unsigned int)PFN_DOWN((unsigned long)off);
		unsigned int page_end = (unsigned int)PFN_UP((unsigned long)off + size);
		for (unsigned int rs = (unsigned int)find_next_zero_bit(chunk->populated_map, page_end, page_start);
		     rs < page_end;) {
			unsigned int re = (unsigned int)find_next_bit(chunk->populated_map, page_end, rs);
			WARN_ON(chunk->immutable);
			if (pcpu_populate_chunk(chunk, (int)rs, (int)re, pass_gfp)) {
				spin_lock_irqsave(&pcpu_lock, flags);
				pcpu_free_area(chunk, off);
				err = fail_reason::populate;
				goto fail_unlock;
			}
			spin_lock_irqsave(&pcpu_lock, flags);
			pcpu_chunk_populated(chunk, (int)rs, (int)re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
			rs = (unsigned int)find_next_zero_bit(chunk->populated_map, page_end, re);
		}
		spin_unlock(&pcpu_alloc_mutex);
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset(chunk_addr(chunk, cpu, 0) + off, 0, size);
	}
	return addr_to_pcpu_ptr((char *)chunk->base_addr + off);

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	if (!is_atomic && do_warn && pcpu_warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, (int)is_atomic,
			fail_text(err));
		dump_stack();
		if (!--pcpu_warn_limit)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		/* The balance work fills up to the high mark after this. */
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		spin_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

} // namespace

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return size_to_slot_raw(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk->summary.contig_run == 0)
		return 0;
	return pcpu_size_to_slot(chunk->summary.contig_run * PCPU_MIN_ALLOC_SIZE);
}

void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_populated += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

/* Slot numbers for a unit size: the ordinary slots of every smaller size,
 * then the sidelined, free and to-depopulate slots. */
void pcpu_set_slots(int unit_size)
{
	pcpu_sidelined_slot = size_to_slot_raw(unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
}

extern "C" {

void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int old_slot)
{
	int new_slot = pcpu_chunk_slot(chunk);
	/* Isolated chunks stay where reclaim put them. */
	if (chunk->isolated)
		return;
	if (old_slot != new_slot)
		chunk_move(chunk, new_slot, old_slot < new_slot);
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;

	void *addr = pcpu_ptr_to_addr(ptr);
	bool need_balance = false;
	{
		scoped_spinlock_irqsave guard(&pcpu_lock);
		struct pcpu_chunk *chunk = nullptr;
		if (addr_in_chunk(pcpu_first_chunk, addr))
			chunk = pcpu_first_chunk;
		else if (addr_in_chunk(pcpu_reserved_chunk, addr))
			chunk = pcpu_reserved_chunk;
		/* Every chunk is a first-chunk record until chunks are created on
		 * demand: anything else was never handed out. */
		if (WARN_ONCE(!chunk, "percpu: free of %p, which no chunk holds\n", ptr))
			return;

		pcpu_free_area(chunk, (int)((char *)addr - (char *)chunk->base_addr));

		if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
			struct pcpu_chunk *pos;
			list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list_link)
				if (pos != chunk) {
					need_balance = true;
					break;
				}
		} else if (chunk != pcpu_first_chunk && chunk != pcpu_reserved_chunk &&
			   ((chunk->isolated && chunk->nr_empty_populated) ||
			    (pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_populated &&
			     chunk->nr_empty_populated >= chunk->nr_pages / 4))) {
			isolate_chunk(chunk);
			need_balance = true;
		}
	}
	if (need_balance)
		pcpu_schedule_balance_work();
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = (size_t)(__per_cpu_end - __per_cpu_start);
	char *base = __per_cpu_start;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long start = (unsigned long)per_cpu_ptr(base, cpu);
		if (addr >= start && addr < start + static_size) {
			if (can_addr)
				*can_addr = addr - start + (unsigned long)per_cpu_ptr(base, (unsigned int)__boot_cpu_id);
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	char *first_start = (char *)pcpu_base_addr + pcpu_unit_offsets[pcpu_low_unit_cpu];
	char *first_end = (char *)pcpu_base_addr + pcpu_unit_offsets[pcpu_high_unit_cpu] + pcpu_unit_size;
	char *a = (char *)addr;

	if (a >= first_start && a < first_end) {
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			char *start = (char *)pcpu_base_addr + pcpu_unit_offsets[cpu];
			if (a >= start && a < start + pcpu_unit_size)
				return virt_to_phys(addr);
		}
	}
	/* Only chunks created on demand live in vmalloc space, and there are
	 * none yet. */
	WARN_ONCE(1, "percpu: %p is in no unit of the first chunk\n", addr);
	return 0;
}

unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * (unsigned long)pcpu_nr_units;
}

/* From here on the balance work may be queued. */
int __init percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

} // extern "C"
