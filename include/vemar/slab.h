/* Kernel memory allocation: kmalloc size classes and named object caches.
 * The allocators themselves live in mm/; library code only calls these. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

#define SLAB_HWCACHE_ALIGN 0x00002000U
#define SLAB_RECLAIM_ACCOUNT 0x00020000U
#define SLAB_PANIC 0x00040000U
#define SLAB_ACCOUNT 0x04000000U

struct kmem_cache;

__BEGIN_DECLS
/* True once kmalloc may be called. */
bool slab_is_available(void);
void *__kmalloc(size_t size, gfp_t flags);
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

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     unsigned int flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *obj);
__END_DECLS

#define NUMA_NO_NODE (-1)

static inline void *kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags);
}
static inline void *kzalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags | __GFP_ZERO);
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
