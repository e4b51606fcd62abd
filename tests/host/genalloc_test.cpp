// Special-memory pools: random allocation and free sequences against a
// per-unit model that predicts the exact result of each fit function,
// plus the documented corner cases and the caller bugs that stop the
// kernel.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>
#include <vemar/genalloc.h>

namespace {

struct model_chunk {
	unsigned long start;
	int order;
	std::vector<bool> used;
	long avail;
};

enum class fit { first, best, order_align, align };

/* Expected allocation result of the pool's algorithm over the model. */
unsigned long model_alloc(std::vector<model_chunk> &chunks, size_t size, fit f, unsigned long align)
{
	if (!size)
		return 0;
	for (auto &c : chunks) {
		if ((long)size > c.avail)
			continue;
		const unsigned long n = (size + (1UL << c.order) - 1) >> c.order;
		const unsigned long units = c.used.size();
		auto free_at = [&](unsigned long i) {
			if (i + n > units)
				return false;
			for (unsigned long j = i; j < i + n; j++)
				if (c.used[j])
					return false;
			return true;
		};
		long found = -1;
		if (f == fit::best) {
			unsigned long best_len = units + 1;
			for (unsigned long i = 0; i < units;) {
				if (c.used[i]) {
					i++;
					continue;
				}
				unsigned long j = i;
				while (j < units && !c.used[j])
					j++;
				if (j - i >= n && j - i < best_len) {
					best_len = j - i;
					found = (long)i;
				}
				i = j;
			}
		} else {
			unsigned long step = 1;
			if (f == fit::order_align)
				while (step < n)
					step <<= 1;
			for (unsigned long i = 0; i < units; i++) {
				if (f == fit::order_align && i % step)
					continue;
				if (f == fit::align && ((c.start >> c.order) + i) % (align >> c.order))
					continue;
				if (free_at(i)) {
					found = (long)i;
					break;
				}
			}
		}
		if (found < 0)
			continue;
		for (unsigned long j = 0; j < n; j++)
			c.used[found + j] = true;
		c.avail -= (long)(n << c.order);
		return c.start + ((unsigned long)found << c.order);
	}
	return 0;
}

void model_free(std::vector<model_chunk> &chunks, unsigned long addr, size_t size)
{
	for (auto &c : chunks) {
		if (addr >= c.start && addr < c.start + (c.used.size() << c.order)) {
			const unsigned long n = (size + (1UL << c.order) - 1) >> c.order;
			for (unsigned long j = 0; j < n; j++)
				c.used[((addr - c.start) >> c.order) + j] = false;
			c.avail += (long)(n << c.order);
			return;
		}
	}
}

TEST(Genalloc, RandomSequencesMatchModel)
{
	std::mt19937_64 rng(2024);
	for (int order : { 0, 3, 5 }) {
		SCOPED_TRACE("order " + std::to_string(order));
		struct gen_pool *pool = gen_pool_create(order, -1);
		ASSERT_NE(pool, nullptr);
		std::vector<model_chunk> model;
		unsigned long base = 0x100000;
		for (int i = 0; i < 3; i++) {
			const unsigned long units = 50 + rng() % 300; /* not word multiples */
			const unsigned long size = units << order;
			ASSERT_EQ(gen_pool_add_virt(pool, base, 0x8000000 + base, size, -1), 0);
			/* newest first */
			model.insert(model.begin(), { base, order, std::vector<bool>(units), (long)size });
			base += size + (1UL << order) * (1 + rng() % 7);
		}
		std::map<unsigned long, size_t> live;
		for (int step = 0; step < 3000; step++) {
			if (live.empty() || rng() % 100 < 55) {
				const size_t size = 1 + rng() % (rng() % 4 ? (40UL << order) : (200UL << order));
				const fit f = (fit)(rng() % 4);
				unsigned long addr;
				unsigned long align = 0;
				switch (f) {
				case fit::first:
					addr = gen_pool_alloc(pool, size);
					break;
				case fit::best:
					addr = gen_pool_alloc_algo(pool, size, gen_pool_best_fit, nullptr);
					break;
				case fit::order_align:
					addr = gen_pool_alloc_algo(pool, size, gen_pool_first_fit_order_align, nullptr);
					break;
				case fit::align:
				default: {
					align = (1UL << order) << (rng() % 5);
					struct genpool_data_align d = { (int)align };
					addr = gen_pool_alloc_algo(pool, size, gen_pool_first_fit_align, &d);
					break;
				}
				}
				const unsigned long want = model_alloc(model, size, f, align);
				ASSERT_EQ(addr, want) << "step " << step << " size " << size << " fit " << (int)f;
				if (addr) {
					if (align)
						EXPECT_EQ(addr % align, 0u);
					EXPECT_TRUE(gen_pool_has_addr(pool, addr, size));
					live[addr] = size;
				}
			} else {
				auto it = live.begin();
				std::advance(it, (long)(rng() % live.size()));
				gen_pool_free(pool, it->first, it->second);
				model_free(model, it->first, it->second);
				live.erase(it);
			}
			long avail = 0;
			for (auto &c : model)
				avail += c.avail;
			ASSERT_EQ(gen_pool_avail(pool), (size_t)avail);
		}
		/* no two live allocations overlap (rounded to units) */
		unsigned long prev_end = 0;
		for (auto &[addr, size] : live) {
			EXPECT_GE(addr, prev_end);
			prev_end = addr + (((size + (1UL << order) - 1) >> order) << order);
		}
		for (auto &[addr, size] : live)
			gen_pool_free(pool, addr, size);
		size_t total = 0;
		for (auto &c : model)
			total += c.used.size() << order;
		EXPECT_EQ(gen_pool_avail(pool), total);
		EXPECT_EQ(gen_pool_size(pool), total);
		gen_pool_destroy(pool);
	}
}

TEST(Genalloc, OneByteUsesOneUnit)
{
	struct gen_pool *pool = gen_pool_create(5, -1);
	ASSERT_EQ(gen_pool_add(pool, 0x40000, 4096, -1), 0);
	unsigned long a = gen_pool_alloc(pool, 1);
	EXPECT_EQ(a, 0x40000u);
	EXPECT_EQ(gen_pool_avail(pool), 4096u - 32);
	EXPECT_EQ(gen_pool_alloc(pool, 0), 0u);
	gen_pool_free(pool, a, 1);
	EXPECT_EQ(gen_pool_avail(pool), 4096u);
	gen_pool_destroy(pool);
}

TEST(Genalloc, AlignedFitAlignsTheAddress)
{
	struct gen_pool *pool = gen_pool_create(0, -1);
	ASSERT_EQ(gen_pool_add(pool, 0x1010, 0x1000, -1), 0);
	struct genpool_data_align d = { 256 };
	EXPECT_EQ(gen_pool_alloc_algo(pool, 16, gen_pool_first_fit_align, &d), 0x1100u);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 16, gen_pool_first_fit_align, &d), 0x1200u);
	/* the space below the first aligned address is still there */
	EXPECT_EQ(gen_pool_alloc(pool, 0xf0), 0x1010u);
	gen_pool_free(pool, 0x1100, 16);
	gen_pool_free(pool, 0x1200, 16);
	gen_pool_free(pool, 0x1010, 0xf0);
	gen_pool_destroy(pool);
}

TEST(Genalloc, FixedOffset)
{
	struct gen_pool *pool = gen_pool_create(4, -1);
	ASSERT_EQ(gen_pool_add(pool, 0x10000, 0x1000, -1), 0);
	struct genpool_data_fixed f = { 0x200 };
	EXPECT_EQ(gen_pool_alloc_algo(pool, 0x40, gen_pool_fixed_alloc, &f), 0x10200u);
	/* taken: fails rather than landing elsewhere */
	EXPECT_EQ(gen_pool_alloc_algo(pool, 0x10, gen_pool_fixed_alloc, &f), 0u);
	f.offset = 0x1f0;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 0x20, gen_pool_fixed_alloc, &f), 0u); /* overlaps */
	EXPECT_EQ(gen_pool_alloc_algo(pool, 0x10, gen_pool_fixed_alloc, &f), 0x101f0u);
	gen_pool_free(pool, 0x10200, 0x40);
	gen_pool_free(pool, 0x101f0, 0x10);
	gen_pool_destroy(pool);
}

TEST(Genalloc, BestFitPicksSmallestRun)
{
	struct gen_pool *pool = gen_pool_create(0, -1);
	ASSERT_EQ(gen_pool_add(pool, 0x1000, 20, -1), 0);
	ASSERT_EQ(gen_pool_alloc(pool, 20), 0x1000u);
	/* free runs of 8, 3 and 4 units at 0, 9 and 13 */
	gen_pool_free(pool, 0x1000, 8);
	gen_pool_free(pool, 0x1009, 3);
	gen_pool_free(pool, 0x100d, 4);
	gen_pool_set_algo(pool, gen_pool_best_fit, nullptr);
	EXPECT_EQ(gen_pool_alloc(pool, 3), 0x1009u);
	EXPECT_EQ(gen_pool_alloc(pool, 2), 0x100du); /* no exact fit: smallest run */
	EXPECT_EQ(gen_pool_alloc(pool, 9), 0u);
	gen_pool_set_algo(pool, nullptr, nullptr);
	EXPECT_EQ(pool->algo, gen_pool_first_fit);
	EXPECT_EQ(gen_pool_alloc(pool, 1), 0x1000u);
	for (auto [addr, size] : { std::pair{ 0x1000, 1 }, { 0x1009, 3 }, { 0x100d, 2 }, { 0x1008, 1 },
				   { 0x100c, 1 }, { 0x1011, 3 } })
		gen_pool_free(pool, (unsigned long)addr, (size_t)size);
	EXPECT_EQ(gen_pool_avail(pool), 20u);
	gen_pool_destroy(pool);
}

TEST(Genalloc, AddressQueriesAndOwners)
{
	struct gen_pool *pool = gen_pool_create(3, -1);
	int owner_a, owner_b;
	ASSERT_EQ(gen_pool_add_owner(pool, 0x10000, 0x80000000, 0x100, -1, &owner_a), 0);
	ASSERT_EQ(gen_pool_add_owner(pool, 0x20000, 0x90000000, 0x100, -1, &owner_b), 0);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x10010), 0x80000010u);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x200ff), 0x900000ffu);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x10100), ~0ULL);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0xffff), ~0ULL);

	struct {
		unsigned long start;
		size_t size;
		bool want;
	} rows[] = {
		{ 0x10000, 0x100, true }, { 0x100ff, 1, true },   { 0x100ff, 2, false },
		{ 0xfff0, 0x20, false },  { 0x20080, 0x80, true }, { 0x18000, 1, false },
	};
	for (auto &r : rows)
		EXPECT_EQ(gen_pool_has_addr(pool, r.start, r.size), r.want) << std::hex << r.start;

	std::vector<struct gen_pool_chunk *> seen;
	gen_pool_for_each_chunk(
		pool, [](struct gen_pool *, struct gen_pool_chunk *c, void *d) {
			((std::vector<struct gen_pool_chunk *> *)d)->push_back(c);
		},
		&seen);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0]->start_addr, 0x20000u); /* newest first */
	EXPECT_EQ(seen[0]->end_addr, 0x200ffu);

	void *owner = nullptr;
	unsigned long a = gen_pool_alloc_owner(pool, 8, &owner);
	EXPECT_EQ(a, 0x20000u);
	EXPECT_EQ(owner, &owner_b);
	owner = nullptr;
	gen_pool_free_owner(pool, a, 8, &owner);
	EXPECT_EQ(owner, &owner_b);
	owner = &owner_a;
	EXPECT_EQ(gen_pool_alloc_owner(pool, 0x1000, &owner), 0u);
	EXPECT_EQ(owner, nullptr);
	EXPECT_EQ(gen_pool_size(pool), 0x200u);
	gen_pool_destroy(pool);
}

TEST(Genalloc, DmaAllocation)
{
	alignas(256) static unsigned char sram[1024];
	memset(sram, 0xaa, sizeof(sram));
	struct gen_pool *pool = gen_pool_create(4, -1);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)sram, 0x40000000, sizeof(sram), -1), 0);
	dma_addr_t dma = 0;
	void *p = gen_pool_dma_zalloc(pool, 40, &dma);
	ASSERT_EQ(p, (void *)sram);
	EXPECT_EQ(dma, 0x40000000u);
	for (int i = 0; i < 40; i++)
		EXPECT_EQ(sram[i], 0);
	EXPECT_EQ(sram[48], 0xaa);
	void *q = gen_pool_dma_alloc(pool, 16, &dma);
	EXPECT_EQ(q, (void *)(sram + 48));
	EXPECT_EQ(dma, 0x40000030u);
	EXPECT_EQ(sram[48], 0xaa);
	void *r = gen_pool_dma_zalloc_align(pool, 16, &dma, 256);
	EXPECT_EQ(r, (void *)(sram + 256));
	EXPECT_EQ(dma, 0x40000100u);
	void *s = gen_pool_dma_alloc_align(pool, 16, nullptr, 128);
	EXPECT_EQ(s, (void *)(sram + 128));
	EXPECT_EQ(gen_pool_dma_alloc(pool, 2048, &dma), nullptr);
	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 16, &dma), nullptr);
	EXPECT_EQ(gen_pool_dma_zalloc(nullptr, 16, &dma), nullptr);
	gen_pool_free(pool, (unsigned long)p, 40);
	gen_pool_free(pool, (unsigned long)q, 16);
	gen_pool_free(pool, (unsigned long)r, 16);
	gen_pool_free(pool, (unsigned long)s, 16);
	gen_pool_destroy(pool);
}

TEST(GenallocDeathTest, CallerBugsStopTheKernel)
{
	auto make = [] {
		struct gen_pool *pool = gen_pool_create(4, -1);
		gen_pool_add(pool, 0x1000, 0x100, -1);
		return pool;
	};
	/* freeing what was never allocated */
	EXPECT_DEATH(gen_pool_free(make(), 0x1000, 16), "kernel BUG");
	/* an address outside every chunk */
	EXPECT_DEATH(gen_pool_free(make(), 0x5000, 16), "kernel BUG");
	/* a range running past the chunk end */
	EXPECT_DEATH(
		{
			struct gen_pool *pool = make();
			gen_pool_alloc(pool, 0x100);
			gen_pool_free(pool, 0x10f0, 0x20);
		},
		"kernel BUG");
	/* destroying with allocations outstanding */
	EXPECT_DEATH(
		{
			struct gen_pool *pool = make();
			gen_pool_alloc(pool, 1);
			gen_pool_destroy(pool);
		},
		"kernel BUG");
	/* a fixed offset inside an allocation unit */
	EXPECT_DEATH(
		{
			struct genpool_data_fixed f = { 8 };
			gen_pool_alloc_algo(make(), 16, gen_pool_fixed_alloc, &f);
		},
		"kernel BUG");
}

} // namespace
