/* Special-memory pools.  Each chunk's bitmap is claimed word by word with
 * fully ordered compare-and-swap, so racing allocators resolve without a
 * lock: the loser of a word rolls its partial claim back and searches
 * again.  Chunks are published with a release store and walked under RCU. */
#include <vemar/genalloc.h>
#include <vemar/bitmap.h>
#include <vemar/bug.h>
#include <vemar/find.h>
#include <vemar/gfp.h>
#include <vemar/kernel.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/errno.h>

namespace {

constexpr unsigned BITS_PER_WORD = 8 * sizeof(unsigned long);

size_t chunk_size(const struct gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

/* Set the bits of mask in *addr; -EBUSY if any of them is already set. */
int set_bits_ll(unsigned long *addr, unsigned long mask_to_set)
{
	unsigned long val = __atomic_load_n(addr, __ATOMIC_RELAXED);
	do {
		if (val & mask_to_set)
			return -EBUSY;
	} while (!__atomic_compare_exchange_n(addr, &val, val | mask_to_set, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return 0;
}

/* Clear the bits of mask in *addr; -EBUSY if any of them is already clear. */
int clear_bits_ll(unsigned long *addr, unsigned long mask_to_clear)
{
	unsigned long val = __atomic_load_n(addr, __ATOMIC_RELAXED);
	do {
		if ((val & mask_to_clear) != mask_to_clear)
			return -EBUSY;
	} while (!__atomic_compare_exchange_n(addr, &val, val & ~mask_to_clear, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return 0;
}

unsigned long first_word_mask(unsigned long start)
{
	return ~0UL << (start % BITS_PER_WORD);
}

unsigned long last_word_mask(unsigned long nbits)
{
	return ~0UL >> (-nbits & (BITS_PER_WORD - 1));
}

/* Walk [start, start + nr) as a partial first word, whole words and a
 * partial last word; returns the number of bits not yet done when a word
 * fails, 0 when all succeeded. */
template <int (*Op)(unsigned long *, unsigned long)>
unsigned long bitmap_walk_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + start / BITS_PER_WORD;
	const unsigned long size = start + nr;
	long bits = (long)(BITS_PER_WORD - start % BITS_PER_WORD);
	unsigned long mask = first_word_mask(start);

	while ((long)nr >= bits) {
		if (Op(p, mask))
			return nr;
		nr -= (unsigned long)bits;
		bits = BITS_PER_WORD;
		mask = ~0UL;
		p++;
	}
	if (nr) {
		mask &= last_word_mask(size);
		if (Op(p, mask))
			return nr;
	}
	return 0;
}

unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	return bitmap_walk_ll<set_bits_ll>(map, start, nr);
}

unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	return bitmap_walk_ll<clear_bits_ll>(map, start, nr);
}

/* Chunks in list order under RCU; the typed helper checks the member. */
#define for_each_chunk_rcu(chunk, pool) list_for_each_entry_rcu(chunk, &(pool)->chunks, next_chunk)

struct rcu_reader {
	rcu_reader() { rcu_read_lock(); }
	~rcu_reader() { rcu_read_unlock(); }
	rcu_reader(const rcu_reader &) = delete;
	rcu_reader &operator=(const rcu_reader &) = delete;
};

} // namespace

extern "C" {

struct gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	(void)nid;
	struct gen_pool *pool = (struct gen_pool *)kmalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	INIT_LIST_HEAD(&pool->chunks);
	pool->min_alloc_order = min_alloc_order;
	pool->algo = gen_pool_first_fit;
	pool->data = nullptr;
	pool->name = nullptr;
	return pool;
}

int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid,
		       void *owner)
{
	(void)nid; /* one memory node so far */
	const unsigned long nbits = size >> pool->min_alloc_order;
	const size_t nbytes = sizeof(struct gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	struct gen_pool_chunk *chunk = (struct gen_pool_chunk *)vzalloc(nbytes);
	if (!chunk)
		return -ENOMEM;

	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, (long)size);

	{
		scoped_spinlock guard(&pool->lock);
		list_add_rcu(&chunk->next_chunk, &pool->chunks);
	}
	return 0;
}

phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr)
{
	struct gen_pool_chunk *chunk;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr)
			return chunk->phys_addr + (addr - chunk->start_addr);
	}
	return (phys_addr_t)-1;
}

void gen_pool_destroy(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk, *tmp;
	const int order = pool->min_alloc_order;

	list_for_each_entry_safe(chunk, tmp, &pool->chunks, next_chunk) {
		list_del(&chunk->next_chunk);
		const unsigned long end_bit = chunk_size(chunk) >> order;
		/* Outstanding allocations: the owner freed the pool too early. */
		BUG_ON(find_first_bit(chunk->bits, end_bit) < end_bit);
		vfree(chunk);
	}
	kfree_const(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner)
{
	struct gen_pool_chunk *chunk;
	unsigned long addr = 0;
	const int order = pool->min_alloc_order;

	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;

	const unsigned long nbits = (size + (1UL << order) - 1) >> order;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool) {
		if (size > (size_t)atomic_long_read(&chunk->avail))
			continue;

		unsigned long start_bit = 0;
		const unsigned long end_bit = chunk_size(chunk) >> order;
		for (;;) {
			start_bit = algo(chunk->bits, end_bit, start_bit, (unsigned int)nbits, data, pool,
					 chunk->start_addr);
			if (start_bit >= end_bit)
				break;
			unsigned long remain = bitmap_set_ll(chunk->bits, start_bit, nbits);
			if (!remain)
				break;
			/* Lost a race for some word: undo what was claimed. */
			remain = bitmap_clear_ll(chunk->bits, start_bit, nbits - remain);
			BUG_ON(remain);
		}
		if (start_bit >= end_bit)
			continue;

		addr = chunk->start_addr + ((unsigned long)start_bit << order);
		atomic_long_sub((long)(nbits << order), &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	return addr;
}

void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_alloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = { .align = align };
	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);
	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = { .align = align };
	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	struct gen_pool_chunk *chunk;
	const int order = pool->min_alloc_order;

	if (owner)
		*owner = nullptr;
	const unsigned long nbits = (size + (1UL << order) - 1) >> order;

	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr) {
			/* A range running past its chunk is a caller bug. */
			BUG_ON(addr + size - 1 > chunk->end_addr);
			const unsigned long start_bit = (addr - chunk->start_addr) >> order;
			unsigned long remain = bitmap_clear_ll(chunk->bits, start_bit, nbits);
			/* Freeing units that were not allocated. */
			BUG_ON(remain);
			atomic_long_add((long)(nbits << order), &chunk->avail);
			if (owner)
				*owner = chunk->owner;
			return;
		}
	}
	/* Not an address of this pool. */
	BUG();
}

void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data),
			     void *data)
{
	struct gen_pool_chunk *chunk;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool)
		func(pool, chunk, data);
}

bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size)
{
	const unsigned long end = start + size - 1;
	struct gen_pool_chunk *chunk;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool) {
		if (start >= chunk->start_addr && start <= chunk->end_addr) {
			if (end <= chunk->end_addr)
				return true;
			break;
		}
	}
	return false;
}

size_t gen_pool_avail(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t avail = 0;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool)
		avail += (size_t)atomic_long_read(&chunk->avail);
	return avail;
}

size_t gen_pool_size(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t size = 0;
	rcu_reader rcu;
	for_each_chunk_rcu(chunk, pool)
		size += chunk_size(chunk);
	return size;
}

void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	rcu_reader rcu;
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = data;
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr)
{
	(void)data;
	(void)pool;
	(void)start_addr;
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool,
				       unsigned long start_addr)
{
	const struct genpool_data_align *alignment = (const struct genpool_data_align *)data;
	const int order = pool->min_alloc_order;
	const unsigned long align = (unsigned long)alignment->align;
	const unsigned long align_mask = ((align + (1UL << order) - 1) >> order) - 1;
	/* Align the address, not just the bit index: the chunk itself may
	 * start off the alignment. */
	const unsigned long align_off = (start_addr & (align - 1)) >> order;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	(void)start_addr;
	const struct genpool_data_fixed *fixed = (const struct genpool_data_fixed *)data;
	const int order = pool->min_alloc_order;
	const unsigned long offset_bit = fixed->offset >> order;
	/* An offset inside an allocation unit cannot be honoured. */
	BUG_ON(fixed->offset & ((1UL << order) - 1));
	unsigned long start_bit = bitmap_find_next_zero_area(map, size, start + offset_bit, nr, 0);
	if (start_bit != offset_bit)
		start_bit = size;
	return start_bit;
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, struct gen_pool *pool,
					     unsigned long start_addr)
{
	(void)data;
	(void)pool;
	(void)start_addr;
	unsigned long pow2 = 1;
	while (pow2 < nr)
		pow2 <<= 1;
	return bitmap_find_next_zero_area(map, size, start, nr, pow2 - 1);
}

unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, struct gen_pool *pool, unsigned long start_addr)
{
	(void)data;
	(void)pool;
	(void)start_addr;
	unsigned long start_bit = size;
	unsigned long len = size + 1;
	unsigned long index = bitmap_find_next_zero_area(map, size, start, nr, 0);

	while (index < size) {
		const unsigned long next_bit = find_next_bit(map, size, index + nr);
		if (next_bit - index < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area(map, size, next_bit + 1, nr, 0);
	}
	return start_bit;
}

} // extern "C"
