/* Stand-in for the slab allocator, for tests of code above it that name it:
 * kmalloc and named caches on top of malloc, with the zeroing flag and
 * constructors honoured and sizes kept so ksize and krealloc work.  The
 * string duplication helpers (mm/util.cpp) come from the kernel and land
 * here through __kmalloc_track_caller.  Weak, so a test can count or fail
 * allocations with its own definitions. */
#include <cstdlib>
#include <cstring>
#include <vemar/slab.h>

namespace {
struct header {
	size_t size;
	size_t pad;
};

void *host_alloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	header *h = (header *)malloc(sizeof(header) + size);
	if (!h)
		return nullptr;
	h->size = size;
	void *p = h + 1;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	return p;
}
} // namespace

struct kmem_cache {
	unsigned int size;
	void (*ctor)(void *);
};

extern "C" {

__attribute__((weak)) struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_INDEX_ROWS];

__attribute__((weak)) bool slab_is_available(void)
{
	return true;
}

__attribute__((weak)) void *__kmalloc(size_t size, gfp_t flags)
{
	return host_alloc(size, flags);
}

__attribute__((weak)) void *__kmalloc_node(size_t size, gfp_t flags, int)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int, unsigned long)
{
	return __kmalloc(size, flags);
}

/* The constant-size forms of kmalloc pick a (here empty) table entry and
 * pass the size on. */
__attribute__((weak)) void *kmem_cache_alloc_trace(struct kmem_cache *, gfp_t flags, size_t size)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void *kmem_cache_alloc_node_trace(struct kmem_cache *, gfp_t flags, int, size_t size)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void *kmalloc_order(size_t size, gfp_t flags, unsigned int)
{
	return __kmalloc(size, flags);
}

__attribute__((weak)) void kfree(const void *ptr)
{
	if (!ZERO_OR_NULL_PTR(ptr))
		free((header *)ptr - 1);
}

__attribute__((weak)) size_t ksize(const void *ptr)
{
	return ZERO_OR_NULL_PTR(ptr) ? 0 : ((const header *)ptr - 1)->size;
}

__attribute__((weak)) size_t __ksize(const void *ptr)
{
	return ksize(ptr);
}

__attribute__((weak)) void kfree_sensitive(const void *ptr)
{
	if (!ZERO_OR_NULL_PTR(ptr)) {
		memset((void *)ptr, 0, ksize(ptr));
		kfree(ptr);
	}
}

__attribute__((weak)) void *krealloc(const void *ptr, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(ptr);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(ptr);
	if (old >= new_size)
		return (void *)ptr;
	void *n = __kmalloc(new_size, flags);
	if (n && !ZERO_OR_NULL_PTR(ptr)) {
		memcpy(n, ptr, old);
		kfree(ptr);
	}
	return n;
}

__attribute__((weak)) struct kmem_cache *kmem_cache_create_usercopy(const char *, unsigned int size, unsigned int,
								    unsigned int, unsigned int, unsigned int,
								    void (*ctor)(void *))
{
	return new kmem_cache{ size, ctor };
}

__attribute__((weak)) struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
							   unsigned int flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

__attribute__((weak)) void kmem_cache_destroy(struct kmem_cache *s)
{
	delete s;
}

__attribute__((weak)) int kmem_cache_shrink(struct kmem_cache *)
{
	return 0;
}

__attribute__((weak)) unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->size;
}

__attribute__((weak)) void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (!s)
		return nullptr;
	void *p = __kmalloc(s->size, flags);
	if (p && s->ctor && !(flags & __GFP_ZERO))
		s->ctor(p);
	return p;
}

__attribute__((weak)) void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int)
{
	return kmem_cache_alloc(s, flags);
}

__attribute__((weak)) void kmem_cache_free(struct kmem_cache *, void *obj)
{
	kfree(obj);
}

__attribute__((weak)) int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t n, void **p)
{
	for (size_t i = 0; i < n; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			while (i--)
				kmem_cache_free(s, p[i]);
			return 0;
		}
	}
	return (int)n;
}

__attribute__((weak)) void kmem_cache_free_bulk(struct kmem_cache *s, size_t n, void **p)
{
	for (size_t i = 0; i < n; i++)
		kmem_cache_free(s, p[i]);
}

} // extern "C"
