// SPDX-License-Identifier: GPL-2.0
/* Memory pools before the pool code: a pool without its reserve, whose
 * allocations and frees go straight to the element functions.  Weak: the
 * pool code replaces mempool_create, mempool_destroy, mempool_alloc and
 * mempool_free. */
#include <vemar/mempool.h>
#include <vemar/slab.h>
#include <vemar/compiler.h>

struct mempool_s {
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	void *pool_data;
};

__weak mempool_t *mempool_create(int, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	auto *pool = static_cast<mempool_t *>(kmalloc(sizeof(mempool_t), GFP_KERNEL));
	if (pool) {
		pool->alloc = alloc_fn;
		pool->free = free_fn;
		pool->pool_data = pool_data;
	}
	return pool;
}

__weak void mempool_destroy(mempool_t *pool)
{
	kfree(pool);
}

__weak void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	return pool->alloc(gfp_mask, pool->pool_data);
}

__weak void mempool_free(void *element, mempool_t *pool)
{
	if (element)
		pool->free(element, pool->pool_data);
}
