// The boot memory allocator: table edits (add, reserve, remove, merge,
// isolate, flags, nodes, limits), the walks, allocation top-down and
// bottom-up with alignment, windows and node rules, array growth, and a
// property run of random overlapping edits against a page-bitmap model.
// stand-ins: host_printk host_dump_stack host_slab
#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include <vector>
#include <vemar/memblock.h>
#include <asm/memory.h>
#include "host_support.h"

namespace {

constexpr phys_addr_t MAXP = ~(phys_addr_t)0;
constexpr int NONODE = MAX_NUMNODES;

struct ent {
	phys_addr_t base, size;
	int nid = NONODE;
	u32 flags = 0;
	bool operator==(const ent &o) const
	{
		return base == o.base && size == o.size && nid == o.nid && flags == o.flags;
	}
};

std::ostream &operator<<(std::ostream &os, const ent &e)
{
	return os << std::hex << "[0x" << e.base << "+0x" << e.size << " nid " << std::dec << e.nid << " f"
		  << e.flags << "]";
}

std::vector<ent> entries(const memblock_table &t)
{
	std::vector<ent> v;
	for (u64 i = 0; i < t.count; i++)
		v.push_back({ t.entries[i].base, t.entries[i].size, t.entries[i].nid, t.entries[i].flags });
	return v;
}

const ent EMPTY = { 0, 0, NONODE, 0 };

/* The state before any test touched it: static arrays, empty tables. */
const struct memblock pristine = memblock;

class Memblock : public ::testing::Test {
protected:
	/* "Physical" memory the allocator may write to (new arrays, zeroed
	 * allocations): 16 MiB at 0x40000000. */
	static constexpr phys_addr_t RAM = 0x40000000, RAM_SIZE = 16 << 20;
	static inline std::vector<u8> *backing;

	void SetUp() override
	{
		memblock = pristine;
		memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		memblock_can_resize = false;
		memblock_debug = false;
		system_has_some_mirror = false;
		if (!backing)
			backing = new std::vector<u8>(RAM_SIZE);
		host_linear_offset = (uintptr_t)backing->data() - RAM;
		host_log.clear();
		host_warn_count = 0;
	}
};

void check_invariants(const memblock_table &t)
{
	ASSERT_GE(t.count, 1u);
	ASSERT_LE(t.count, t.capacity);
	phys_addr_t total = 0;
	for (u64 i = 0; i < t.count; i++) {
		total += t.entries[i].size;
		if (i + 1 < t.count) {
			const memblock_entry &a = t.entries[i], &b = t.entries[i + 1];
			ASSERT_LE(a.base + a.size, b.base) << t.name << " entry " << i;
			/* Neighbours that could merge have been merged. */
			ASSERT_FALSE(a.base + a.size == b.base && a.nid == b.nid && a.flags == b.flags)
				<< t.name << " entry " << i;
		}
	}
	ASSERT_EQ(total, t.total_size);
	if (t.count == 1 && t.entries[0].size == 0)
		ASSERT_EQ(t.entries[0].nid, MAX_NUMNODES);
}

/* ---- adding --------------------------------------------------------------- */

struct add_op {
	phys_addr_t base, size;
	int nid; /* NONODE: memblock_add */
};

struct add_case {
	const char *what;
	std::vector<add_op> ops;
	std::vector<ent> expect;
	int warnings;
};

TEST_F(Memblock, AddTable)
{
	const add_case cases[] = {
		{ "one range", { { 0x1000, 0x2000, NONODE } }, { { 0x1000, 0x2000 } }, 0 },
		{ "zero size is a no-op", { { 0x1000, 0, NONODE } }, { EMPTY }, 0 },
		{ "sorted insertion",
		  { { 0x8000, 0x1000, NONODE }, { 0x1000, 0x1000, NONODE }, { 0x4000, 0x1000, NONODE } },
		  { { 0x1000, 0x1000 }, { 0x4000, 0x1000 }, { 0x8000, 0x1000 } },
		  0 },
		{ "adjacent ranges merge", { { 0x1000, 0x1000, NONODE }, { 0x2000, 0x1000, NONODE } },
		  { { 0x1000, 0x2000 } }, 0 },
		{ "a range filling a hole merges three",
		  { { 0x1000, 0x1000, NONODE }, { 0x3000, 0x1000, NONODE }, { 0x2000, 0x1000, NONODE } },
		  { { 0x1000, 0x3000 } },
		  0 },
		{ "duplicate changes nothing", { { 0x1000, 0x2000, NONODE }, { 0x1000, 0x2000, NONODE } },
		  { { 0x1000, 0x2000 } }, 0 },
		{ "contained range changes nothing", { { 0x1000, 0x4000, NONODE }, { 0x2000, 0x1000, NONODE } },
		  { { 0x1000, 0x4000 } }, 0 },
		{ "overlap below and above",
		  { { 0x2000, 0x1000, NONODE }, { 0x1000, 0x4000, NONODE } },
		  { { 0x1000, 0x4000 } },
		  0 },
		{ "covering several with holes",
		  { { 0x2000, 0x1000, NONODE }, { 0x5000, 0x1000, NONODE }, { 0x0, 0x10000, NONODE } },
		  { { 0x0, 0x10000 } },
		  0 },
		/* Overlapping parts keep their node; only the new pieces get the
		 * new one, and the mismatch is warned about. */
		{ "overlap keeps the old node",
		  { { 0x2000, 0x2000, 1 }, { 0x1000, 0x4000, 2 } },
		  { { 0x1000, 0x1000, 2 }, { 0x2000, 0x2000, 1 }, { 0x4000, 0x1000, 2 } },
		  1 },
		{ "different nodes do not merge", { { 0x1000, 0x1000, 0 }, { 0x2000, 0x1000, 1 } },
		  { { 0x1000, 0x1000, 0 }, { 0x2000, 0x1000, 1 } }, 0 },
		{ "capped at the end of the address space", { { 0xFFFFFFFFFFFFF000ULL, 0x2000, NONODE } },
		  { { 0xFFFFFFFFFFFFF000ULL, 0xFFF } }, 0 },
		{ "size to all ones", { { 0x1000, MAXP, NONODE } }, { { 0x1000, MAXP - 0x1000 } }, 0 },
	};
	for (const add_case &c : cases) {
		SetUp();
		for (const add_op &op : c.ops) {
			int r = op.nid == NONODE ? memblock_add(op.base, op.size) : memblock_add_node(op.base, op.size, op.nid);
			EXPECT_EQ(r, 0) << c.what;
		}
		EXPECT_EQ(entries(memblock.memory), c.expect) << c.what;
		EXPECT_EQ(host_warn_count, c.warnings) << c.what;
		check_invariants(memblock.memory);
	}
}

TEST_F(Memblock, ReserveAlreadyReservedNeedsNoGrowth)
{
	/* Fill the reserved array to capacity with separate ranges. */
	for (u64 i = 0; i < INIT_MEMBLOCK_RESERVED_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(0x100000 + i * 0x2000, 0x1000), 0);
	ASSERT_EQ(memblock.reserved.count, memblock.reserved.capacity);
	/* Fully covered: nothing new, nothing to grow. */
	EXPECT_EQ(memblock_reserve(0x100000, 0x1000), 0);
	EXPECT_EQ(memblock_reserve(0x100000 + 0x2000 * 7, 0x800), 0);
	/* A new piece needs growth, which is not allowed yet. */
	auto before = entries(memblock.reserved);
	EXPECT_EQ(memblock_reserve(0x100000 + 0x1000, 0x3000), -12);
	EXPECT_EQ(entries(memblock.reserved), before);
	check_invariants(memblock.reserved);
}

/* ---- removing and isolating ------------------------------------------------ */

struct remove_case {
	const char *what;
	std::vector<std::pair<phys_addr_t, phys_addr_t>> add;
	phys_addr_t base, size;
	std::vector<ent> expect;
};

TEST_F(Memblock, RemoveTable)
{
	const remove_case cases[] = {
		{ "middle splits", { { 0x1000, 0x4000 } }, 0x2000, 0x1000, { { 0x1000, 0x1000 }, { 0x3000, 0x2000 } } },
		{ "head", { { 0x1000, 0x4000 } }, 0x0, 0x2000, { { 0x2000, 0x3000 } } },
		{ "tail", { { 0x1000, 0x4000 } }, 0x4000, 0x8000, { { 0x1000, 0x3000 } } },
		{ "across entries",
		  { { 0x1000, 0x1000 }, { 0x3000, 0x1000 }, { 0x5000, 0x1000 } },
		  0x1800,
		  0x4000,
		  { { 0x1000, 0x800 }, { 0x5800, 0x800 } } },
		{ "nothing there", { { 0x1000, 0x1000 } }, 0x8000, 0x1000, { { 0x1000, 0x1000 } } },
		{ "the last entry leaves the empty form", { { 0x1000, 0x1000 } }, 0x1000, 0x1000, { EMPTY } },
		{ "everything", { { 0x1000, 0x1000 }, { 0x8000, 0x1000 } }, 0, MAXP, { EMPTY } },
		{ "empty table", {}, 0x1000, 0x1000, { EMPTY } },
	};
	for (const remove_case &c : cases) {
		SetUp();
		for (auto [b, s] : c.add)
			ASSERT_EQ(memblock_add(b, s), 0);
		EXPECT_EQ(memblock_remove(c.base, c.size), 0) << c.what;
		EXPECT_EQ(entries(memblock.memory), c.expect) << c.what;
		check_invariants(memblock.memory);
		EXPECT_EQ(host_warn_count, 0) << c.what;
	}
	SetUp();
	memblock_add(0x1000, 0x1000);
	memblock_remove(0x1000, 0x1000);
	EXPECT_EQ(memblock_start_of_DRAM(), 0u);
}

TEST_F(Memblock, FreeCutsReservedOnly)
{
	memblock_add(0x100000, 0x100000);
	memblock_reserve(0x110000, 0x10000);
	EXPECT_EQ(memblock_free(0x114000, 0x4000), 0);
	EXPECT_EQ(entries(memblock.reserved), (std::vector<ent>{ { 0x110000, 0x4000 }, { 0x118000, 0x8000 } }));
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x100000, 0x100000 } }));
	EXPECT_EQ(memblock_reserved_size(), 0xc000u);
	memblock_free_ptr(nullptr, 0x1000); /* does nothing */
	memblock_free_ptr(phys_to_virt(0x110000), 0x4000);
	EXPECT_EQ(entries(memblock.reserved), (std::vector<ent>{ { 0x118000, 0x8000 } }));
}

TEST_F(Memblock, FlagsAndNodes)
{
	memblock_add(0x0, 0x10000);
	EXPECT_EQ(memblock_mark_nomap(0x4000, 0x2000), 0);
	EXPECT_EQ(entries(memblock.memory),
		  (std::vector<ent>{ { 0x0, 0x4000 }, { 0x4000, 0x2000, NONODE, memblock_flag_nomap }, { 0x6000, 0xa000 } }));
	EXPECT_TRUE(memblock_is_memory(0x4000));
	EXPECT_FALSE(memblock_is_map_memory(0x4000));
	EXPECT_TRUE(memblock_is_map_memory(0x3fff));
	EXPECT_TRUE(memblock_is_map_memory(0x6000));
	EXPECT_EQ(memblock_clear_nomap(0x4000, 0x2000), 0);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x0, 0x10000 } }));

	EXPECT_EQ(memblock_set_node(0x8000, 0x8000, &memblock.memory, 1), 0);
	EXPECT_EQ(memblock_set_node(0x0, 0x8000, &memblock.memory, 0), 0);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x0, 0x8000, 0 }, { 0x8000, 0x8000, 1 } }));
	unsigned long s = 0, e = 0;
	EXPECT_EQ(memblock_search_pfn_nid(9, &s, &e), 1);
	EXPECT_EQ(s, 8u);
	EXPECT_EQ(e, 16u);
	EXPECT_EQ(memblock_search_pfn_nid(16, &s, &e), -1);

	EXPECT_FALSE(system_has_some_mirror);
	EXPECT_EQ(memblock_mark_mirror(0x0, 0x1000), 0);
	EXPECT_TRUE(system_has_some_mirror);
	EXPECT_EQ(memblock.memory.entries[0].flags, (u32)memblock_flag_mirror);
	EXPECT_EQ(memblock_mark_hotplug(0x0, 0x1000), 0);
	EXPECT_EQ(memblock.memory.entries[0].flags, (u32)(memblock_flag_mirror | memblock_flag_hotplug));
	EXPECT_EQ(memblock_clear_hotplug(0x0, MAXP), 0);
	EXPECT_EQ(memblock.memory.entries[0].flags, (u32)memblock_flag_mirror);
	check_invariants(memblock.memory);
}

TEST_F(Memblock, Queries)
{
	memblock_add(0x10000, 0x10000);
	memblock_add(0x40000, 0x10000);
	memblock_reserve(0x12000, 0x1000);
	EXPECT_EQ(memblock_phys_mem_size(), 0x20000u);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x10000u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x50000u);
	const struct {
		phys_addr_t addr;
		bool mem, res;
	} points[] = { { 0xffff, false, false }, { 0x10000, true, false }, { 0x12000, true, true },
		       { 0x12fff, true, true }, { 0x13000, true, false }, { 0x1ffff, true, false },
		       { 0x20000, false, false }, { 0x4ffff, true, false }, { 0x50000, false, false } };
	for (auto p : points) {
		EXPECT_EQ(memblock_is_memory(p.addr), p.mem) << std::hex << p.addr;
		EXPECT_EQ(memblock_is_reserved(p.addr), p.res) << std::hex << p.addr;
	}
	EXPECT_TRUE(memblock_is_region_memory(0x10000, 0x10000));
	EXPECT_FALSE(memblock_is_region_memory(0x10000, 0x10001));
	EXPECT_FALSE(memblock_is_region_memory(0x1f000, 0x30000));
	EXPECT_TRUE(memblock_is_region_reserved(0x11000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x11000, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x13000, 0x1000));
	EXPECT_TRUE(memblock_overlaps_region(&memblock.memory, 0x4ffff, 1));
}

/* ---- walks ------------------------------------------------------------------ */

using range = std::pair<phys_addr_t, phys_addr_t>;

std::vector<range> free_ranges(bool reverse, int nid = NUMA_NO_NODE)
{
	std::vector<range> v;
	phys_addr_t s, e;
	u64 i;
	if (reverse) {
		for_each_free_mem_range_reverse(i, nid, memblock_flag_none, &s, &e, nullptr)
			v.insert(v.begin(), { s, e });
	} else {
		for_each_free_mem_range(i, nid, memblock_flag_none, &s, &e, nullptr)
			v.push_back({ s, e });
	}
	return v;
}

TEST_F(Memblock, FreeRangeWalks)
{
	memblock_add(0x10000, 0x10000);
	memblock_add(0x30000, 0x10000);
	memblock_reserve(0x0, 0x11000);      /* covers the head of the first */
	memblock_reserve(0x18000, 0x1000);   /* splits the first */
	memblock_reserve(0x1f000, 0x12000);  /* tail of the first, head of the second */
	memblock_reserve(0x3c000, 0x1000);
	std::vector<range> expect = { { 0x11000, 0x18000 }, { 0x19000, 0x1f000 }, { 0x31000, 0x3c000 }, { 0x3d000, 0x40000 } };
	EXPECT_EQ(free_ranges(false), expect);
	EXPECT_EQ(free_ranges(true), expect);

	/* No-map memory is not free memory. */
	memblock_mark_nomap(0x30000, 0x10000);
	expect.resize(2);
	EXPECT_EQ(free_ranges(false), expect);
	EXPECT_EQ(free_ranges(true), expect);

	/* Plain memory walk and the page-frame walk. */
	std::vector<range> mem;
	phys_addr_t s, e;
	u64 i;
	memblock_clear_nomap(0x30000, 0x10000);
	for_each_mem_range(i, &s, &e)
		mem.push_back({ s, e });
	EXPECT_EQ(mem, (std::vector<range>{ { 0x10000, 0x20000 }, { 0x30000, 0x40000 } }));

	memblock_add(0x50800, 0x800); /* no whole page */
	memblock_add(0x60800, 0x2000);
	std::vector<std::pair<unsigned long, unsigned long>> pfns;
	int idx;
	unsigned long ps, pe;
	for_each_mem_pfn_range(idx, MAX_NUMNODES, &ps, &pe, nullptr)
		pfns.push_back({ ps, pe });
	EXPECT_EQ(pfns, (std::vector<std::pair<unsigned long, unsigned long>>{ { 0x10, 0x20 }, { 0x30, 0x40 }, { 0x61, 0x62 } }));
}

TEST_F(Memblock, WalkWithMaxNumnodesWarnsOnce)
{
	memblock_add(0x10000, 0x10000);
	EXPECT_EQ(free_ranges(false, MAX_NUMNODES), (std::vector<range>{ { 0x10000, 0x20000 } }));
	EXPECT_EQ(free_ranges(false, MAX_NUMNODES), (std::vector<range>{ { 0x10000, 0x20000 } }));
	EXPECT_EQ(host_warn_count, 1);
}

/* ---- allocation ------------------------------------------------------------- */

struct alloc_case {
	const char *what;
	bool bottom_up;
	phys_addr_t size, align, start, end;
	phys_addr_t limit;
	phys_addr_t expect;
};

TEST_F(Memblock, AllocTable)
{
	/* Memory [0, 0x100000) with [0x80000, 0x90000) reserved. */
	const alloc_case cases[] = {
		{ "top-down takes the highest fit", false, 0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, MAXP, 0xff000 },
		{ "bottom-up takes the lowest above page 0", true, 0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, MAXP, 0x1000 },
		{ "top-down aligned", false, 0x1000, 0x40000, 0, ALLOC_END_ANYWHERE, MAXP, 0xc0000 },
		{ "bottom-up aligned", true, 0x1000, 0x40000, 0x1000, ALLOC_END_ANYWHERE, MAXP, 0x40000 },
		{ "top-down under a window end", false, 0x2000, 0x1000, 0, 0x85000, MAXP, 0x7e000 },
		{ "bottom-up above a window start", true, 0x2000, 0x1000, 0x81000, ALLOC_END_ANYWHERE, MAXP, 0x90000 },
		{ "current limit bounds the accessible end", false, 0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, 0x50000, 0x4f000 },
		{ "no-leak-tracking end is the limit too", false, 0x1000, 0x1000, 0, ALLOC_END_NO_LEAK_TRACKING, 0x50000, 0x4f000 },
		{ "anywhere ignores the limit", false, 0x1000, 0x1000, 0, ALLOC_END_ANYWHERE, 0x50000, 0xff000 },
		{ "too large", false, 0x100000, 0x1000, 0, ALLOC_END_ANYWHERE, MAXP, 0 },
		{ "exactly the hole below the reservation", false, 0x7f000, 0x1000, 0, 0x80000, MAXP, 0x1000 },
		{ "byte alignment, top-down", false, 0x10, 1, 0, ALLOC_END_ANYWHERE, MAXP, 0xffff0 },
		{ "empty window", false, 0x1000, 0x1000, 0x90000, 0x90000, MAXP, 0 },
		{ "window below page 1 never yields page 0", true, 0x1000, 0x1000, 0, 0x1000, MAXP, 0 },
	};
	for (const alloc_case &c : cases) {
		SetUp();
		memblock_add(0x0, 0x100000);
		memblock_reserve(0x80000, 0x10000);
		memblock_set_bottom_up(c.bottom_up);
		memblock_set_current_limit(c.limit);
		phys_addr_t got = memblock_phys_alloc_range(c.size, c.align, c.start, c.end);
		EXPECT_EQ(got, c.expect) << c.what;
		if (got) {
			EXPECT_TRUE(memblock_is_region_reserved(got, c.size)) << c.what;
			EXPECT_EQ(got % c.align, 0u) << c.what;
			EXPECT_GE(got, 0x1000u) << c.what;
		}
		check_invariants(memblock.reserved);
	}
}

TEST_F(Memblock, RepeatedAllocationsDescendOrAscend)
{
	memblock_add(0x100000, 0x100000);
	phys_addr_t a = memblock_phys_alloc(0x1000, 0x1000);
	phys_addr_t b = memblock_phys_alloc(0x1000, 0x1000);
	EXPECT_EQ(a, 0x1ff000u);
	EXPECT_EQ(b, 0x1fe000u);
	/* Neighbouring allocations merge into one reserved entry. */
	EXPECT_EQ(entries(memblock.reserved), (std::vector<ent>{ { 0x1fe000, 0x2000 } }));
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x100000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x101000u);
}

TEST_F(Memblock, ZeroAlignBecomesCacheLine)
{
	memblock_add(0x100000, 0x100000);
	memblock_set_bottom_up(true);
	memblock_reserve(0x100000, 0x10);
	EXPECT_EQ(memblock_phys_alloc(0x10, 0), 0x100040u);
	/* The caller that gave no alignment is shown. */
	EXPECT_NE(host_log.find("dump_stack\n"), std::string::npos);
}

TEST_F(Memblock, NodeRules)
{
	memblock_add_node(0x100000, 0x100000, 0);
	memblock_add_node(0x200000, 0x100000, 1);
	/* Preferred node first. */
	EXPECT_EQ(memblock_phys_alloc_try_nid(0x1000, 0x1000, 0), 0x1ff000u);
	EXPECT_EQ(memblock_phys_alloc_try_nid(0x1000, 0x1000, 1), 0x2ff000u);
	/* A node without room falls back to any node... */
	EXPECT_EQ(memblock_phys_alloc_try_nid(0x1000, 0x1000, 7), 0x2fe000u);
	/* ...except for the exact-node call. */
	EXPECT_EQ(memblock_alloc_exact_nid_raw(0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, 7), nullptr);
	EXPECT_EQ(memblock_alloc_range_nid(0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, 0, true), 0x1fe000u);
	/* MAX_NUMNODES is taken as any node, with a warning. */
	EXPECT_NE(memblock_phys_alloc_try_nid(0x1000, 0x1000, MAX_NUMNODES), 0u);
	EXPECT_GE(host_warn_count, 1);
}

TEST_F(Memblock, PointerAllocationsAndMinRetry)
{
	memblock_add(RAM, RAM_SIZE);
	/* Raw allocations keep what is there; the plain one zeroes. */
	memset(backing->data() + RAM_SIZE - 0x1000, 0xaa, 0x1000);
	u8 *raw = (u8 *)memblock_alloc_try_nid_raw(0x1000, 0x1000, 0, ALLOC_END_ACCESSIBLE, NUMA_NO_NODE);
	ASSERT_EQ(raw, backing->data() + RAM_SIZE - 0x1000);
	EXPECT_EQ(raw[0], 0xaa);
	memset(backing->data() + RAM_SIZE - 0x2000, 0xaa, 0x1000);
	u8 *z = (u8 *)memblock_alloc(0x1000, 0x1000);
	ASSERT_EQ(z, backing->data() + RAM_SIZE - 0x2000);
	for (int i = 0; i < 0x1000; i++)
		ASSERT_EQ(z[i], 0);
	/* A min address above all memory is retried from 0. */
	void *p = memblock_alloc_try_nid(0x1000, 0x1000, RAM + RAM_SIZE, ALLOC_END_ACCESSIBLE, NUMA_NO_NODE);
	EXPECT_EQ(p, backing->data() + RAM_SIZE - 0x3000);
	/* The pointer calls stop at the current limit even when asked for more. */
	memblock_set_current_limit(RAM + 0x100000);
	p = memblock_alloc_try_nid(0x1000, 0x1000, 0, ALLOC_END_ANYWHERE, NUMA_NO_NODE);
	EXPECT_EQ(p, backing->data() + 0xff000);
	EXPECT_EQ(memblock_alloc(RAM_SIZE, 0x1000), nullptr);
}

TEST_F(Memblock, MirrorFirstThenFallBack)
{
	memblock_add(0x100000, 0x100000);
	memblock_mark_mirror(0x100000, 0x2000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x101000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x100000u);
	EXPECT_EQ(host_log.find("Could not allocate"), std::string::npos);
	/* Mirrored memory used up: the next one warns and takes plain memory. */
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1ff000u);
	EXPECT_NE(host_log.find("Could not allocate"), std::string::npos);
}

/* ---- array growth ------------------------------------------------------------ */

TEST_F(Memblock, ArrayGrowsOnlyAfterAllowResize)
{
	/* The RAM new arrays can come from, then distinct ranges that have
	 * no backing: the limit keeps allocations out of them. */
	memblock_add(RAM, RAM_SIZE);
	memblock_set_current_limit(RAM + RAM_SIZE);
	for (u64 i = 1; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_add(0x100000000ULL + i * 0x20000, 0x10000), 0);
	auto before = entries(memblock.memory);
	/* The 129th distinct range. */
	EXPECT_EQ(memblock_add(0x200000000ULL, 0x10000), -12);
	EXPECT_EQ(entries(memblock.memory), before);

	memblock_allow_resize();
	memblock_debug = true;
	EXPECT_EQ(memblock_add(0x200000000ULL, 0x10000), 0);
	EXPECT_EQ(memblock.memory.capacity, 256u);
	EXPECT_EQ(memblock.memory.count, 129u);
	EXPECT_NE(host_log.find("memblock: memory is doubled to 256"), std::string::npos);
	check_invariants(memblock.memory);
	/* The new array lives in (and is reserved from) the RAM range. */
	phys_addr_t arr = virt_to_phys(memblock.memory.entries);
	EXPECT_GE(arr, RAM);
	EXPECT_LT(arr, RAM + RAM_SIZE);
	EXPECT_TRUE(memblock_is_region_reserved(arr, 256 * sizeof(memblock_entry)));

	/* Growing again frees the previous (non-static) array. */
	for (u64 i = 0; memblock.memory.count < 256; i++)
		ASSERT_EQ(memblock_add(0x300000000ULL + i * 0x20000, 0x10000), 0);
	ASSERT_EQ(memblock_add(0x400000000ULL, 0x10000), 0);
	EXPECT_EQ(memblock.memory.capacity, 512u);
	EXPECT_FALSE(memblock_is_region_reserved(arr, 256 * sizeof(memblock_entry)));
	check_invariants(memblock.memory);
	check_invariants(memblock.reserved);
}

TEST_F(Memblock, GrowthFailureIsReported)
{
	memblock_allow_resize();
	for (u64 i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_add(0x100000000ULL + i * 0x20000, 0x1000), 0);
	/* All memory reserved: no room for a new array. */
	memblock_reserve(0, MAXP);
	EXPECT_EQ(memblock_add(0x200000000ULL, 0x10000), -12);
	EXPECT_NE(host_log.find("memblock: Failed to double memory array from 128 to 256 entries !"), std::string::npos);
}

/* ---- limits and trimming ------------------------------------------------------- */

TEST_F(Memblock, MemoryLimits)
{
	const struct {
		const char *what;
		phys_addr_t limit;
		std::vector<ent> memory, reserved;
	} cases[] = {
		{ "inside the first entry", 0x8000, { { 0x10000, 0x8000 } }, { { 0x11000, 0x1000 } } },
		{ "across entries", 0x18000, { { 0x10000, 0x10000 }, { 0x40000, 0x8000 } }, { { 0x11000, 0x1000 }, { 0x41000, 0x1000 } } },
		{ "larger than RAM", 0x1000000, { { 0x10000, 0x10000 }, { 0x40000, 0x10000 } },
		  { { 0x11000, 0x1000 }, { 0x41000, 0x1000 }, { 0x4c000, 0x8000 } } },
		{ "zero does nothing", 0, { { 0x10000, 0x10000 }, { 0x40000, 0x10000 } },
		  { { 0x11000, 0x1000 }, { 0x41000, 0x1000 }, { 0x4c000, 0x8000 } } },
	};
	for (const auto &c : cases) {
		SetUp();
		memblock_add(0x10000, 0x10000);
		memblock_add(0x40000, 0x10000);
		memblock_reserve(0x11000, 0x1000);
		memblock_reserve(0x41000, 0x1000);
		memblock_reserve(0x4c000, 0x8000);
		memblock_enforce_memory_limit(c.limit);
		EXPECT_EQ(entries(memblock.memory), c.memory) << c.what;
		EXPECT_EQ(entries(memblock.reserved), c.reserved) << c.what;
	}
}

TEST_F(Memblock, CapKeepsNomapEverywhere)
{
	memblock_add(0x10000, 0x10000);
	memblock_add(0x30000, 0x10000);
	memblock_add(0x50000, 0x10000);
	memblock_mark_nomap(0x10000, 0x1000);
	memblock_mark_nomap(0x5f000, 0x1000);
	memblock_reserve(0x12000, 0x1000);
	memblock_reserve(0x34000, 0x1000);
	memblock_cap_memory_range(0x30000, 0x8000);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x10000, 0x1000, NONODE, memblock_flag_nomap },
							       { 0x30000, 0x8000 },
							       { 0x5f000, 0x1000, NONODE, memblock_flag_nomap } }));
	EXPECT_EQ(entries(memblock.reserved), (std::vector<ent>{ { 0x34000, 0x1000 } }));

	/* The limit form: the first 0x9000 bytes, no-map entries survive. */
	SetUp();
	memblock_add(0x10000, 0x10000);
	memblock_add(0x30000, 0x10000);
	memblock_mark_nomap(0x38000, 0x1000);
	memblock_mem_limit_remove_map(0x9000);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x10000, 0x9000 }, { 0x38000, 0x1000, NONODE, memblock_flag_nomap } }));

	SetUp();
	memblock_cap_memory_range(0, 0x1000);
	EXPECT_NE(host_log.find("memblock_cap_memory_range: No memory registered yet"), std::string::npos);
}

TEST_F(Memblock, Trim)
{
	memblock_add(0x1800, 0x3000);  /* -> [0x2000, 0x4000) */
	memblock_add(0x8800, 0x400);   /* no aligned part: removed */
	memblock_add(0x10000, 0x2000); /* already aligned */
	memblock_add(0x20800, 0x800);  /* removed */
	memblock_trim_memory(0x1000);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ { 0x2000, 0x2000 }, { 0x10000, 0x2000 } }));
	check_invariants(memblock.memory);
	SetUp();
	memblock_add(0x800, 0x400);
	memblock_trim_memory(0x1000);
	EXPECT_EQ(entries(memblock.memory), (std::vector<ent>{ EMPTY }));
}

TEST_F(Memblock, DebugDump)
{
	memblock_add_node(0x40000000, 0x1000, 1);
	memblock_reserve(0x40000000, 0x100);
	memblock_dump_all();
	EXPECT_EQ(host_log, "");
	memblock_debug = true;
	memblock_dump_all();
	EXPECT_NE(host_log.find("MEMBLOCK configuration:"), std::string::npos);
	EXPECT_NE(host_log.find(" memory.cnt  = 0x1"), std::string::npos);
	EXPECT_NE(host_log.find(" reserved.cnt  = 0x1"), std::string::npos);
	EXPECT_NE(host_log.find(" on node 1 flags: "), std::string::npos);
}

/* ---- property run: random overlapping edits against a model ----------------- */

TEST_F(Memblock, RandomEditsMatchModel)
{
	/* Few enough pages that no table outgrows its static array. */
	constexpr unsigned PAGES = 200;
	std::mt19937_64 rng(12);
	for (int round = 0; round < 40; round++) {
		SetUp();
		std::vector<bool> mem(PAGES), res(PAGES);
		for (int step = 0; step < 200; step++) {
			unsigned a = rng() % PAGES, n = 1 + rng() % 40;
			if (a + n > PAGES)
				n = PAGES - a;
			phys_addr_t base = (phys_addr_t)a << 12, size = (phys_addr_t)n << 12;
			switch (rng() % 4) {
			case 0:
			case 1:
				ASSERT_EQ(memblock_add(base, size), 0);
				for (unsigned i = a; i < a + n; i++)
					mem[i] = true;
				break;
			case 2:
				ASSERT_EQ(memblock_remove(base, size), 0);
				for (unsigned i = a; i < a + n; i++)
					mem[i] = false;
				break;
			case 3:
				if (rng() & 1) {
					ASSERT_EQ(memblock_reserve(base, size), 0);
					for (unsigned i = a; i < a + n; i++)
						res[i] = true;
				} else {
					ASSERT_EQ(memblock_free(base, size), 0);
					for (unsigned i = a; i < a + n; i++)
						res[i] = false;
				}
				break;
			}
			check_invariants(memblock.memory);
			check_invariants(memblock.reserved);
		}
		for (unsigned i = 0; i < PAGES; i++) {
			ASSERT_EQ(memblock_is_memory((phys_addr_t)i << 12), mem[i]) << i;
			ASSERT_EQ(memblock_is_reserved((phys_addr_t)i << 12), res[i]) << i;
		}
		/* Free ranges are exactly memory minus reserved, both ways. */
		std::vector<bool> fr(PAGES);
		for (auto [s, e] : free_ranges(false))
			for (phys_addr_t p = s; p < e; p += 0x1000)
				fr[p >> 12] = true;
		for (unsigned i = 0; i < PAGES; i++)
			ASSERT_EQ(fr[i], mem[i] && !res[i]) << i;
		EXPECT_EQ(free_ranges(false), free_ranges(true));
		/* Allocations come out of free memory only. */
		for (;;) {
			phys_addr_t p = memblock_phys_alloc_range(0x1000, 0x1000, 0, ALLOC_END_ANYWHERE);
			if (!p)
				break;
			ASSERT_TRUE(fr[p >> 12]) << std::hex << p;
			fr[p >> 12] = false;
		}
		for (unsigned i = 1; i < PAGES; i++)
			ASSERT_FALSE(fr[i]) << i;
		EXPECT_EQ(host_warn_count, 0);
	}
}

} // namespace
