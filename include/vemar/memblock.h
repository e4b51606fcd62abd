/* The boot memory allocator: physical memory as two sorted lists of ranges,
 * the RAM the firmware describes ("memory") and the parts of it already
 * taken ("reserved").  The architecture and firmware code fill the lists
 * during set-up; every allocation before the page allocator exists is carved
 * out of memory minus reserved; the page allocator takes the free rest over
 * at mem_init.  The lists stay for queries after boot.
 *
 * All edits and allocations run on the boot CPU before other CPUs start;
 * there is no lock. */
#pragma once

#include <vemar/types.h>
#include <vemar/nodemask.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

/* Entry flags; they mean something only in the memory table. */
enum memblock_flags : u32 {
	memblock_flag_none = 0,
	memblock_flag_hotplug = 1, /* hot-removable RAM */
	memblock_flag_mirror = 2,  /* mirrored RAM */
	memblock_flag_nomap = 4,   /* neither linear-mapped nor given to the page allocator */
};

struct memblock_entry {
	phys_addr_t base;
	phys_addr_t size;
	u32 flags; /* enum memblock_flags */
	s32 nid;   /* MAX_NUMNODES: no node assigned */
};
static_assert(sizeof(struct memblock_entry) == 24);

/* Sorted by base, non-overlapping.  Never empty: an empty table holds one
 * zero-sized entry with nid MAX_NUMNODES and count 1. */
struct memblock_table {
	u64 count;
	u64 capacity;
	phys_addr_t total_size;
	struct memblock_entry *entries;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_table memory;
	struct memblock_table reserved;
};

#define INIT_MEMBLOCK_REGIONS 128
#define INIT_MEMBLOCK_RESERVED_REGIONS 385

/* Upper window ends of the allocation calls. */
#define ALLOC_END_ACCESSIBLE ((phys_addr_t)0)
#define ALLOC_END_NO_LEAK_TRACKING ((phys_addr_t)1) /* as accessible, not leak-tracked */
#define ALLOC_END_ANYWHERE (~(phys_addr_t)0)

/* A walk cursor; all ones ends a walk. */
#define MEMBLOCK_CURSOR_END (~(u64)0)

__BEGIN_DECLS
extern struct memblock memblock;
extern struct memblock_table *memblock_memory;
extern bool memblock_debug;
extern bool memblock_can_resize;
extern bool memblock_memory_in_slab;
extern bool memblock_reserved_in_slab;
extern bool system_has_some_mirror;

/* Table edits: 0, or -12 when an array had to grow and could not. */
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
void memblock_free_ptr(void *ptr, size_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_table *table, int nid);
void memblock_trim_memory(phys_addr_t align);
void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_allow_resize(void);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);
void memblock_set_bottom_up(bool enable);
bool memblock_bottom_up(void);

/* Queries. */
phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_table *table, phys_addr_t base, phys_addr_t size);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);

/* Walks.  Start __next_mem_range at cursor 0 and __next_mem_range_rev at
 * MEMBLOCK_CURSOR_END; both end by setting the cursor to MEMBLOCK_CURSOR_END.
 * With table_b null they yield table_a's entries, otherwise the parts of them
 * that table_b does not cover.  Any output pointer may be null. */
void __next_mem_range(u64 *cursor, int nid, enum memblock_flags flags, struct memblock_table *table_a,
		      struct memblock_table *table_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid);
void __next_mem_range_rev(u64 *cursor, int nid, enum memblock_flags flags, struct memblock_table *table_a,
			  struct memblock_table *table_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid);
/* Memory entries as whole page frames; index starts and ends at -1. */
void __next_mem_pfn_range(int *index, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid);

/* Allocations: 0 or null on failure, never an address below 4096. */
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, enum memblock_flags flags);
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid);
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);

/* Hand-over to the page allocator, which defines them. */
struct pglist_data;
void memblock_free_all(void);
void __memblock_free_late(phys_addr_t base, phys_addr_t size);
void reset_all_zones_managed_pages(void);
void reset_node_managed_pages(struct pglist_data *pgdat);

/* Prints both tables when "memblock=debug" is on. */
void memblock_dump_all(void);
__END_DECLS

static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, ALLOC_END_ACCESSIBLE);
}

static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, 0, ALLOC_END_ACCESSIBLE, NUMA_NO_NODE);
}

static inline phys_addr_t memblock_region_end(const struct memblock_entry *e)
{
	return e->base + e->size;
}

/* Every entry of a table (for_each_mem_region: of the memory table). */
#define for_each_memblock_entry(table, e) \
	for (struct memblock_entry *e = (table)->entries; e < (table)->entries + (table)->count; e++)
#define for_each_mem_region(e) for_each_memblock_entry(&memblock.memory, e)
#define for_each_reserved_mem_region(e) for_each_memblock_entry(&memblock.reserved, e)

/* Ranges of RAM (for_each_mem_range) and free RAM (for_each_free_mem_range),
 * walked with a u64 cursor. */
#define for_each_mem_range(i, p_start, p_end)                                                    \
	for (i = 0, __next_mem_range(&i, NUMA_NO_NODE, memblock_flag_none, &memblock.memory,      \
				     nullptr, p_start, p_end, nullptr);                            \
	     i != MEMBLOCK_CURSOR_END;                                                             \
	     __next_mem_range(&i, NUMA_NO_NODE, memblock_flag_none, &memblock.memory, nullptr,   \
			      p_start, p_end, nullptr))
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid)                           \
	for (i = 0, __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved,       \
				     p_start, p_end, p_nid);                                      \
	     i != MEMBLOCK_CURSOR_END;                                                            \
	     __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start,     \
			      p_end, p_nid))
#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid)                   \
	for (i = MEMBLOCK_CURSOR_END,                                                            \
	    __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start,  \
				 p_end, p_nid);                                                   \
	     i != MEMBLOCK_CURSOR_END;                                                            \
	     __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved, p_start, \
				  p_end, p_nid))
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                                 \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0;             \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))
