/* For the tree tests (XArray, radix tree, IDR): an object cache that counts
 * live objects and can be told to refuse allocations that may not sleep, or
 * all of them, so the preload and out-of-memory paths run.  Include once per
 * test: it defines the cache functions, which take precedence over the
 * host layer's weak ones. */
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vemar/slab.h>

struct kmem_cache {
	unsigned int size;
	void (*ctor)(void *);
};
static std::atomic<long> node_cache_live;
static std::atomic<bool> node_cache_fail_nowait;
static std::atomic<bool> node_cache_fail_all;

extern "C" {
struct kmem_cache *kmem_cache_create(const char *, unsigned int size, unsigned int, unsigned int,
				     void (*ctor)(void *))
{
	return new kmem_cache{ size, ctor };
}
void kmem_cache_destroy(struct kmem_cache *s)
{
	delete s;
}
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (node_cache_fail_all || (node_cache_fail_nowait && !(flags & __GFP_DIRECT_RECLAIM)))
		return nullptr;
	void *p = malloc(s->size);
	if (s->ctor)
		s->ctor(p);
	if (flags & __GFP_ZERO)
		memset(p, 0, s->size);
	node_cache_live++;
	return p;
}
void kmem_cache_free(struct kmem_cache *, void *obj)
{
	if (obj)
		node_cache_live--;
	free(obj);
}
}
