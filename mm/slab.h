/* The slab allocator's own records, shared by the cache registry and
 * kmalloc (mm/slab_common.cpp) and the SLUB back end (mm/slub.cpp).  Only
 * mm/ includes this; everyone else uses <vemar/slab.h>. */
#pragma once

#include <vemar/slab.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/nodemask.h>
#include <vemar/reciprocal_div.h>
#include <vemar/mm.h>

/* One CPU's view of a cache.  freelist and transaction form one 16-byte
 * unit, changed together by a 128-bit exchange on the fast paths. */
struct slab_cpu {
	void *freelist;
	unsigned long transaction;
	struct page *active;
	struct page *partial;
} __aligned(16);
static_assert(sizeof(struct slab_cpu) == 32);

/* One memory node's partial slabs of a cache. */
struct kmem_cache_node {
	spinlock_t partial_lock;
	unsigned long partial_count;
	struct list_head partial_list;
};

struct kmem_cache {
	struct slab_cpu *cpu_state; /* per-CPU */
	u32 flags;
	unsigned long min_partial;
	u32 size;
	u32 object_size;
	struct reciprocal_value_rec size_reciprocal;
	u32 freeptr_offset;
	u32 cpu_partial;
	u32 layout;
	u32 max_layout;
	u32 min_layout;
	gfp_t page_gfp;
	s32 refcount;
	void (*ctor)(void *);
	u32 object_end;
	u32 align;
	const char *name;
	struct list_head list;
	u32 remote_node_defrag_ratio;
	u32 *shuffle_seq;
	u32 user_offset;
	u32 usersize;
	/* nr_node_ids entries are used: the cache "kmem_cache" sizes its
	 * objects by that count, so only the static boot records have all. */
	struct kmem_cache_node *node_state[MAX_NUMNODES];
};

/* Geometry words: order in the high 16 bits, objects per slab in the low. */
static constexpr u32 oo_make(unsigned int order, unsigned int size)
{
	return (u32)(order << 16) | (u32)((4096UL << order) / size);
}
static constexpr unsigned int oo_order(u32 x) { return x >> 16; }
static constexpr unsigned int oo_objects(u32 x) { return x & 0xffff; }

#define MAX_OBJS_PER_PAGE 32767

/* The slab view of a page: the mapping word names the cache, the index
 * word holds the free chain, the private word the counters; the two are
 * adjacent and 16-byte aligned for the 128-bit exchange. */
static_assert(__builtin_offsetof(struct page, index) % 16 == 0);
static_assert(__builtin_offsetof(struct page, private_) == __builtin_offsetof(struct page, index) + 8);

static __always_inline unsigned int counts_used(unsigned long c) { return (unsigned int)(c & 0xffff); }
static __always_inline unsigned int counts_objects(unsigned long c) { return (unsigned int)((c >> 16) & 0x7fff); }
static __always_inline bool counts_frozen(unsigned long c) { return (c >> 31) & 1; }
static __always_inline unsigned long make_counts(unsigned int used, unsigned int objects, bool frozen)
{
	return (unsigned long)used | (unsigned long)objects << 16 | (unsigned long)frozen << 31;
}

static __always_inline struct kmem_cache *page_cache(const struct page *page)
{
	return (struct kmem_cache *)page->mapping;
}

/* slab_state: the allocator's boot phase. */
enum slab_state_t { DOWN = 0, PARTIAL = 1, UP = 3, FULL = 4 };

#define SLAB_PERMITTED_MASK 0x04bfed00U
#define SLAB_KEEP_MASK 0x048ee000U
#define SLAB_NEVER_MERGE 0x00a90c00U
#define SLAB_MERGE_SAME 0x0402c000U
static_assert(SLAB_PERMITTED_MASK ==
	      (SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_HWCACHE_ALIGN | SLAB_CACHE_DMA |
	       SLAB_CACHE_DMA32 | SLAB_STORE_USER | SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU |
	       SLAB_MEM_SPREAD | SLAB_TRACE | SLAB_NOLEAKTRACE | SLAB_ACCOUNT));
static_assert(SLAB_KEEP_MASK == (SLAB_HWCACHE_ALIGN | SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_RECLAIM_ACCOUNT |
				 SLAB_PANIC | SLAB_TYPESAFE_BY_RCU | SLAB_NOLEAKTRACE | SLAB_ACCOUNT));
static_assert(SLAB_NEVER_MERGE == (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TYPESAFE_BY_RCU |
				   SLAB_TRACE | SLAB_NOLEAKTRACE));
static_assert(SLAB_MERGE_SAME == (SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_RECLAIM_ACCOUNT | SLAB_ACCOUNT));

/* What kmem_dump_obj learns about an object. */
struct kmem_obj_info {
	void *kp_ptr;
	struct page *kp_page;
	void *kp_objp;
	unsigned long kp_data_offset;
	struct kmem_cache *kp_slab_cache;
	void *kp_ret;
	void *kp_stack[16];
	void *kp_free_stack[16];
};

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

__BEGIN_DECLS
extern enum slab_state_t slab_state;
extern struct list_head slab_caches;
/* Guards the registry.  A spinlock until the scheduler's sleeping mutex
 * exists: nothing under it sleeps yet. */
extern spinlock_t slab_mutex;
extern bool slab_nomerge;
extern struct kmem_cache *kmem_cache;
extern struct kmem_cache *kmem_cache_node;
extern nodemask_t slab_nodes;
extern unsigned int nr_node_ids;
extern const struct kmalloc_info_struct kmalloc_info[KMALLOC_INDEX_ROWS];
extern u8 size_index[24];
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;

/* Registry and kmalloc (slab_common.cpp). */
unsigned int calculate_alignment(unsigned int flags, unsigned int align, unsigned int size);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, unsigned int flags, const char *name,
				  void (*ctor)(void *));
int slab_unmergeable(struct kmem_cache *s);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, unsigned int flags,
		       unsigned int useroffset, unsigned int usersize);
struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, unsigned int flags,
					unsigned int useroffset, unsigned int usersize);
void create_kmalloc_caches(unsigned int flags);
void setup_kmalloc_cache_index_table(void);
int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *s);
void slab_kmem_cache_release(struct kmem_cache *s);
int should_failslab(struct kmem_cache *s, gfp_t gfp);
int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);
/* The large-block half of kfree: page not a slab. */
void free_large_kmalloc(struct page *page, void *object);

/* The SLUB back end (slub.cpp). */
int __kmem_cache_create(struct kmem_cache *s, unsigned int flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
				      unsigned int flags, void (*ctor)(void *));
unsigned int kmem_cache_flags(unsigned int size, unsigned int flags, const char *name);
int __kmem_cache_shrink(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
void flush_all_cpus_locked(struct kmem_cache *s);
void __kmem_obj_info(struct kmem_obj_info *kpp, void *object, struct page *page);
int init_cache_random_seq(struct kmem_cache *s);
void init_freelist_randomization(void);
int slub_cpu_dead(unsigned int cpu);
void deactivate_slab(struct kmem_cache *s, struct page *page, void *freelist);
void __unfreeze_partials(struct kmem_cache *s, struct page *partial_page);
void put_cpu_partial(struct kmem_cache *s, struct page *page, int drain);
struct page *new_slab(struct kmem_cache *s, gfp_t flags, int node);
void __free_slab(struct kmem_cache *s, struct page *page);
/* Frees one object of its slab page's cache: the slab half of kfree. */
void slab_free_object(struct kmem_cache *s, struct page *page, void *object, unsigned long addr);
void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, size_t orig_size);
__END_DECLS

static __always_inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node)
{
	return s->node_state[node];
}
