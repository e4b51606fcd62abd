/* Host layer: memory pools on top of the caller's functions, with the
 * reserve filled at creation and refilled on free.  Weak, so a test of the
 * real pool links its own. */
#include <vector>
#include <vemar/mempool.h>

struct mempool_s {
	int min_nr;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	void *data;
	std::vector<void *> reserve;
};

extern "C" {

__attribute__((weak)) mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
						void *pool_data)
{
	mempool_t *pool = new mempool_s{ min_nr, alloc_fn, free_fn, pool_data, {} };
	while ((int)pool->reserve.size() < min_nr) {
		void *e = alloc_fn(0, pool_data);
		if (!e) {
			mempool_destroy(pool);
			return nullptr;
		}
		pool->reserve.push_back(e);
	}
	return pool;
}

__attribute__((weak)) void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	for (void *e : pool->reserve)
		pool->free(e, pool->data);
	delete pool;
}

__attribute__((weak)) void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	void *e = pool->alloc(gfp_mask, pool->data);
	if (!e && !pool->reserve.empty()) {
		e = pool->reserve.back();
		pool->reserve.pop_back();
	}
	return e;
}

__attribute__((weak)) void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	if ((int)pool->reserve.size() < pool->min_nr)
		pool->reserve.push_back(element);
	else
		pool->free(element, pool->data);
}

} // extern "C"
