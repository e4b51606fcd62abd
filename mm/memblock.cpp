/* The boot memory allocator: the sorted "memory" and "reserved" tables, their
 * edits (add, remove, isolate, merge, flags, nodes, limits), the walks over
 * memory and free memory, and allocation out of free memory.
 *
 * Both tables start in static arrays; once the architecture has a linear
 * map (memblock_allow_resize) an array that runs full is doubled into free
 * memory and the new array reserved. */
#include <vemar/memblock.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/sprintf.h>
#include <vemar/dump_stack.h>
#include <asm/memory.h>
#include <asm/string.h>

namespace {

constexpr phys_addr_t PHYS_ADDR_MAX = ~(phys_addr_t)0;
constexpr phys_addr_t SMP_CACHE_BYTES = 64;
constexpr phys_addr_t MB_PAGE_SIZE = 4096;

struct memblock_entry memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] = {
	{ 0, 0, 0, MAX_NUMNODES },
};
struct memblock_entry memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS] = {
	{ 0, 0, 0, MAX_NUMNODES },
};

} // namespace

struct memblock memblock = {
	.bottom_up = false,
	.current_limit = PHYS_ADDR_MAX,
	.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory" },
	.reserved = { 1, INIT_MEMBLOCK_RESERVED_REGIONS, 0, memblock_reserved_init_regions, "reserved" },
};
struct memblock_table *memblock_memory = &memblock.memory;
bool memblock_debug;
bool memblock_can_resize;
bool memblock_memory_in_slab;
bool memblock_reserved_in_slab;
bool system_has_some_mirror;

/* The caller of the function this appears in, for the debug lines. */
#define CALLER_IP() __builtin_extract_return_addr(__builtin_return_address(0))

#define memblock_dbg(fmt, ...)                          \
	do {                                            \
		if (memblock_debug)                     \
			pr_info(fmt, ##__VA_ARGS__);    \
	} while (0)

namespace {

/* The slab allocator does not exist yet: arrays grow from boot memory and
 * the pointer-returning allocations never hand out slab objects. */
constexpr bool slab_ready()
{
	return false;
}


/* Caps size so that [base, base + size) stays inside the address space; the
 * last byte of the space is never covered. */
inline phys_addr_t cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

inline bool addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2, phys_addr_t size2)
{
	return base1 < base2 + size2 && base2 < base1 + size1;
}

inline phys_addr_t entry_end(const struct memblock_entry &e)
{
	return e.base + e.size;
}

inline bool is_nomap(const struct memblock_entry &e)
{
	return e.flags & memblock_flag_nomap;
}

void set_empty(struct memblock_table *table)
{
	table->count = 1;
	table->entries[0] = { 0, 0, 0, MAX_NUMNODES };
}

void remove_region(struct memblock_table *table, u64 r)
{
	struct memblock_entry *e = table->entries;
	table->total_size -= e[r].size;
	memmove(&e[r], &e[r + 1], (table->count - (r + 1)) * sizeof(*e));
	table->count--;
	if (table->count == 0) {
		WARN_ON(table->total_size != 0);
		set_empty(table);
	}
}

void insert_region(struct memblock_table *table, u64 idx, phys_addr_t base, phys_addr_t size, int nid,
		   u32 flags)
{
	struct memblock_entry *e = table->entries;
	BUG_ON(table->count >= table->capacity);
	memmove(&e[idx + 1], &e[idx], (table->count - idx) * sizeof(*e));
	e[idx] = { base, size, flags, nid };
	table->count++;
	table->total_size += size;
}

void merge_regions(struct memblock_table *table)
{
	u64 i = 0;
	while (i + 1 < table->count) {
		struct memblock_entry *cur = &table->entries[i];
		struct memblock_entry *next = &table->entries[i + 1];
		if (entry_end(*cur) != next->base || cur->nid != next->nid || cur->flags != next->flags) {
			BUG_ON(entry_end(*cur) > next->base);
			i++;
			continue;
		}
		cur->size += next->size;
		memmove(next, next + 1, (table->count - (i + 2)) * sizeof(*next));
		table->count--;
	}
}

/* Skips memory entries a walk does not want; other tables are never
 * filtered. */
bool should_skip_region(const struct memblock_table *table, const struct memblock_entry &m, int nid,
			u32 flags)
{
	if (table != memblock_memory)
		return false;
	if (nid != NUMA_NO_NODE && nid != m.nid)
		return true;
	if ((flags & memblock_flag_mirror) && !(m.flags & memblock_flag_mirror))
		return true;
	if (!(flags & memblock_flag_nomap) && is_nomap(m))
		return true;
	return false;
}

u32 choose_memblock_flags()
{
	return system_has_some_mirror ? memblock_flag_mirror : memblock_flag_none;
}

phys_addr_t find_in_range_bottom_up(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				    phys_addr_t align, int nid, u32 flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for_each_free_mem_range(i, nid, (enum memblock_flags)flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		phys_addr_t cand = round_up(this_start, align);
		if (cand < this_start)
			continue; /* rounding wrapped */
		if (cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

phys_addr_t find_in_range_top_down(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align, int nid, u32 flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for_each_free_mem_range_reverse(i, nid, (enum memblock_flags)flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_end < size)
			continue;
		phys_addr_t cand = round_down(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

/* Free memory for a new array, any node, mirrored first when the system has
 * mirrored memory. */
phys_addr_t find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align)
{
	u32 flags = choose_memblock_flags();
	for (;;) {
		phys_addr_t ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE,
							      (enum memblock_flags)flags);
		if (ret || !(flags & memblock_flag_mirror))
			return ret;
		flags &= ~memblock_flag_mirror;
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
	}
}

/* Doubles a table's array.  [new_base, new_base + new_size) is the range
 * being added, which the new array must not overlap. */
int memblock_double_array(struct memblock_table *table, phys_addr_t new_base, phys_addr_t new_size)
{
	if (!memblock_can_resize)
		return -1;

	phys_addr_t old_bytes = table->capacity * sizeof(struct memblock_entry);
	phys_addr_t new_bytes = old_bytes << 1;
	phys_addr_t alloc_bytes = round_up(new_bytes, MB_PAGE_SIZE);
	bool *in_slab = table == &memblock.memory ? &memblock_memory_in_slab : &memblock_reserved_in_slab;

	phys_addr_t addr;
	if (table != &memblock.memory) {
		addr = find_in_range(new_base + new_size, memblock.current_limit, alloc_bytes, MB_PAGE_SIZE);
		if (!addr && new_size)
			addr = find_in_range(0, min(new_base, memblock.current_limit), alloc_bytes,
					     MB_PAGE_SIZE);
	} else {
		addr = find_in_range(0, memblock.current_limit, alloc_bytes, MB_PAGE_SIZE);
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", table->name,
		       (long)table->capacity, (long)(table->capacity * 2));
		return -1;
	}
	auto *new_array = (struct memblock_entry *)phys_to_virt(addr);

	phys_addr_t last = addr + new_bytes - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", table->name, (long)(table->capacity * 2),
		     &addr, &last);

	memcpy(new_array, table->entries, old_bytes);
	memset(new_array + table->capacity, 0, old_bytes);
	struct memblock_entry *old_array = table->entries;
	table->entries = new_array;
	table->capacity *= 2;

	if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(virt_to_phys(old_array), round_up(old_bytes, MB_PAGE_SIZE));

	BUG_ON(memblock_reserve(addr, alloc_bytes));
	*in_slab = false;
	return 0;
}

int memblock_add_range(struct memblock_table *table, phys_addr_t base, phys_addr_t size, int nid, u32 flags)
{
	const phys_addr_t obase = base;
	const phys_addr_t end = base + cap_size(base, &size);
	if (!size)
		return 0;

	struct memblock_entry *first = &table->entries[0];
	if (first->size == 0) {
		WARN_ON(table->count != 1 || table->total_size);
		*first = { base, size, flags, nid };
		table->total_size = size;
		return 0;
	}

	/* The first pass counts the pieces not yet covered, so the array can
	 * grow before anything changes; the second inserts them. */
	bool insert = false;
	for (;;) {
		base = obase;
		u64 nr_new = 0;
		u64 idx;
		for (idx = 0; idx < table->count; idx++) {
			struct memblock_entry *e = &table->entries[idx];
			phys_addr_t rbase = e->base, rend = entry_end(*e);
			if (rbase >= end)
				break;
			if (rend <= base)
				continue;
			if (rbase > base) {
				/* Once per mismatch: only the counting pass warns. */
				if (!insert) {
					WARN_ON(nid != e->nid);
					WARN_ON(flags != e->flags);
				}
				nr_new++;
				if (insert)
					insert_region(table, idx++, base, rbase - base, nid, flags);
			}
			base = min(rend, end);
		}
		if (base < end) {
			nr_new++;
			if (insert)
				insert_region(table, idx, base, end - base, nid, flags);
		}
		if (!nr_new)
			return 0;
		if (insert) {
			merge_regions(table);
			return 0;
		}
		while (table->count + nr_new > table->capacity)
			if (memblock_double_array(table, obase, size) < 0)
				return -ENOMEM;
		insert = true;
	}
}

/* Splits entries so the range's bounds fall on entry bounds; [*first,
 * *last) are then the entries inside the range (both 0 if none). */
int memblock_isolate_range(struct memblock_table *table, phys_addr_t base, phys_addr_t size, u64 *first,
			   u64 *last)
{
	const phys_addr_t end = base + cap_size(base, &size);
	*first = *last = 0;
	if (!size)
		return 0;

	while (table->count + 2 > table->capacity)
		if (memblock_double_array(table, base, size) < 0)
			return -ENOMEM;

	for (u64 idx = 0; idx < table->count; idx++) {
		struct memblock_entry *e = &table->entries[idx];
		phys_addr_t rbase = e->base, rend = entry_end(*e);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			/* Split at base; the upper part is looked at next. */
			e->base = base;
			e->size -= base - rbase;
			table->total_size -= base - rbase;
			insert_region(table, idx, rbase, base - rbase, e->nid, e->flags);
		} else if (rend > end) {
			/* Split at end; the lower part, inside, is looked at again. */
			e->base = end;
			e->size -= end - rbase;
			table->total_size -= end - rbase;
			insert_region(table, idx, rbase, end - rbase, e->nid, e->flags);
			idx--;
		} else {
			if (!*last)
				*first = idx;
			*last = idx + 1;
		}
	}
	return 0;
}

int memblock_remove_range(struct memblock_table *table, phys_addr_t base, phys_addr_t size)
{
	u64 first, last;
	int ret = memblock_isolate_range(table, base, size, &first, &last);
	if (ret)
		return ret;
	for (u64 i = last; i > first; i--)
		remove_region(table, i - 1);
	return 0;
}

int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, bool set, u32 flag)
{
	struct memblock_table *table = &memblock.memory;
	u64 first, last;
	int ret = memblock_isolate_range(table, base, size, &first, &last);
	if (ret)
		return ret;
	for (u64 i = first; i < last; i++) {
		if (set)
			table->entries[i].flags |= flag;
		else
			table->entries[i].flags &= ~flag;
	}
	merge_regions(table);
	return 0;
}

/* Binary search: the index of the entry holding addr, or -1. */
long memblock_search(const struct memblock_table *table, phys_addr_t addr)
{
	u64 low = 0, high = table->count;
	do {
		u64 mid = (low + high) / 2;
		const struct memblock_entry &e = table->entries[mid];
		if (addr < e.base)
			high = mid;
		else if (addr >= entry_end(e))
			low = mid + 1;
		else
			return (long)mid;
	} while (low < high);
	return -1;
}

phys_addr_t __find_max_addr(phys_addr_t limit)
{
	phys_addr_t max_addr = PHYS_ADDR_MAX;
	for_each_mem_region(e) {
		if (limit <= e->size) {
			max_addr = e->base + limit;
			break;
		}
		limit -= e->size;
	}
	return max_addr;
}

void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			      phys_addr_t max_addr, int nid, bool exact_nid)
{
	/* Late callers would get a slab object here; there is no slab yet. */
	if (WARN_ON_ONCE(slab_ready()))
		return nullptr;

	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;
	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	return alloc ? phys_to_virt(alloc) : nullptr;
}

void memblock_dump(const struct memblock_table *table)
{
	pr_info(" %s.cnt  = 0x%lx\n", table->name, (unsigned long)table->count);
	for (u64 idx = 0; idx < table->count; idx++) {
		const struct memblock_entry &e = table->entries[idx];
		phys_addr_t base = e.base, size = e.size, end = base + size - 1;
		char nid_buf[32] = "";
		if (e.nid != MAX_NUMNODES)
			snprintf(nid_buf, sizeof(nid_buf), " on node %d", e.nid);
		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", table->name, (unsigned)idx, &base,
			&end, &size, nid_buf, e.flags);
	}
}

bool contains_word(const char *s, const char *word)
{
	size_t n = strlen(word);
	for (; *s; s++)
		if (!strncmp(s, word, n))
			return true;
	return false;
}

} // namespace

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] nid=%d %pS\n", __func__, &base, &end, nid, CALLER_IP());
	return memblock_add_range(&memblock.memory, base, size, nid, 0);
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, CALLER_IP());
	return memblock_add_range(&memblock.memory, base, size, MAX_NUMNODES, 0);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, CALLER_IP());
	return memblock_remove_range(&memblock.memory, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, CALLER_IP());
	return memblock_add_range(&memblock.reserved, base, size, MAX_NUMNODES, 0);
}

/* The leak detector, once built, forgets the range here first. */
int memblock_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, CALLER_IP());
	return memblock_remove_range(&memblock.reserved, base, size);
}

void memblock_free_ptr(void *ptr, size_t size)
{
	if (ptr)
		memblock_free(virt_to_phys(ptr), size);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, true, memblock_flag_hotplug);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, false, memblock_flag_hotplug);
}

int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	system_has_some_mirror = true;
	return memblock_setclr_flag(base, size, true, memblock_flag_mirror);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, true, memblock_flag_nomap);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, false, memblock_flag_nomap);
}

int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_table *table, int nid)
{
	u64 first, last;
	int ret = memblock_isolate_range(table, base, size, &first, &last);
	if (ret)
		return ret;
	for (u64 i = first; i < last; i++)
		table->entries[i].nid = nid;
	merge_regions(table);
	return 0;
}

/* Keeps total_size the sum of the entries' sizes as entries shrink. */
void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_table *mem = &memblock.memory;
	u64 i = 0;
	while (i < mem->count) {
		struct memblock_entry *e = &mem->entries[i];
		phys_addr_t orig_start = e->base, orig_end = entry_end(*e);
		phys_addr_t start = round_up(orig_start, align);
		phys_addr_t end = round_down(orig_end, align);
		if (start == orig_start && end == orig_end) {
			i++;
			continue;
		}
		if (start < end && start >= orig_start) {
			mem->total_size -= e->size - (end - start);
			e->base = start;
			e->size = end - start;
			i++;
		} else {
			remove_region(mem, i);
		}
	}
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return;
	if (!memblock_memory->total_size) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}
	u64 first, last;
	if (memblock_isolate_range(&memblock.memory, base, size, &first, &last))
		return;

	/* No-map entries outside the range stay: they describe firmware memory
	 * that must keep being treated as such. */
	for (u64 i = memblock.memory.count; i > last; i--)
		if (!is_nomap(memblock.memory.entries[i - 1]))
			remove_region(&memblock.memory, i - 1);
	for (u64 i = first; i > 0; i--)
		if (!is_nomap(memblock.memory.entries[i - 1]))
			remove_region(&memblock.memory, i - 1);

	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

void memblock_allow_resize(void)
{
	memblock_can_resize = true;
}

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

phys_addr_t memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

void memblock_set_bottom_up(bool enable)
{
	memblock.bottom_up = enable;
}

bool memblock_bottom_up(void)
{
	return memblock.bottom_up;
}

phys_addr_t memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

phys_addr_t memblock_reserved_size(void)
{
	return memblock.reserved.total_size;
}

phys_addr_t memblock_start_of_DRAM(void)
{
	return memblock.memory.entries[0].base;
}

phys_addr_t memblock_end_of_DRAM(void)
{
	return entry_end(memblock.memory.entries[memblock.memory.count - 1]);
}

bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

bool memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

bool memblock_is_map_memory(phys_addr_t addr)
{
	long i = memblock_search(&memblock.memory, addr);
	return i != -1 && !is_nomap(memblock.memory.entries[i]);
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	long i = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + cap_size(base, &size);
	if (i == -1)
		return false;
	const struct memblock_entry &e = memblock.memory.entries[i];
	return e.base <= base && end <= entry_end(e);
}

bool memblock_overlaps_region(struct memblock_table *table, phys_addr_t base, phys_addr_t size)
{
	cap_size(base, &size);
	for (u64 i = 0; i < table->count; i++)
		if (addrs_overlap(base, size, table->entries[i].base, table->entries[i].size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	long i = memblock_search(&memblock.memory, (phys_addr_t)pfn << 12);
	if (i == -1)
		return -1;
	const struct memblock_entry &e = memblock.memory.entries[i];
	*start_pfn = (unsigned long)(e.base >> 12);
	*end_pfn = (unsigned long)(entry_end(e) >> 12);
	return e.nid;
}

void __next_mem_range(u64 *cursor, int nid, enum memblock_flags flags, struct memblock_table *table_a,
		      struct memblock_table *table_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid)
{
	u64 idx_a = *cursor & 0xffffffff;
	u64 idx_b = *cursor >> 32;

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;

	for (; idx_a < table_a->count; idx_a++) {
		const struct memblock_entry &m = table_a->entries[idx_a];
		phys_addr_t m_start = m.base, m_end = entry_end(m);
		if (should_skip_region(table_a, m, nid, flags))
			continue;
		if (!table_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = m.nid;
			idx_a++;
			*cursor = idx_a | idx_b << 32;
			return;
		}
		/* The gaps of table_b: gap j lies between its entries j-1 and j. */
		for (; idx_b < table_b->count + 1; idx_b++) {
			phys_addr_t r_start = idx_b ? entry_end(table_b->entries[idx_b - 1]) : 0;
			phys_addr_t r_end = idx_b < table_b->count ? table_b->entries[idx_b].base : PHYS_ADDR_MAX;
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m.nid;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*cursor = idx_a | idx_b << 32;
				return;
			}
		}
	}
	*cursor = MEMBLOCK_CURSOR_END;
}

void __next_mem_range_rev(u64 *cursor, int nid, enum memblock_flags flags, struct memblock_table *table_a,
			  struct memblock_table *table_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid)
{
	s64 idx_a, idx_b;
	if (*cursor == MEMBLOCK_CURSOR_END) {
		idx_a = (s64)table_a->count - 1;
		idx_b = table_b ? (s64)table_b->count : 0;
	} else {
		idx_a = (s32)(u32)(*cursor & 0xffffffff);
		idx_b = (s32)(u32)(*cursor >> 32);
	}

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;

	auto save = [&]() { *cursor = (u64)(u32)idx_a | (u64)(u32)idx_b << 32; };

	for (; idx_a >= 0; idx_a--) {
		const struct memblock_entry &m = table_a->entries[idx_a];
		phys_addr_t m_start = m.base, m_end = entry_end(m);
		if (should_skip_region(table_a, m, nid, flags))
			continue;
		if (!table_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = m.nid;
			idx_a--;
			save();
			return;
		}
		for (; idx_b >= 0; idx_b--) {
			phys_addr_t r_start = idx_b ? entry_end(table_b->entries[idx_b - 1]) : 0;
			phys_addr_t r_end = (u64)idx_b < table_b->count ? table_b->entries[idx_b].base : PHYS_ADDR_MAX;
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m.nid;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				save();
				return;
			}
		}
	}
	*cursor = MEMBLOCK_CURSOR_END;
}

void __next_mem_pfn_range(int *index, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid)
{
	struct memblock_table *mem = &memblock.memory;
	while (++*index < (int)mem->count) {
		const struct memblock_entry &r = mem->entries[*index];
		if (((r.base + 4095) >> 12) >= (entry_end(r) >> 12))
			continue;
		if (nid == MAX_NUMNODES || nid == r.nid)
			break;
	}
	if (*index >= (int)mem->count) {
		*index = -1;
		return;
	}
	const struct memblock_entry &r = mem->entries[*index];
	if (out_start_pfn)
		*out_start_pfn = (unsigned long)((r.base + 4095) >> 12);
	if (out_end_pfn)
		*out_end_pfn = (unsigned long)(entry_end(r) >> 12);
	if (out_nid)
		*out_nid = r.nid;
}

phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, enum memblock_flags flags)
{
	if (end == ALLOC_END_ACCESSIBLE || end == ALLOC_END_NO_LEAK_TRACKING)
		end = memblock.current_limit;
	/* Page 0 is never handed out: 0 means failure. */
	start = max(start, MB_PAGE_SIZE);
	end = max(start, end);
	if (memblock_bottom_up())
		return find_in_range_bottom_up(start, end, size, align, nid, flags);
	return find_in_range_top_down(start, end, size, align, nid, flags);
}

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid)
{
	u32 flags = choose_memblock_flags();

	if (WARN_ONCE(nid == MAX_NUMNODES, "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;
	if (!align) {
		/* Every caller should say what it needs: show who did not. */
		dump_stack();
		align = SMP_CACHE_BYTES;
	}

	for (;;) {
		phys_addr_t found = memblock_find_in_range_node(size, align, start, end, nid,
								(enum memblock_flags)flags);
		if (found && !memblock_reserve(found, size))
			return found;
		if (nid != NUMA_NO_NODE && !exact_nid) {
			found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE,
							    (enum memblock_flags)flags);
			if (found && !memblock_reserve(found, size))
				return found;
		}
		if (!(flags & memblock_flag_mirror))
			return 0;
		flags &= ~memblock_flag_mirror;
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
	}
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__, size, align, &start,
		     &end, CALLER_IP());
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, ALLOC_END_ACCESSIBLE, nid, false);
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__, size, align,
		     nid, &min_addr, &max_addr, CALLER_IP());
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__, size, align,
		     nid, &min_addr, &max_addr, CALLER_IP());
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__, size, align,
		     nid, &min_addr, &max_addr, CALLER_IP());
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

void memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
		&memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

namespace {
int __init early_memblock(char *p)
{
	if (p && contains_word(p, "debug"))
		memblock_debug = true;
	return 0;
}
} // namespace
early_param("memblock", early_memblock);
