/* The page allocator's door: page descriptors and their frame numbers and
 * addresses, reference counts, allocation and free of page blocks, memory
 * totals and the boot-time hand-over.  Callers are every subsystem that
 * needs whole pages; the boot code of the architecture calls the set-up. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>
#include <vemar/mm_types.h>
#include <vemar/page-flags.h>
#include <vemar/mmzone.h>
#include <vemar/lib_page.h>
#include <vemar/percpu.h>
#include <asm/memory.h>

/* The virtual memory map and the linear map.  The architecture places
 * them; these are the layout's formulas for when it does not say. */
__BEGIN_DECLS
/* Physical address the linear map starts from. */
extern s64 memstart_addr;
__END_DECLS
#ifndef vmemmap
#ifndef VMEMMAP_START
#define VMEMMAP_START 0xfffffc0000000000UL
#endif
#define vmemmap ((struct page *)VMEMMAP_START - ((u64)memstart_addr >> PAGE_SHIFT))
#endif
#ifndef __va
#define __va(x) ((void *)(((u64)(x) - (u64)memstart_addr) | PAGE_OFFSET))
#define __pa(x) ((phys_addr_t)(((u64)(x) & ~PAGE_OFFSET) + (u64)memstart_addr))
#endif

#define PFN_PHYS(pfn) ((phys_addr_t)(pfn) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)

static __always_inline struct page *__pfn_to_page(unsigned long pfn)
{
	return (struct page *)((unsigned long)vmemmap + pfn * sizeof(struct page));
}
static __always_inline unsigned long __page_to_pfn(const struct page *page)
{
	return ((unsigned long)page - (unsigned long)vmemmap) / sizeof(struct page);
}
static __always_inline void *lowmem_page_address(const struct page *page)
{
	return __va(PFN_PHYS(__page_to_pfn(page)));
}

/* Reference and map counts. */
static inline int page_ref_count(const struct page *page) { return __atomic_load_n(&page->_refcount, __ATOMIC_RELAXED); }
static inline int page_count(const struct page *page) { return page_ref_count(compound_head(page)); }
static inline void set_page_count(struct page *page, int v) { __atomic_store_n(&page->_refcount, v, __ATOMIC_RELAXED); }
static inline void init_page_count(struct page *page) { set_page_count(page, 1); }
static inline void page_ref_add(struct page *page, int nr) { __atomic_fetch_add(&page->_refcount, nr, __ATOMIC_RELAXED); }
static inline void get_page(struct page *page) { page_ref_add(compound_head(page), 1); }
static inline bool page_ref_sub_and_test(struct page *page, int nr)
{
	return __atomic_sub_fetch(&page->_refcount, nr, __ATOMIC_ACQ_REL) == 0;
}
static inline bool put_page_testzero(struct page *page) { return page_ref_sub_and_test(page, 1); }
static inline int page_mapcount(const struct page *page) { return page->mapcount + 1; }
static inline void page_mapcount_reset(struct page *page) { page->mapcount = -1; }
static inline unsigned long page_private(const struct page *page) { return page->private_; }
static inline void set_page_private(struct page *page, unsigned long v) { page->private_ = v; }
static inline unsigned int buddy_order(const struct page *page) { return (unsigned int)page->private_; }

/* Free flags of the free path. */
#define FREE_NO_REPORT 0x1u
#define FREE_TO_TAIL 0x2u
#define FREE_NO_POISON 0x4u

/* Compound page destructor values. */
#define COMPOUND_PAGE_DTOR 1

__BEGIN_DECLS
extern atomic_long_t _totalram_pages;
extern unsigned long totalreserve_pages;
extern unsigned long nr_kernel_pages, nr_all_pages;
extern unsigned long highest_memmap_pfn;
extern int min_free_kbytes, user_min_free_kbytes, watermark_scale_factor, watermark_boost_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int sysctl_min_unmapped_ratio, sysctl_min_slab_ratio, percpu_pagelist_high_fraction;
extern bool init_on_alloc, init_on_free;
extern bool _init_on_alloc_enabled_early, _init_on_free_enabled_early;
extern unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES], arch_zone_highest_possible_pfn[MAX_NR_ZONES];
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
DECLARE_PER_CPU(struct cpu_page_cache, boot_pageset);

/* Page blocks (5.101). */
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);
void build_all_zonelists(struct pgdat *pgdat);

/* Buddy lists (5.102). */
void __free_pages_ok(struct page *page, unsigned int order, unsigned int fpi_flags);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   unsigned int fpi_flags);
void __free_pages_core(struct page *page, unsigned int order);
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     unsigned int fpi_flags);
struct page *take_smallest_block(struct zone *zone, unsigned int order, int migratetype);
struct page *take_block(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal);
void reserve_atomic_block(struct page *page, struct zone *zone, unsigned int order);
int __isolate_free_page(struct page *page, unsigned int order);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);
bool is_free_buddy_page(struct page *page);
void split_page(struct page *page, unsigned int order);

/* Per-CPU lists (5.103). */
struct page *take_from_pcp(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags);
void free_unref_page(struct page *page, unsigned int order);
void free_unref_page_list(struct list_head *list);
void free_pcppages_bulk(struct zone *zone, int count, struct cpu_page_cache *pcp);
int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list, int migratetype,
		 unsigned int alloc_flags);
void drain_local_pages(struct zone *zone);
void drain_pages(unsigned int cpu);
void drain_zone_pages(struct zone *zone, struct cpu_page_cache *pcp);
void drain_all_pages(struct zone *zone);
void __drain_all_pages(struct zone *zone, bool force_all_cpus);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void zone_pcp_update(struct zone *zone, int cpu_online);
/* The lock that holds every change of per-CPU high and batch. */
struct mutex *pcp_batch_high_mutex(void);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void setup_zone_pageset(struct zone *zone);
void setup_per_cpu_pageset(void);
void per_cpu_pages_init(struct cpu_page_cache *pcp, struct cpu_zonestat *pzstats);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);
void page_alloc_init(void);

/* Allocation paths (5.104). */
struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);
unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				 struct list_head *page_list, struct page **page_array);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...) __printf(3, 4);
bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order);
void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size);
struct page *alloc_pages_node(int nid, gfp_t gfp, unsigned int order);
void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask);
void *page_frag_alloc_align(struct fragment_cache *nc, unsigned int fragsz, gfp_t gfp_mask, unsigned int align_mask);
void page_frag_free(void *addr);
void __page_frag_cache_drain(struct page *page, unsigned int count);

/* Page checks and preparation (5.105). */
bool prepare_page_free(struct page *page, unsigned int order, bool check_free);
bool free_pcp_prepare(struct page *page, unsigned int order);
bool check_page_at_alloc(struct page *page);
void check_free_page_bad(struct page *page);
void check_new_page_bad(struct page *page);
void bad_page(struct page *page, const char *reason);
void prepare_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void prep_compound_page(struct page *page, unsigned int order);
void kernel_init_free_pages(struct page *page, int numpages, bool zero_tags);
void init_mem_debugging_and_hardening(void);
void free_compound_page(struct page *page);
void release_block(struct page *page, unsigned int order);
void dump_page(struct page *page, const char *reason);

/* Watermarks and totals (5.106). */
int init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void setup_min_unmapped_ratio(void);
void setup_min_slab_ratio(void);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages(void);
long si_mem_available(void);

/* Boot-time set-up and hand-over (5.107). */
void free_area_init(unsigned long *max_zone_pfn);
void free_area_init_node(int nid);
void free_area_init_memoryless_node(int nid);
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long find_min_pfn_with_active_regions(void);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, int migratetype);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
int early_pfn_to_nid(unsigned long pfn);
void setup_nr_node_ids(void);
void set_dma_reserve(unsigned long new_dma_reserve);
void page_alloc_init_late(void);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);
void adjust_managed_page_count(struct page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void mem_init_print_info(void);

/* Sparse memory model (5.121). */
void sparse_init(void);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn);
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid, void *altmap);
int vmemmap_populate(unsigned long start, unsigned long end, int node, void *altmap);
void *vmemmap_alloc_block(unsigned long size, int node);
void *vmemmap_alloc_block_buf(unsigned long size, int node, void *altmap);
void vmemmap_verify(unsigned long *entry, int node, unsigned long start, unsigned long end);
void *sparse_buffer_alloc(unsigned long size);
void memblock_free_all(void);
void mem_init(void);
unsigned long page_cpupid_xchg_last(struct page *page, unsigned long cpupid);
__END_DECLS

#define MEMINIT_EARLY 0
#define MEMINIT_HOTPLUG 1

static inline unsigned long totalram_pages(void) { return (unsigned long)atomic_long_read(&_totalram_pages); }
static inline int get_pageblock_migratetype(const struct page *page)
{
	return (int)get_pfnblock_flags_mask(page, __page_to_pfn(page), MIGRATETYPE_MASK);
}
