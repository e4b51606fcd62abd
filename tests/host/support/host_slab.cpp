/* Host layer: the kernel allocators on top of malloc, with the zeroing flag
 * honoured and sizes kept so ksize/krealloc work.  Weak, so a test of the
 * real allocator links its own. */
#include <cstdlib>
#include <cstring>
#include <vemar/slab.h>

namespace {
struct header {
	size_t size;
	size_t pad;
};
} // namespace

extern "C" {

__attribute__((weak)) bool slab_is_available(void)
{
	return true;
}

__attribute__((weak)) void *__kmalloc(size_t size, gfp_t flags)
{
	header *h = (header *)malloc(sizeof(header) + (size ? size : 1));
	if (!h)
		return nullptr;
	h->size = size;
	void *p = h + 1;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	return p;
}

__attribute__((weak)) void kfree(const void *ptr)
{
	if (ptr)
		free((header *)ptr - 1);
}

__attribute__((weak)) size_t ksize(const void *ptr)
{
	return ptr ? ((const header *)ptr - 1)->size : 0;
}

__attribute__((weak)) void kfree_sensitive(const void *ptr)
{
	if (ptr) {
		memset((void *)ptr, 0, ksize(ptr));
		kfree(ptr);
	}
}

__attribute__((weak)) void kfree_const(const void *ptr)
{
	kfree(ptr);
}

__attribute__((weak)) void *krealloc(const void *ptr, size_t new_size, gfp_t flags)
{
	void *n = __kmalloc(new_size, flags);
	if (n && ptr) {
		size_t old = ksize(ptr);
		memcpy(n, ptr, old < new_size ? old : new_size);
		kfree(ptr);
	}
	return n;
}

__attribute__((weak)) void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc(len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

__attribute__((weak)) char *kstrdup(const char *s, gfp_t gfp)
{
	return s ? (char *)kmemdup(s, strlen(s) + 1, gfp) : nullptr;
}

__attribute__((weak)) const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

__attribute__((weak)) char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = strnlen(s, max);
	char *p = (char *)__kmalloc(n + 1, gfp);
	if (p) {
		memcpy(p, s, n);
		p[n] = 0;
	}
	return p;
}

struct kmem_cache {
	unsigned int size;
	void (*ctor)(void *);
};

__attribute__((weak)) struct kmem_cache *kmem_cache_create(const char *, unsigned int size, unsigned int,
							   unsigned int, void (*ctor)(void *))
{
	return new kmem_cache{ size, ctor };
}

__attribute__((weak)) void kmem_cache_destroy(struct kmem_cache *s)
{
	delete s;
}

__attribute__((weak)) void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	void *p = __kmalloc(s->size, flags);
	if (p && s->ctor && !(flags & __GFP_ZERO))
		s->ctor(p);
	return p;
}

__attribute__((weak)) void kmem_cache_free(struct kmem_cache *, void *obj)
{
	kfree(obj);
}

} // extern "C"
