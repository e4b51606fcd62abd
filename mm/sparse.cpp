/* The sparse memory model: physical memory in 128 MiB sections, a two-level
 * section table saying which sections hold RAM, where their descriptors are
 * and which 2 MiB pieces are valid, plus the page-block bits of every
 * section.  Descriptors themselves live in the virtually contiguous memory
 * map, so frame number and descriptor convert by arithmetic.  Also the node
 * and zone walks used by every for_each loop of the memory code. */
#include <vemar/mm.h>
#include <vemar/memblock.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/string.h>

struct section_entry **mem_section;
unsigned long __highest_present_section_nr;

/* ---- The section table ------------------------------------------------- */

struct section_entry *__nr_to_section(unsigned long nr)
{
	return nr_to_section_inline(nr);
}

long next_present_section_nr(long section_nr)
{
	while (++section_nr <= (long)__highest_present_section_nr) {
		if (present_section(__nr_to_section((unsigned long)section_nr)))
			return section_nr;
	}
	return -1;
}

size_t mem_section_usage_size(void)
{
	return sizeof(struct section_usage);
}

void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn)
{
	static bool warned;
	if (*start_pfn > MAX_PHYSMEM_PFN) {
		if (!warned) {
			warned = true;
			WARN_ON_ONCE(1);
		}
		*start_pfn = MAX_PHYSMEM_PFN;
		*end_pfn = MAX_PHYSMEM_PFN;
	} else if (*end_pfn > MAX_PHYSMEM_PFN) {
		if (!warned) {
			warned = true;
			WARN_ON_ONCE(1);
		}
		*end_pfn = MAX_PHYSMEM_PFN;
	}
}

namespace {

struct section_entry *sparse_index_alloc(int nid)
{
	size_t size = SECTIONS_PER_ROOT * sizeof(struct section_entry);
	void *p = memblock_alloc_try_nid(size, 64, 0, ALLOC_END_ACCESSIBLE, nid);
	if (!p)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", __func__, (unsigned long)size, nid);
	return (struct section_entry *)p;
}

void memory_present(int nid, unsigned long start, unsigned long end)
{
	if (!mem_section) {
		size_t size = NR_SECTION_ROOTS * sizeof(struct section_entry *);
		mem_section = (struct section_entry **)memblock_alloc_try_nid(size, 64, 0, ALLOC_END_ACCESSIBLE,
									     NUMA_NO_NODE);
		if (!mem_section)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, (unsigned long)size, 64UL);
	}
	start &= PAGE_SECTION_MASK;
	mminit_validate_memmodel_limits(&start, &end);
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section = pfn_to_section_nr(pfn);
		if (!mem_section[SECTION_NR_TO_ROOT(section)])
			mem_section[SECTION_NR_TO_ROOT(section)] = sparse_index_alloc(nid);
		struct section_entry *ms = __nr_to_section(section);
		if (!ms->map_word) {
			ms->map_word = ((unsigned long)(long)nid << SECTION_NID_SHIFT) | SECTION_IS_ONLINE;
			if (section > __highest_present_section_nr)
				__highest_present_section_nr = section;
			ms->map_word |= SECTION_MARKED_PRESENT;
		}
	}
}

int sparse_early_nid(const struct section_entry *ms)
{
	return (int)((long)ms->map_word >> SECTION_NID_SHIFT);
}

/* The per-node block the section maps are cut from, in order. */
char *sparsemap_buf, *sparsemap_buf_end;

void sparse_buffer_free(unsigned long size)
{
	WARN_ON(!sparsemap_buf || size == 0);
	memblock_free_ptr(sparsemap_buf, size);
}

void sparse_buffer_init(unsigned long size, int nid)
{
	WARN_ON(sparsemap_buf);
	sparsemap_buf = (char *)memblock_alloc_exact_nid_raw(size, 1UL << 21, (phys_addr_t)memstart_addr,
							     ALLOC_END_ACCESSIBLE, nid);
	sparsemap_buf_end = sparsemap_buf ? sparsemap_buf + size : nullptr;
}

void sparse_buffer_fini(void)
{
	if (sparsemap_buf && sparsemap_buf_end > sparsemap_buf)
		sparse_buffer_free((unsigned long)(sparsemap_buf_end - sparsemap_buf));
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

void sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end, unsigned long map_count)
{
	unsigned long pnum = pnum_begin;
	struct section_usage *usage =
		(struct section_usage *)memblock_alloc_try_nid(mem_section_usage_size() * map_count, 64, 0,
							       ALLOC_END_ACCESSIBLE, nid);
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", __func__, nid);
		goto failed;
	}
	sparse_buffer_init(map_count * (PAGES_PER_SECTION * sizeof(struct page)), nid);
	for (long p = (long)pnum_begin; p >= 0 && (unsigned long)p < pnum_end; p = next_present_section_nr(p)) {
		pnum = (unsigned long)p;
		struct page *map = __populate_section_memmap(section_nr_to_pfn(pnum), PAGES_PER_SECTION, nid, nullptr);
		if (!map) {
			pr_err("%s: node[%d] memory map backing failed. Some memory will not be available.", __func__,
			       nid);
			sparse_buffer_fini();
			goto failed;
		}
		struct section_entry *ms = __nr_to_section(pnum);
		unsigned long coded = (unsigned long)map - section_nr_to_pfn(pnum) * sizeof(struct page);
		BUG_ON(coded & ~SECTION_MAP_MASK);
		ms->map_word = (ms->map_word & ~SECTION_MAP_MASK) | coded | SECTION_HAS_MEM_MAP | SECTION_IS_EARLY;
		ms->usage = usage;
		usage = (struct section_usage *)((char *)usage + mem_section_usage_size());
	}
	sparse_buffer_fini();
	return;
failed:
	for (long p = (long)pnum; p >= 0 && (unsigned long)p < pnum_end; p = next_present_section_nr(p))
		__nr_to_section((unsigned long)p)->map_word = 0;
}

} // namespace

void *sparse_buffer_alloc(unsigned long size)
{
	if (!sparsemap_buf)
		return nullptr;
	char *ptr = (char *)(((unsigned long)sparsemap_buf + size - 1) & ~(size - 1));
	if (ptr + size > sparsemap_buf_end)
		return nullptr;
	if (ptr > sparsemap_buf)
		memblock_free_ptr(sparsemap_buf, (unsigned long)(ptr - sparsemap_buf));
	sparsemap_buf = ptr + size;
	return ptr;
}

/* ---- Blocks for the memory map ------------------------------------------ */

void *vmemmap_alloc_block(unsigned long size, int node)
{
	/* The slab allocator is not built: blocks come from boot memory,
	 * at or above the start of the linear map, node first. */
	return memblock_alloc_try_nid_raw(size, size, (phys_addr_t)memstart_addr, ALLOC_END_ACCESSIBLE, node);
}

void *vmemmap_alloc_block_buf(unsigned long size, int node, void *altmap)
{
	void *ptr = sparse_buffer_alloc(size);
	if (!ptr)
		ptr = vmemmap_alloc_block(size, node);
	return ptr;
}

void vmemmap_verify(unsigned long *entry, int node, unsigned long start, unsigned long end)
{
	/* Distances come with NUMA distance tables; until then every node
	 * is at the local distance from itself and 20 from the others. */
	unsigned long pfn = *entry >> PAGE_SHIFT & ((1UL << 36) - 1);
	int actual_node = early_pfn_to_nid(pfn);
	if (actual_node != node && node != NUMA_NO_NODE)
		pr_warn("[%lx-%lx] potential offnode page_structs\n", start, end - 1);
}

void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	while (nr_pages) {
		struct section_entry *ms = __pfn_to_section(pfn);
		unsigned long left = PAGES_PER_SECTION - (pfn & (PAGES_PER_SECTION - 1));
		unsigned long pfns = nr_pages < left ? nr_pages : left;
		if (ms && ms->usage) {
			unsigned long first = (pfn & (PAGES_PER_SECTION - 1)) >> 9;
			unsigned long last = ((pfn + pfns - 1) & (PAGES_PER_SECTION - 1)) >> 9;
			for (unsigned long i = first; i <= last; i++)
				ms->usage->subsection_map |= 1UL << i;
		}
		pfn += pfns;
		nr_pages -= pfns;
	}
}

struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid, void *altmap)
{
	if ((pfn | nr_pages) & (PAGES_PER_SUBSECTION - 1)) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	unsigned long start = (unsigned long)__pfn_to_page(pfn);
	unsigned long end = start + nr_pages * sizeof(struct page);
	if (vmemmap_populate(start, end, nid, altmap))
		return nullptr;
	return __pfn_to_page(pfn);
}

void sparse_init(void)
{
	int idx = -1, nid;
	unsigned long start, end;
	for (__next_mem_pfn_range(&idx, MAX_NUMNODES, &start, &end, &nid); idx >= 0;
	     __next_mem_pfn_range(&idx, MAX_NUMNODES, &start, &end, &nid))
		memory_present(nid >= MAX_NUMNODES ? 0 : nid, start, end);

	long pnum_begin = next_present_section_nr(-1);
	if (pnum_begin < 0)
		return;
	int nid_begin = sparse_early_nid(__nr_to_section((unsigned long)pnum_begin));
	unsigned long map_count = 1;
	for (long pnum = next_present_section_nr(pnum_begin); pnum >= 0; pnum = next_present_section_nr(pnum)) {
		int n = sparse_early_nid(__nr_to_section((unsigned long)pnum));
		if (n == nid_begin) {
			map_count++;
			continue;
		}
		sparse_init_nid(nid_begin, (unsigned long)pnum_begin, (unsigned long)pnum, map_count);
		nid_begin = n;
		pnum_begin = pnum;
		map_count = 1;
	}
	sparse_init_nid(nid_begin, (unsigned long)pnum_begin, ~0UL, map_count);
}

/* ---- Frame numbers, descriptors and addresses -------------------------- */

unsigned long page_to_pfn(const struct page *page)
{
	return __page_to_pfn(page);
}

struct page *pfn_to_page(unsigned long pfn)
{
	return __pfn_to_page(pfn);
}

void *page_address(const struct page *page)
{
	return lowmem_page_address(page);
}

struct page *virt_to_page(const void *addr)
{
	return __pfn_to_page(PHYS_PFN(__pa(addr)));
}

void flush_dcache_page(struct page *page) {}

unsigned long page_cpupid_xchg_last(struct page *page, unsigned long cpupid)
{
	unsigned long old = __atomic_load_n(&page->flags, __ATOMIC_RELAXED), n;
	do {
		n = old & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);
		n |= (cpupid & LAST_CPUPID_MASK) << LAST_CPUPID_PGSHIFT;
	} while (!__atomic_compare_exchange_n(&page->flags, &old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return (old >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK;
}

/* ---- Node and zone walks ---------------------------------------------- */

struct pgdat *first_online_pgdat(void)
{
	unsigned int nid = first_node(&node_states[N_ONLINE]);
	return nid < MAX_NUMNODES ? NODE_DATA(nid) : nullptr;
}

struct pgdat *next_online_pgdat(struct pgdat *pgdat)
{
	unsigned int nid = next_node(pgdat->id, &node_states[N_ONLINE]);
	return nid < MAX_NUMNODES ? NODE_DATA(nid) : nullptr;
}

struct zone *next_zone(struct zone *zone)
{
	struct pgdat *pgdat = zone->owner_node;
	if (zone < pgdat->zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->zones : nullptr;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, int highest_zoneidx, const nodemask_t *nodes)
{
	if (!nodes) {
		while (zonelist_zone_idx(z) > highest_zoneidx)
			z++;
	} else {
		while (zonelist_zone_idx(z) > highest_zoneidx ||
		       (z->zone && !node_isset(zonelist_node_idx(z), nodes)))
			z++;
	}
	return z;
}
