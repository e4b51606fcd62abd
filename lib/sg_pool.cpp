/* Pools of scatter-list chunks for I/O set up in atomic context: five
 * slab caches of 8 to 128 entries, each behind a mempool with two chunks
 * in reserve so allocation makes progress under memory pressure. */
#include <vemar/scatterlist.h>
#include <vemar/bitops.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/mempool.h>
#include <vemar/printk.h>
#include <vemar/slab.h>

namespace {

constexpr int sg_mempool_nr = 5;
constexpr int sg_mempool_size = 2;

struct sg_pool {
	unsigned int size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

constinit struct sg_pool sg_pools[sg_mempool_nr] = {
	{ 8, "sgpool-8", nullptr, nullptr },	 { 16, "sgpool-16", nullptr, nullptr },
	{ 32, "sgpool-32", nullptr, nullptr },	 { 64, "sgpool-64", nullptr, nullptr },
	{ 128, "sgpool-128", nullptr, nullptr },
};
static_assert(SG_CHUNK_SIZE == 128);

unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	/* ceil(log2 nents) - 3: 9..16 -> 1, ..., 65..128 -> 4. */
	return (unsigned int)fls(nents - 1) - 3;
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp_mask);
}

void *sg_slab_alloc(gfp_t gfp, void *cache)
{
	return kmem_cache_alloc((struct kmem_cache *)cache, gfp);
}

void sg_slab_free(void *element, void *cache)
{
	kmem_cache_free((struct kmem_cache *)cache, element);
}

void sg_pool_destroy_all()
{
	for (auto &sgp : sg_pools) {
		if (sgp.pool)
			mempool_destroy(sgp.pool);
		if (sgp.slab)
			kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

} // namespace

extern "C" {

void sg_free_table_chained(struct sg_chain_table *table, unsigned nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	/* A one-slot first chunk cannot hold a link and was not used. */
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free, table->orig_nents);
}

int sg_alloc_table_chained(struct sg_chain_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned nents_first_chunk)
{
	BUG_ON(!nents);

	if (first_chunk && nents_first_chunk) {
		if ((unsigned int)nents <= nents_first_chunk) {
			table->sgl = first_chunk;
			table->nents = table->orig_nents = (unsigned int)nents;
			sg_init_table(table->sgl, (unsigned int)nents);
			return 0;
		}
	}
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}

	int ret = __sg_alloc_table(table, (unsigned int)nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk,
				   GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

int sg_pool_init(void)
{
	for (auto &sgp : sg_pools) {
		unsigned int size = sgp.size * (unsigned int)sizeof(struct scatterlist);
		sgp.slab = kmem_cache_create(sgp.name, size, 0, SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			pr_err("SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		sgp.pool = mempool_create(sg_mempool_size, sg_slab_alloc, sg_slab_free, sgp.slab);
		if (!sgp.pool) {
			pr_err("SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	sg_pool_destroy_all();
	return -ENOMEM;
}

} // extern "C"

device_initcall(sg_pool_init);
