/* Kernel memory allocation: kmalloc size classes and named object caches.
 * The allocators themselves live in mm/ (slab_common.cpp, slub.cpp); every
 * subsystem only calls these. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

/* Cache flags.  Callers may pass the permitted set; the debug bits are
 * accepted and dropped. */
#define SLAB_CONSISTENCY_CHECKS 0x00000100U
#define SLAB_RED_ZONE 0x00000400U
#define SLAB_POISON 0x00000800U
#define SLAB_HWCACHE_ALIGN 0x00002000U
#define SLAB_CACHE_DMA 0x00004000U
#define SLAB_CACHE_DMA32 0x00008000U
#define SLAB_STORE_USER 0x00010000U
#define SLAB_RECLAIM_ACCOUNT 0x00020000U
#define SLAB_PANIC 0x00040000U
#define SLAB_TYPESAFE_BY_RCU 0x00080000U
#define SLAB_MEM_SPREAD 0x00100000U
#define SLAB_TRACE 0x00200000U
#define SLAB_NOLEAKTRACE 0x00800000U
#define SLAB_ACCOUNT 0x04000000U
/* Set by the allocator itself: slab state changes by a 128-bit exchange. */
#define __CMPXCHG_DOUBLE 0x40000000U

/* kmalloc of 0 bytes returns this address; every free, size and resize
 * call treats addresses up to it as no allocation. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/* Sizes up to this come from the kmalloc caches, larger ones from the page
 * allocator; the smallest slot is the architecture's DMA alignment. */
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_SHIFT_LOW 7
#define KMALLOC_MIN_SIZE (1UL << KMALLOC_SHIFT_LOW)
#define ARCH_KMALLOC_MINALIGN KMALLOC_MIN_SIZE

enum kmalloc_cache_type {
	KMALLOC_NORMAL = 0,
	KMALLOC_CGROUP = 1,
	KMALLOC_RECLAIM = 2,
	KMALLOC_DMA = 3,
	NR_KMALLOC_TYPES
};
#define KMALLOC_INDEX_ROWS 14

struct kmem_cache;

__BEGIN_DECLS
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_INDEX_ROWS];
/* True once kmalloc may be called. */
bool slab_is_available(void);
void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void *kmem_cache_alloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size);
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order);
void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order);
void *kmalloc_large_node(size_t size, gfp_t flags, int node);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
gfp_t kmalloc_fix_flags(gfp_t flags);
size_t __ksize(const void *ptr);
bool kmem_valid_obj(void *object);
void kmem_dump_obj(void *object);
void kfree(const void *ptr);
void kfree_sensitive(const void *ptr);
void kfree_const(const void *ptr);
void *krealloc(const void *ptr, size_t new_size, gfp_t flags);
size_t ksize(const void *ptr);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kvmalloc_node(size_t size, gfp_t flags, int node);
void kvfree(const void *ptr);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     unsigned int flags, void (*ctor)(void *));
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      unsigned int flags, unsigned int useroffset,
					      unsigned int usersize, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
void kmem_cache_free(struct kmem_cache *s, void *obj);
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);

/* Start-up (init/main.cpp): the boot caches and kmalloc, then the parts
 * that need work queues. */
void kmem_cache_init(void);
void kmem_cache_init_late(void);
__END_DECLS

#define NUMA_NO_NODE (-1)

/* The kmalloc type of a GFP word: DMA wins, then reclaimable, then
 * charged. */
static __always_inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (__builtin_expect(!(flags & (GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT)), 1))
		return KMALLOC_NORMAL;
	if (flags & GFP_DMA)
		return KMALLOC_DMA;
	if (flags & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}

/* The kmalloc_caches row of a size known at compile time (1 .. 8192):
 * every size up to 128 shares "kmalloc-128", then powers of two. */
static constexpr unsigned int kmalloc_index(size_t size)
{
	if (size <= KMALLOC_MIN_SIZE)
		return KMALLOC_SHIFT_LOW;
	unsigned int row = 0;
	size_t v = size - 1;
	while (v) {
		row++;
		v >>= 1;
	}
	return row;
}
static_assert(kmalloc_index(1) == 7 && kmalloc_index(128) == 7 && kmalloc_index(129) == 8 &&
	      kmalloc_index(192) == 8 && kmalloc_index(256) == 8 && kmalloc_index(8192) == 13);

/* With a constant size the caller picks the cache itself; 0 bytes is the
 * zero-size marker without a call. */
static __always_inline void *kmalloc(size_t size, gfp_t flags)
{
	if (__builtin_constant_p(size)) {
		if (size == 0)
			return ZERO_SIZE_PTR;
		if (size > KMALLOC_MAX_CACHE_SIZE) {
			unsigned int order = 0;
			while (((size_t)4096 << order) < size)
				order++;
			return kmalloc_order_trace(size, flags, order);
		}
		return kmem_cache_alloc_trace(kmalloc_caches[kmalloc_type(flags)][kmalloc_index(size)], flags,
					      size);
	}
	return __kmalloc(size, flags);
}
static __always_inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}
static __always_inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}
static __always_inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc_node(size, flags | __GFP_ZERO, node);
}
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
static inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}
static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, NUMA_NO_NODE);
}
static inline void *kvcalloc(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc_node(bytes, flags | __GFP_ZERO, NUMA_NO_NODE);
}
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
