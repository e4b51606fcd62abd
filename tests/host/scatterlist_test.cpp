// Scatter lists: chunked tables and their chaining, walks, building from
// page arrays with merging, whole-buffer lists, page and mapping iteration,
// copies with skips, and the chunk pools.
// stand-ins: host_pages host_page_desc host_slab
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>
#include <vemar/errno.h>
#include <vemar/scatterlist.h>
#include "host_support.h"

namespace {

/* Counts chunk allocations by size and fails them on demand. */
std::map<unsigned, int> live_chunks;
int fail_after = -1;
struct scatterlist *counting_alloc(unsigned int nents, gfp_t)
{
	if (fail_after == 0)
		return nullptr;
	if (fail_after > 0)
		fail_after--;
	live_chunks[nents]++;
	return (struct scatterlist *)calloc(nents, sizeof(struct scatterlist));
}
void counting_free(struct scatterlist *sgl, unsigned int nents)
{
	live_chunks[nents]--;
	free(sgl);
}

std::vector<unsigned> chunk_sizes(struct sg_chain_table *t)
{
	std::vector<unsigned> sizes;
	struct scatterlist *sg = t->sgl;
	unsigned n = 1;
	while (true) {
		if (sg_is_last(&sg[n - 1])) {
			sizes.push_back(n);
			break;
		}
		if (sg_is_chain(&sg[n - 1])) {
			sizes.push_back(n);
			sg = sg_chain_ptr(&sg[n - 1]);
			n = 1;
			continue;
		}
		n++;
	}
	return sizes;
}

TEST(Scatterlist, AllocTableChunksAndChains)
{
	const struct {
		unsigned nents;
		std::vector<unsigned> chunks;
	} cases[] = {
		{ 1, { 1 } }, { 128, { 128 } }, { 129, { 128, 2 } }, { 200, { 128, 73 } }, { 254, { 128, 127 } },
		{ 255, { 128, 128 } }, { 256, { 128, 128, 2 } },
	};
	for (auto &c : cases) {
		struct sg_chain_table t;
		ASSERT_EQ(sg_alloc_table(&t, c.nents, GFP_KERNEL), 0);
		EXPECT_EQ(t.nents, c.nents);
		EXPECT_EQ(t.orig_nents, c.nents);
		EXPECT_EQ(chunk_sizes(&t), c.chunks) << c.nents;
		EXPECT_EQ(sg_nents(t.sgl), (int)c.nents);
		struct scatterlist *walk = t.sgl, *last = walk;
		for (; walk; walk = sg_next(walk))
			last = walk;
		EXPECT_EQ(sg_last(t.sgl, c.nents), last);
		sg_free_table(&t);
		EXPECT_EQ(t.sgl, nullptr);
	}
	struct sg_chain_table t;
	EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
}

TEST(Scatterlist, PartialAllocationFailureFreesEverything)
{
	for (int fail = 0; fail < 4; fail++) {
		live_chunks.clear();
		fail_after = fail;
		struct sg_chain_table t;
		int ret = __sg_alloc_table(&t, 400, 128, nullptr, 0, GFP_KERNEL, counting_alloc);
		fail_after = -1;
		EXPECT_EQ(ret, -ENOMEM);
		__sg_free_table(&t, 128, 0, counting_free, t.orig_nents);
		for (auto &[size, n] : live_chunks)
			EXPECT_EQ(n, 0) << "chunk of " << size << " leaked, fail=" << fail;
	}
	live_chunks.clear();
	struct sg_chain_table t;
	ASSERT_EQ(__sg_alloc_table(&t, 400, 128, nullptr, 0, GFP_KERNEL, counting_alloc), 0);
	EXPECT_EQ(live_chunks[128], 3);
	EXPECT_EQ(live_chunks[19], 1);
	__sg_free_table(&t, 128, 0, counting_free, t.orig_nents);
	EXPECT_EQ(live_chunks[128], 0);
}

TEST(Scatterlist, NentsForLenAndInitOne)
{
	struct sg_chain_table t;
	ASSERT_EQ(sg_alloc_table(&t, 200, GFP_KERNEL), 0);
	struct scatterlist *sg;
	unsigned i;
	for_each_sg(t.sgl, sg, 200, i)
		sg->length = 10;
	EXPECT_EQ(sg_nents_for_len(t.sgl, 0), 0);
	EXPECT_EQ(sg_nents_for_len(t.sgl, 1), 1);
	EXPECT_EQ(sg_nents_for_len(t.sgl, 1280), 128);
	EXPECT_EQ(sg_nents_for_len(t.sgl, 1281), 129);
	EXPECT_EQ(sg_nents_for_len(t.sgl, 2000), 200);
	EXPECT_EQ(sg_nents_for_len(t.sgl, 2001), -EINVAL);
	EXPECT_EQ(sg_nents_for_len(nullptr, 5), -EINVAL);
	EXPECT_EQ(sg_nents(nullptr), 0);
	sg_free_table(&t);

	struct page *p = alloc_pages(GFP_KERNEL, 0);
	char *buf = (char *)page_address(p) + 100;
	struct scatterlist one;
	memset(&one, 0xff, sizeof(one));
	sg_init_one(&one, buf, 50);
	EXPECT_EQ(sg_page(&one), p);
	EXPECT_EQ(one.offset, 100u);
	EXPECT_EQ(one.length, 50u);
	EXPECT_EQ(one.dma_address, 0u);
	EXPECT_TRUE(sg_is_last(&one));
	EXPECT_EQ(sg_virt(&one), buf);
	__free_pages(p, 0);
}

std::vector<struct page *> contiguous(unsigned n)
{
	struct page *first = alloc_pages(GFP_KERNEL, 3);
	std::vector<struct page *> v;
	for (unsigned i = 0; i < n; i++)
		v.push_back(nth_page(first, i));
	return v;
}

TEST(Scatterlist, FromPagesMergesUpToMaxSegment)
{
	auto pages = contiguous(4);
	struct sg_chain_table t;
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 4, 512, 16384 - 512, 8192, GFP_KERNEL), 0);
	EXPECT_EQ(t.nents, 2u);
	EXPECT_EQ(t.sgl[0].offset, 512u);
	EXPECT_EQ(t.sgl[0].length, 7680u);
	EXPECT_EQ(sg_page(&t.sgl[0]), pages[0]);
	EXPECT_EQ(t.sgl[1].length, 8192u);
	EXPECT_EQ(sg_page(&t.sgl[1]), pages[2]);
	EXPECT_TRUE(sg_is_last(&t.sgl[1]));
	sg_free_table(&t);

	/* Non-contiguous pages never merge. */
	std::vector<struct page *> mixed = { pages[0], pages[2], pages[3], pages[1] };
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, mixed.data(), 4, 0, 4 * 4096 - 100, 1 << 20, GFP_KERNEL), 0);
	EXPECT_EQ(t.nents, 3u);
	EXPECT_EQ(t.sgl[1].length, 8192u);
	EXPECT_EQ(t.sgl[2].length, 4096u - 100);
	sg_free_table(&t);

	host_warn_count = 0;
	EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 4, 0, 16384, 4095, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count, 1);
	__free_pages(pages[0], 3);
}

TEST(Scatterlist, AppendGrowsLastEntryAndRefusesOffsets)
{
	auto pages = contiguous(8);
	struct sg_append_chain_table a = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, pages.data(), 2, 0, 8192, 1 << 20, 6, GFP_KERNEL), 0);
	EXPECT_EQ(a.sgt.nents, 1u);
	host_warn_count = 0;
	EXPECT_EQ(sg_alloc_append_table_from_pages(&a, pages.data() + 2, 2, 8, 8192, 1 << 20, 4, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count, 1);
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, pages.data() + 2, 2, 0, 8192, 1 << 20, 4, GFP_KERNEL), 0);
	EXPECT_EQ(a.sgt.nents, 1u);
	EXPECT_EQ(a.sgt.sgl[0].length, 16384u);
	/* A page that does not follow starts a new entry. */
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, pages.data() + 6, 2, 0, 8192, 1 << 20, 0, GFP_KERNEL), 0);
	EXPECT_EQ(a.sgt.nents, 2u);
	EXPECT_EQ(a.sgt.sgl[1].length, 8192u);
	EXPECT_TRUE(sg_is_last(&a.sgt.sgl[1]));
	EXPECT_EQ(sg_nents(a.sgt.sgl), 2);
	/* Closed by its end mark: nothing more can be appended. */
	EXPECT_EQ(sg_alloc_append_table_from_pages(&a, pages.data(), 1, 0, 4096, 1 << 20, 0, GFP_KERNEL), -EINVAL);
	sg_free_append_table(&a);
	__free_pages(pages[0], 3);
}

TEST(Scatterlist, AppendManySegmentsChainsChunks)
{
	/* Every second page: 150 entries over two chunks. */
	std::vector<struct page *> pages;
	std::vector<struct page *> blocks;
	for (int i = 0; i < 38; i++)
		blocks.push_back(alloc_pages(GFP_KERNEL, 3));
	for (auto *b : blocks)
		for (int k = 0; k < 8; k += 2)
			pages.push_back(nth_page(b, k));
	pages.resize(150);
	struct sg_append_chain_table a = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, pages.data(), 100, 0, 100 * 4096, 1 << 20, 50, GFP_KERNEL), 0);
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, pages.data() + 100, 50, 0, 50 * 4096, 1 << 20, 0, GFP_KERNEL), 0);
	EXPECT_EQ(a.sgt.nents, 150u);
	EXPECT_EQ(sg_nents(a.sgt.sgl), 150);
	struct scatterlist *sg;
	unsigned i;
	for_each_sg(a.sgt.sgl, sg, 150, i)
		EXPECT_EQ(sg_page(sg), pages[i]);
	sg_free_append_table(&a);
	for (auto *b : blocks)
		__free_pages(b, 3);
}

TEST(Scatterlist, SglAllocSizes)
{
	unsigned n = 0;
	struct scatterlist *sgl = sgl_alloc(10000, GFP_KERNEL, &n);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(sgl[0].length, 4096u);
	EXPECT_EQ(sgl[1].length, 4096u);
	EXPECT_EQ(sgl[2].length, 1808u);
	EXPECT_TRUE(sg_is_last(&sgl[2]));
	sgl_free(sgl);

	sgl = sgl_alloc_order(3 * 8192, 1, true, GFP_KERNEL, &n);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(n, 3u);
	EXPECT_TRUE(sg_is_last(&sgl[3]));
	EXPECT_EQ(sgl[2].length, 8192u);
	sgl_free_order(sgl, 1);
	EXPECT_EQ(sgl_alloc(~0ULL, GFP_KERNEL, &n), nullptr);
	/* More than the region holds: every block taken so far is returned. */
	EXPECT_EQ(sgl_alloc(9000ULL * 4096, GFP_KERNEL, &n), nullptr);
	struct page *big = alloc_pages(GFP_KERNEL, 12);
	EXPECT_NE(big, nullptr);
	__free_pages(big, 12);
}

TEST(Scatterlist, CopiesAcrossEntriesAndPagesWithSkip)
{
	struct page *blk = alloc_pages(GFP_KERNEL, 3);
	char *base = (char *)page_address(blk);
	struct scatterlist sg[3];
	sg_init_table(sg, 3);
	/* An entry spanning pages, one starting past its first page, one
	 * short one. */
	sg_set_page(&sg[0], blk, 5000, 3000);
	sg_set_page(&sg[1], nth_page(blk, 2), 100, 4096 + 10);
	sg_set_page(&sg[2], nth_page(blk, 5), 7, 0);
	std::vector<char> model;
	for (int i = 0; i < 5000; i++)
		model.push_back(base[3000 + i] = (char)(i * 7));
	for (int i = 0; i < 100; i++)
		model.push_back(base[3 * 4096 + 10 + i] = (char)(i + 1));
	for (int i = 0; i < 7; i++)
		model.push_back(base[5 * 4096 + i] = (char)(200 + i));

	std::mt19937 rng(1);
	for (int iter = 0; iter < 200; iter++) {
		size_t skip = rng() % 5200, len = rng() % 5200;
		std::vector<char> out(len + 1, 0);
		size_t got = sg_pcopy_to_buffer(sg, 3, out.data(), len, (long)skip);
		size_t want = skip > model.size() ? 0 : std::min(len, model.size() - skip);
		ASSERT_EQ(got, want) << skip << " " << len;
		EXPECT_EQ(memcmp(out.data(), model.data() + (skip < model.size() ? skip : 0), got), 0);
	}
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, nullptr, 10, 6000), 0u);
	/* Entry count limits the walk. */
	char tmp[6000];
	EXPECT_EQ(sg_copy_to_buffer(sg, 1, tmp, sizeof(tmp)), 5000u);

	const char msg[] = "hello, scatter";
	EXPECT_EQ(sg_pcopy_from_buffer(sg, 3, msg, sizeof(msg), 4990), sizeof(msg));
	EXPECT_EQ(memcmp(base + 3000 + 4990, msg, 10), 0);
	EXPECT_EQ(memcmp(base + 3 * 4096 + 10, msg + 10, sizeof(msg) - 10), 0);
	EXPECT_EQ(sg_zero_buffer(sg, 3, 50, 5090), 17u);
	EXPECT_EQ(base[3 * 4096 + 10 + 99], 0);
	EXPECT_EQ(base[5 * 4096 + 6], 0);

	/* Page iteration counts (offset + length) in pages from each entry's
	 * page, so the second entry's leading page is visited too. */
	struct sg_page_iter piter;
	std::vector<unsigned long> pfns;
	for_each_sg_page(sg, &piter, 3, 0)
		pfns.push_back(page_to_pfn(sg_page_iter_page(&piter)) - page_to_pfn(blk));
	EXPECT_EQ(pfns, (std::vector<unsigned long>{ 0, 1, 2, 3, 5 }));
	__free_pages(blk, 3);
}

TEST(Scatterlist, MappingCursorConsumedAndWarnings)
{
	struct page *blk = alloc_pages(GFP_KERNEL, 1);
	struct scatterlist sg;
	sg_init_table(&sg, 1);
	sg_set_page(&sg, blk, 6000, 100);
	struct sg_map_cursor m;
	host_warn_count = 0;
	sg_miter_start(&m, &sg, 1, SG_MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 3996u);
	m.consumed = 1000;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 2996u);
	EXPECT_EQ(m.addr, (char *)page_address(blk) + 1100);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 2004u);
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);
	EXPECT_EQ(host_warn_count, 0);
	sg_miter_start(&m, &sg, 1, 0);
	EXPECT_EQ(host_warn_count, 1);
	sg_miter_stop(&m);
	__free_pages(blk, 1);
}

TEST(SgPool, ChainedTablesFromPools)
{
	ASSERT_EQ(sg_pool_init(), 0);
	struct scatterlist first[32];
	struct sg_chain_table t;
	t.sgl = first;
	ASSERT_EQ(sg_alloc_table_chained(&t, 100, first, 32), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(t.nents, 100u);
	EXPECT_TRUE(sg_is_chain(&first[31]));
	struct scatterlist *second = sg_chain_ptr(&first[31]);
	EXPECT_TRUE(sg_is_last(&second[68]));
	EXPECT_EQ(sg_nents(t.sgl), 100);
	sg_free_table_chained(&t, 32);

	ASSERT_EQ(sg_alloc_table_chained(&t, 20, first, 32), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_TRUE(sg_is_last(&first[19]));
	sg_free_table_chained(&t, 32);

	const unsigned sizes[] = { 1, 8, 9, 16, 17, 64, 65, 128, 129, 300 };
	for (unsigned n : sizes) {
		ASSERT_EQ(sg_alloc_table_chained(&t, (int)n, nullptr, 0), 0) << n;
		EXPECT_EQ(sg_nents(t.sgl), (int)n);
		sg_free_table_chained(&t, 0);
	}
	/* A one-slot first chunk is not used. */
	ASSERT_EQ(sg_alloc_table_chained(&t, 5, first, 1), 0);
	EXPECT_NE(t.sgl, first);
	sg_free_table_chained(&t, 1);
}

} // namespace
