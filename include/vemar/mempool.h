/* Memory pools: allocation through a caller's functions with a reserve of
 * at least min_nr elements to fall back on, for paths that must make
 * progress under memory pressure.  The pool itself belongs to mm/. */
#pragma once

#include <vemar/types.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);
typedef struct mempool_s mempool_t;

__BEGIN_DECLS
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
void mempool_destroy(mempool_t *pool);
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
/* Null is ignored. */
void mempool_free(void *element, mempool_t *pool);
__END_DECLS
