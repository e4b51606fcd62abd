// The per-CPU allocator: the area map's hints on the worked examples
// (alignment, joining, spanning pages, equal runs, populated-only fits) and
// a property run against a bitmap model; the first-chunk layout, its
// grouping and dump; and the allocator over a first chunk of four CPUs
// built in boot memory: every CPU's copy apart, zeroing, bad requests,
// failures and their message budget, the reserved chunk.
// stand-ins: host_printk host_dump_stack host_panic host_slab
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <vemar/cpumask.h>
#include <vemar/memblock.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <asm/memory.h>
#include "../../mm/percpu-internal.h"
#include "host_support.h"

namespace {

constexpr int BITS = PCPU_BITMAP_BLOCK_BITS;

const struct memblock pristine = memblock;

/* Boot memory for chunk records and units: 32 MiB of host memory seen as
 * physical memory at 0x40000000. */
class Percpu : public ::testing::Test {
protected:
	static constexpr phys_addr_t RAM = 0x40000000, RAM_SIZE = 32 << 20;
	static inline std::vector<u8> *backing;
	std::vector<list_head> lists;

	void SetUp() override
	{
		memblock = pristine;
		memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		memblock_can_resize = false;
		if (!backing)
			backing = new std::vector<u8>(RAM_SIZE + PAGE_SIZE);
		/* Page-aligned "physical" pages are page-aligned here too. */
		host_linear_offset = ALIGN((uintptr_t)backing->data(), (uintptr_t)PAGE_SIZE) - RAM;
		ASSERT_EQ(memblock_add(RAM, RAM_SIZE), 0);
		host_log.clear();
		host_warn_count = 0;
		pcpu_reserved_chunk = nullptr;
		pcpu_first_chunk = nullptr;
		pcpu_nr_empty_pop_pages = 0;
		host_set_cpus_online(1);
	}

	/* Slot lists for chunks of this many pages. */
	void use_unit(int pages)
	{
		pcpu_unit_pages = pages;
		pcpu_unit_size = pages * PAGE_SIZE;
		pcpu_set_slots(pcpu_unit_size);
		lists.assign((size_t)pcpu_nr_slots, {});
		for (auto &l : lists)
			INIT_LIST_HEAD(&l);
		pcpu_chunk_lists = lists.data();
	}

	/* A first-chunk record over pages pages of boot memory, less head and
	 * tail bytes, placed in its slot. */
	pcpu_chunk *chunk(int pages, int head = 0, int tail = 0)
	{
		use_unit(pages);
		char *mem = (char *)memblock_alloc((phys_addr_t)pages * PAGE_SIZE, PAGE_SIZE);
		EXPECT_NE(mem, nullptr);
		pcpu_chunk *c = pcpu_alloc_first_chunk((unsigned long)mem + head, pages * PAGE_SIZE - head - tail);
		pcpu_nr_empty_pop_pages = c->nr_empty_populated;
		pcpu_chunk_relocate(c, -1);
		return c;
	}
};

/* What the allocator does inside one chunk: fit, then place. */
int alloc(pcpu_chunk *c, int bytes, int align_bytes, bool populated_only = false)
{
	int bits = bytes / PCPU_MIN_ALLOC_SIZE;
	size_t align = (size_t)align_bytes / PCPU_MIN_ALLOC_SIZE;
	int off = pcpu_find_block_fit(c, bits, align, populated_only);
	return off < 0 ? -1 : pcpu_alloc_area(c, bits, align, off);
}

struct hints {
	int scan_run, contig_run, contig_run_start, free_left, free_right, first_free_bit;
	bool operator==(const hints &) const = default;
};

std::ostream &operator<<(std::ostream &os, const hints &h)
{
	return os << "{scan " << h.scan_run << " contig " << h.contig_run << "@" << h.contig_run_start << " left "
		  << h.free_left << " right " << h.free_right << " first " << h.first_free_bit << "}";
}

hints of(const block_summary &b)
{
	return { b.scan_run, b.contig_run, b.contig_run_start, b.free_left, b.free_right, b.first_free_bit };
}

/* ---- area map: the worked examples ---------------------------------------- */

TEST_F(Percpu, FreshPageTakes32BytesAt16ByteAlignmentFromBitZero)
{
	pcpu_chunk *c = chunk(1);
	EXPECT_EQ(c->nr_empty_populated, 1);
	EXPECT_EQ(alloc(c, 32, 16), 0);
	EXPECT_EQ(of(c->block_md[0]), (hints{ 0, 1016, 8, 0, 1016, 8 }));
	EXPECT_EQ(c->summary.contig_run, 1016);
	EXPECT_EQ(c->summary.contig_run_start, 8);
	EXPECT_EQ(c->summary.first_free_bit, 8);
	EXPECT_EQ(c->free_bytes, 4096 - 32);
	EXPECT_EQ(c->nr_empty_populated, 0);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 0);
}

TEST_F(Percpu, FreeJoiningTwoRunsMakesOneRunInPageAndSummary)
{
	pcpu_chunk *c = chunk(1);
	int x = alloc(c, 300 * 4, 4), y = alloc(c, 300 * 4, 4), z = alloc(c, 100 * 4, 4), w = alloc(c, 324 * 4, 4);
	ASSERT_EQ(x, 0);
	ASSERT_EQ(y, 1200);
	ASSERT_EQ(z, 2400);
	ASSERT_EQ(w, 2800);
	EXPECT_EQ(c->summary.contig_run, 0);
	EXPECT_EQ(pcpu_free_area(c, x), 1200);
	EXPECT_EQ(pcpu_free_area(c, z), 400);
	EXPECT_EQ(c->block_md[0].contig_run, 300);
	EXPECT_EQ(pcpu_free_area(c, y), 1200);
	EXPECT_EQ(of(c->block_md[0]), (hints{ 0, 700, 0, 700, 0, 0 }));
	EXPECT_EQ(c->summary.contig_run, 700);
	EXPECT_EQ(c->summary.contig_run_start, 0);
}

TEST_F(Percpu, AreaOverThreePagesEmptiesTheMiddleRecordAndFreeRestoresIt)
{
	pcpu_chunk *c = chunk(4);
	ASSERT_EQ(alloc(c, 40, 4), 0);
	EXPECT_EQ(c->nr_empty_populated, 3);
	int big = alloc(c, 2048 * 4, 4);
	ASSERT_EQ(big, 40);
	EXPECT_EQ(of(c->block_md[1]), (hints{ 0, 0, c->block_md[1].contig_run_start, 0, 0, c->block_md[1].first_free_bit }));
	EXPECT_EQ(c->block_md[2].free_left, 0);
	EXPECT_EQ(c->block_md[2].first_free_bit, 10);
	EXPECT_EQ(c->nr_empty_populated, 1);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 1);

	EXPECT_EQ(pcpu_free_area(c, big), 8192);
	EXPECT_EQ(of(c->block_md[1]), (hints{ 0, 1024, 0, 1024, 1024, 0 }));
	EXPECT_EQ(of(c->block_md[2]), (hints{ 0, 1024, 0, 1024, 1024, 0 }));
	EXPECT_EQ(c->nr_empty_populated, 3);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 3);
	EXPECT_EQ(c->summary.contig_run, 4 * BITS - 10);
}

TEST_F(Percpu, AlignedRequestInTheOnlyFreeRun)
{
	/* The page's only free run is bits [10, 110); 64-bit alignment puts an
	 * area at bit 64 when it ends by bit 110. */
	const struct {
		int bits;
		int expect_byte; /* -1: no fit */
	} cases[] = { { 1, 256 }, { 46, 256 }, { 47, -1 }, { 100, -1 } };
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.bits);
		pcpu_chunk *c = chunk(1);
		ASSERT_EQ(alloc(c, 40, 4), 0);
		int mid = alloc(c, 400, 4);
		ASSERT_EQ(mid, 40);
		ASSERT_EQ(alloc(c, 914 * 4, 4), 440);
		ASSERT_EQ(pcpu_free_area(c, mid), 400);
		EXPECT_EQ(c->summary.contig_run, 100);
		EXPECT_EQ(alloc(c, tc.bits * 4, 256), tc.expect_byte);
	}
}

TEST_F(Percpu, EqualRunsRememberTheBetterAlignedStart)
{
	/* Free runs [12, 20) and [32, 40): 32 has more trailing zero bits. */
	for (bool low_first : { true, false }) {
		SCOPED_TRACE(low_first);
		pcpu_chunk *c = chunk(1);
		int offs[5];
		const int sizes[5] = { 12, 8, 12, 8, 984 };
		for (int i = 0; i < 5; i++)
			offs[i] = alloc(c, sizes[i] * 4, 4);
		ASSERT_EQ(offs[1], 48);
		ASSERT_EQ(offs[3], 128);
		pcpu_free_area(c, low_first ? offs[1] : offs[3]);
		pcpu_free_area(c, low_first ? offs[3] : offs[1]);
		EXPECT_EQ(c->block_md[0].contig_run, 8);
		EXPECT_EQ(c->block_md[0].contig_run_start, 32);
		EXPECT_EQ(c->summary.contig_run_start, 32);
	}
}

TEST_F(Percpu, PopulatedOnlyFitSkipsUnpopulatedPages)
{
	pcpu_chunk *c = chunk(4);
	__clear_bit(1, c->populated_map);
	EXPECT_EQ(pcpu_find_block_fit(c, 1100, 1, true), 2 * BITS);
	EXPECT_EQ(pcpu_find_block_fit(c, 1100, 1, false), 0);
	/* Only pages 2 and 3 hold populated room. */
	EXPECT_EQ(pcpu_find_block_fit(c, 2049, 1, true), -1);
}

TEST_F(Percpu, HeadAndTailMarginsStayAllocated)
{
	pcpu_chunk *c = chunk(3, 1000, 2048);
	EXPECT_EQ(c->head_pad, 1000);
	EXPECT_EQ(c->tail_pad, 2048);
	EXPECT_EQ(c->free_bytes, 3 * 4096 - 3048);
	EXPECT_EQ(c->summary.first_free_bit, 250);
	EXPECT_EQ(c->nr_empty_populated, 1);
	/* The whole room between the margins, and not a bit more. */
	EXPECT_EQ(alloc(c, c->free_bytes + 4, 4), -1);
	EXPECT_EQ(alloc(c, c->free_bytes, 4), 1000);
}

/* ---- area map: property run against a bitmap model ------------------------ */

struct model {
	std::vector<bool> used;
	std::map<int, int> live; /* bit -> bits */

	int run_at(int b, int end) const
	{
		int e = b;
		while (e < end && !used[(size_t)e])
			e++;
		return e - b;
	}
	/* Largest free run inside [lo, hi). */
	int largest(int lo, int hi) const
	{
		int best = 0;
		for (int b = lo; b < hi;) {
			int r = run_at(b, hi);
			best = (std::max)(best, r);
			b += r ? r : 1;
		}
		return best;
	}
	bool free_range(int b, int n) const
	{
		for (int i = b; i < b + n; i++)
			if (used[(size_t)i])
				return false;
		return true;
	}
};

void check_chunk(pcpu_chunk *c, const model &m, const std::vector<list_head> &lists)
{
	int map_bits = pcpu_chunk_map_bits(c);
	int free_bits = 0, empty_pages = 0, max_page_run = 0;
	for (int b = 0; b < map_bits; b++) {
		ASSERT_EQ(test_bit((unsigned long)b, c->alloc_map), m.used[(size_t)b]) << "bit " << b;
		free_bits += !m.used[(size_t)b];
	}
	ASSERT_EQ(c->free_bytes, free_bits * 4);

	for (int p = 0; p < c->nr_pages; p++) {
		const block_summary &h = c->block_md[p];
		int lo = p * BITS, hi = lo + BITS;
		int left = m.run_at(lo, hi), right = 0;
		while (right < BITS && !m.used[(size_t)(hi - 1 - right)])
			right++;
		int largest = m.largest(lo, hi);
		max_page_run = (std::max)(max_page_run, largest);
		empty_pages += largest == BITS;
		SCOPED_TRACE("page " + std::to_string(p));
		ASSERT_EQ(h.free_left, left);
		ASSERT_EQ(h.free_right, right);
		ASSERT_EQ(h.contig_run, largest);
		if (h.contig_run)
			ASSERT_TRUE(m.free_range(lo + h.contig_run_start, h.contig_run));
		if (h.scan_run) {
			/* Only a run after the largest may be as long as it. */
			ASSERT_LE(h.scan_run, h.contig_run);
			if (h.scan_run_start > h.contig_run_start)
				ASSERT_EQ(h.scan_run, h.contig_run);
			ASSERT_TRUE(m.free_range(lo + h.scan_run_start, h.scan_run));
		}
		for (int b = lo; b < lo + h.first_free_bit && b < hi; b++)
			ASSERT_TRUE(m.used[(size_t)b]) << "free bit " << b << " below first_free_bit";
	}
	ASSERT_EQ(c->nr_empty_populated, empty_pages);
	ASSERT_EQ(pcpu_nr_empty_pop_pages, empty_pages);

	/* The summary's largest run is a real free run, no shorter than any run
	 * inside one page (runs across pages may be learnt late). */
	const block_summary &s = c->summary;
	ASSERT_GE(s.contig_run, max_page_run) << of(s) << " scan@" << s.scan_run_start;
	ASSERT_EQ(s.contig_run, m.largest(0, map_bits)) << of(s) << " scan@" << s.scan_run_start;
	if (s.contig_run)
		ASSERT_TRUE(m.free_range(s.contig_run_start, s.contig_run));
	for (int b = 0; b < s.first_free_bit && b < map_bits; b++)
		ASSERT_TRUE(m.used[(size_t)b]);

	/* The chunk sits in the slot its largest run says. */
	const list_head *head = &lists[(size_t)pcpu_chunk_slot(c)];
	bool found = false;
	for (const list_head *l = head->next; l != head; l = l->next)
		found |= l == &c->list_link;
	ASSERT_TRUE(found) << "not in slot " << pcpu_chunk_slot(c);
}

TEST_F(Percpu, RandomAllocationsAndFreesAgreeWithABitmapModel)
{
	pcpu_chunk *c = chunk(6, 1000, 2048);
	int map_bits = pcpu_chunk_map_bits(c);
	model m;
	m.used.resize((size_t)map_bits);
	for (int b = 0; b < map_bits; b++)
		m.used[(size_t)b] = test_bit((unsigned long)b, c->alloc_map);

	std::mt19937 rng(1234);
	int allocs = 0, fails = 0;
	for (int step = 0; step < 6000; step++) {
		SCOPED_TRACE("step " + std::to_string(step));
		bool do_alloc = m.live.empty() || rng() % 100 < 55;
		if (do_alloc) {
			int bits = rng() % 4 ? 1 + (int)(rng() % 64) : 1 + (int)(rng() % 2500);
			int align = 1 << (rng() % 3 ? 0 : rng() % 11);
			int off = alloc(c, bits * 4, align * 4);
			if (off >= 0) {
				int b = off / 4;
				ASSERT_EQ(b % align, 0);
				ASSERT_LE(b + bits, map_bits);
				ASSERT_TRUE(m.free_range(b, bits));
				for (int i = b; i < b + bits; i++)
					m.used[(size_t)i] = true;
				m.live[b] = bits;
				allocs++;
			} else {
				/* Unaligned requests that fit in one page's run never fail. */
				int page_max = 0;
				for (int p = 0; p < c->nr_pages; p++)
					page_max = (std::max)(page_max, m.largest(p * BITS, (p + 1) * BITS));
				if (align == 1)
					ASSERT_GT(bits, page_max);
				fails++;
			}
		} else {
			auto it = m.live.begin();
			std::advance(it, rng() % m.live.size());
			ASSERT_EQ(pcpu_free_area(c, it->first * 4), it->second * 4);
			for (int i = it->first; i < it->first + it->second; i++)
				m.used[(size_t)i] = false;
			m.live.erase(it);
		}
		check_chunk(c, m, lists);
		if (HasFatalFailure())
			return;
	}
	EXPECT_GT(allocs, 1000);
	EXPECT_GT(fails, 50);
}

/* ---- first-chunk layout --------------------------------------------------- */

/* The kernel's log with the level and continuation markers taken out. */
std::string plain_log()
{
	std::string out;
	for (size_t i = 0; i < host_log.size(); i++) {
		if (host_log[i] == '\001' && i + 1 < host_log.size()) {
			i++;
			continue;
		}
		out += host_log[i];
	}
	return out;
}

TEST_F(Percpu, FourCpusOnOneNodeMakeOneGroupOfTwentyNinePageUnits)
{
	host_set_cpus_online(4);
	percpu_layout *ai = pcpu_build_alloc_info(80344, 8192, 28672, 4096, nullptr);
	ASSERT_NE(ai, nullptr);
	EXPECT_EQ(ai->static_size, 80344u);
	EXPECT_EQ(ai->reserved_size, 8192u);
	EXPECT_EQ(ai->dyn_size, 30248u);
	EXPECT_EQ(ai->unit_size, 118784u);
	EXPECT_EQ(ai->alloc_size, 118784u);
	EXPECT_EQ(ai->atom_size, 4096u);
	ASSERT_EQ(ai->nr_groups, 1);
	ASSERT_EQ(ai->groups[0].nr_units, 4);
	for (u32 i = 0; i < 4; i++)
		EXPECT_EQ(ai->groups[0].cpu_map[i], i);
	EXPECT_EQ(ai->own_size, 4096u);
	pcpu_free_alloc_info(ai);
}

int two_nodes(unsigned int a, unsigned int b)
{
	return (a < 3) == (b < 3) ? 10 : 20;
}

TEST_F(Percpu, NodesMakeGroupsAndSpareUnitsShowInTheDump)
{
	/* Six CPUs on two nodes, 2 MiB atoms: four 512 KiB units per
	 * allocation, one spare in each group. */
	host_set_cpus_online(6);
	percpu_layout *ai = pcpu_build_alloc_info(20480, 8192, 4096, 2 << 20, two_nodes);
	ASSERT_NE(ai, nullptr);
	EXPECT_EQ(ai->dyn_size, 12288u);
	EXPECT_EQ(ai->unit_size, 512u << 10);
	EXPECT_EQ(ai->alloc_size, 2u << 20);
	ASSERT_EQ(ai->nr_groups, 2);
	const u32 want[2][4] = { { 0, 1, 2, PCPU_SPARE_UNIT }, { 3, 4, 5, PCPU_SPARE_UNIT } };
	for (int g = 0; g < 2; g++) {
		ASSERT_EQ(ai->groups[g].nr_units, 4);
		EXPECT_EQ(ai->groups[g].base_offset, (u64)g * 4 * (512 << 10));
		for (int u = 0; u < 4; u++)
			EXPECT_EQ(ai->groups[g].cpu_map[u], want[g][u]);
	}
	pcpu_dump_alloc_info(KERN_INFO, ai);
	EXPECT_EQ(plain_log(), "pcpu-alloc: s20480 r8192 d12288 u524288 alloc=1*2097152\n"
			       "pcpu-alloc: [0] 0 1 2 - [1] 3 4 5 - \n");

	/* Without a distance function every CPU is local. */
	percpu_layout *one = pcpu_build_alloc_info(20480, 8192, 4096, 4096, nullptr);
	EXPECT_EQ(one->nr_groups, 1);
	EXPECT_EQ(one->groups[0].nr_units, 6);
	pcpu_free_alloc_info(one);
	pcpu_free_alloc_info(ai);
}

/* ---- the allocator over a first chunk of four CPUs ------------------------- */

class PercpuAlloc : public Percpu {
protected:
	static constexpr size_t STATIC = 5312;
	char *base = nullptr;
	const percpu_layout *layout = nullptr;

	void SetUp() override
	{
		Percpu::SetUp();
		boot(4, PERCPU_MODULE_RESERVE);
	}

	void boot(unsigned int cpus, size_t reserved)
	{
		host_set_cpus_online(cpus);
		percpu_layout *ai = pcpu_build_alloc_info(STATIC, reserved, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, nullptr);
		ASSERT_NE(ai, nullptr);
		base = (char *)memblock_alloc((phys_addr_t)ai->groups[0].nr_units * ai->unit_size, PAGE_SIZE);
		ASSERT_NE(base, nullptr);
		pcpu_setup_first_chunk(ai, base);
		layout = ai;
		host_log.clear();
	}

	/* CPU cpu's copy of a per-CPU cookie, as the kernel's per-CPU offsets
	 * reach it. */
	static char *copy(void *cookie, unsigned int cpu)
	{
		return (char *)cookie - (unsigned long)__per_cpu_start + (unsigned long)pcpu_base_addr +
		       pcpu_unit_offsets[cpu];
	}
};

TEST_F(PercpuAlloc, FirstChunkSetUpDerivesTheGlobals)
{
	size_t unit = layout->unit_size;
	EXPECT_EQ(unit, 11u * 4096);
	EXPECT_EQ(pcpu_nr_units, 4);
	EXPECT_EQ(pcpu_unit_size, (int)unit);
	EXPECT_EQ(pcpu_unit_pages, 11);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(pcpu_unit_offsets[cpu], cpu * unit);
		EXPECT_EQ(pcpu_unit_map[cpu], cpu);
	}
	EXPECT_EQ(pcpu_low_unit_cpu, 0u);
	EXPECT_EQ(pcpu_high_unit_cpu, 3u);
	EXPECT_EQ(pcpu_base_addr, base);
	EXPECT_EQ(pcpu_nr_groups, 1);
	EXPECT_EQ(pcpu_group_sizes[0], 4 * unit);
	/* Slots: fls(45056) = 16, so ordinary slots 0..13. */
	EXPECT_EQ(pcpu_sidelined_slot, 14);
	EXPECT_EQ(pcpu_free_slot, 15);
	EXPECT_EQ(pcpu_to_depopulate_slot, 16);
	EXPECT_EQ(pcpu_nr_slots, 17);

	ASSERT_NE(pcpu_reserved_chunk, nullptr);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	EXPECT_EQ((char *)pcpu_reserved_chunk->base_addr + pcpu_reserved_chunk->head_pad, base + STATIC);
	EXPECT_EQ((char *)pcpu_first_chunk->base_addr + pcpu_first_chunk->head_pad, base + STATIC + 8192);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, (int)(layout->dyn_size));
	EXPECT_EQ(pcpu_first_chunk->head_pad + pcpu_first_chunk->free_bytes + pcpu_first_chunk->tail_pad,
		  pcpu_first_chunk->nr_pages * 4096);
	EXPECT_TRUE(pcpu_first_chunk->immutable);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, pcpu_first_chunk->nr_empty_populated);
	EXPECT_EQ(pcpu_nr_pages(), pcpu_nr_populated * 4);
}

TEST_F(PercpuAlloc, EveryCpuHasItsOwnZeroedCopy)
{
	std::vector<std::pair<void *, size_t>> objs;
	for (size_t size : { 4, 24, 100, 4096, 1000 }) {
		void *p = __alloc_percpu(size, 8);
		ASSERT_NE(p, nullptr) << size;
		objs.push_back({ p, size });
	}
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		for (auto [p, size] : objs)
			for (size_t i = 0; i < size; i++)
				ASSERT_EQ(copy(p, cpu)[i], 0);
	/* Writing one CPU's copy leaves every other copy alone. */
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		for (auto [p, size] : objs)
			memset(copy(p, cpu), 0x10 + (int)cpu, size);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		for (auto [p, size] : objs)
			for (size_t i = 0; i < size; i++)
				ASSERT_EQ(copy(p, cpu)[i], 0x10 + (int)cpu) << "cpu " << cpu << " size " << size;

	/* Freed room comes back zeroed in every unit. */
	free_percpu(objs[1].first);
	void *again = __alloc_percpu(24, 8);
	EXPECT_EQ(again, objs[1].first);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		for (size_t i = 0; i < 24; i++)
			ASSERT_EQ(copy(again, cpu)[i], 0);
	free_percpu(nullptr);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(PercpuAlloc, SizesRoundToFourBytesAndBadRequestsWarn)
{
	char *a = (char *)__alloc_percpu(1, 1), *b = (char *)__alloc_percpu(1, 1);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(b - a, 4);
	EXPECT_EQ((unsigned long)copy(a, 2) % 4, 0u);
	char *aligned = (char *)__alloc_percpu(64, 4096);
	ASSERT_NE(aligned, nullptr);
	EXPECT_EQ((unsigned long)copy(aligned, 1) % 4096, 0u);

	const struct {
		size_t size, align;
	} bad[] = { { 32772, 4 }, { 8, 8192 }, { 8, 12 }, { 0, 4 } };
	for (const auto &tc : bad) {
		host_log.clear();
		host_warn_count = 0;
		EXPECT_EQ(__alloc_percpu(tc.size, tc.align), nullptr);
		EXPECT_EQ(host_warn_count, 1);
		EXPECT_NE(host_log.find("illegal size (" + std::to_string(ALIGN(tc.size, 4)) + ") or align (" +
					std::to_string((std::max)(tc.align, (size_t)4)) + ") for percpu allocation"),
			  std::string::npos)
			<< host_log;
		host_warn_count = 0;
		EXPECT_EQ(__alloc_percpu_gfp(tc.size, tc.align, GFP_KERNEL | __GFP_NOWARN), nullptr);
		EXPECT_EQ(host_warn_count, 0);
	}
}

TEST_F(PercpuAlloc, NoRoomFailsWithTenMessagesThenSilence)
{
	/* 32 KiB at page alignment is legal but more than the first chunk's
	 * dynamic room, and no other chunk can be made. */
	size_t n = 0;
	for (int i = 1; i <= 11; i++) {
		host_log.clear();
		EXPECT_EQ(__alloc_percpu(32768, 4096), nullptr);
		std::string log = plain_log();
		if (i <= 10)
			EXPECT_NE(log.find("percpu: allocation failed, size=32768 align=4096 atomic=0, "
					   "failed to allocate new chunk\n"),
				  std::string::npos)
				<< i << ": " << log;
		else
			EXPECT_EQ(log, "") << i;
		EXPECT_EQ(log.find("percpu: limit reached, disable warning\n") != std::string::npos, i == 10) << i;
		n += log.size();
	}
	EXPECT_GT(n, 0u);

	/* Atomic requests fail silently and leave a mark for the balance work. */
	pcpu_atomic_alloc_failed = false;
	host_log.clear();
	EXPECT_EQ(__alloc_percpu_gfp(32768, 4, __GFP_ATOMIC), nullptr);
	EXPECT_TRUE(pcpu_atomic_alloc_failed);
	EXPECT_EQ(host_log, "");
	/* What fits still comes. */
	void *p = __alloc_percpu_gfp(16, 4, __GFP_ATOMIC);
	EXPECT_NE(p, nullptr);
	free_percpu(p);
}

TEST_F(PercpuAlloc, DynamicRoomIsUsedUpExactly)
{
	int room = pcpu_first_chunk->free_bytes;
	std::vector<void *> got;
	for (void *p; (p = __alloc_percpu_gfp(1024, 4, GFP_KERNEL | __GFP_NOWARN));)
		got.push_back(p);
	EXPECT_EQ((int)got.size(), room / 1024);
	for (void *p : got)
		free_percpu(p);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, room);
	EXPECT_EQ(pcpu_first_chunk->summary.contig_run * 4, room);
}

TEST_F(PercpuAlloc, ReservedRequestsUseTheReservedChunkWhenThereIsOne)
{
	char *r = (char *)__alloc_reserved_percpu(100, 8);
	ASSERT_NE(r, nullptr);
	char *r0 = copy(r, 0);
	EXPECT_GE(r0, base + STATIC);
	EXPECT_LT(r0, base + STATIC + PERCPU_MODULE_RESERVE);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192 - 100);
	char *d = (char *)__alloc_percpu(100, 8);
	EXPECT_GE(copy(d, 0), base + STATIC + PERCPU_MODULE_RESERVE);
	free_percpu(r);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	/* More than the reserved room fails. */
	EXPECT_EQ(__alloc_reserved_percpu(8196, 4), nullptr);

	/* Without reserved room the first chunk serves reserved requests. */
	boot(4, 0);
	EXPECT_EQ(pcpu_reserved_chunk, nullptr);
	char *s = (char *)__alloc_reserved_percpu(100, 8);
	ASSERT_NE(s, nullptr);
	EXPECT_GE(copy(s, 3), base + 3 * layout->unit_size + STATIC);
}

TEST_F(PercpuAlloc, FreeingWhatNoChunkHoldsWarnsOnce)
{
	char x;
	free_percpu(&x);
	free_percpu(&x);
	EXPECT_EQ(host_warn_count, 1);
}

} // namespace
