// Exception tables: entries are two self-relative offsets, so sorting must
// correct both offsets of every entry it moves; search is a bisection on the
// absolute instruction address; trimming drops init-region entries from the
// ends only.
#include <gtest/gtest.h>
#include <cstring>
#include <algorithm>
#include <vector>
#include <vemar/extable.h>

namespace {

// A fake text area and a table whose entries point into it, in one object
// so that the distances fit the 32-bit offsets.
struct entries {
	exception_table_entry v[16];
	size_t n = 0;
	void resize(size_t k) { n = k; }
	size_t size() const { return n; }
	exception_table_entry *data() { return v; }
	exception_table_entry &operator[](size_t i) { return v[i]; }
	exception_table_entry *begin() { return v; }
	exception_table_entry *end() { return v + n; }
};

struct table {
	alignas(8) unsigned char text[4096];
	entries e;

	unsigned long at(unsigned off) const { return (unsigned long)&text[off]; }

	// Entry i: instruction at text+insn, fix-up at text+fixup.
	void set(size_t i, unsigned insn, unsigned fixup)
	{
		e[i].insn = (int)((long)at(insn) - (long)&e[i].insn);
		e[i].fixup = (int)((long)at(fixup) - (long)&e[i].fixup);
	}
};

TEST(Extable, SortKeepsEveryEntryPointingAtItsCode)
{
	table t;
	const unsigned offs[] = { 0x400, 0x10, 0x800, 0x200, 0x14, 0xffc, 0x300 };
	t.e.resize(std::size(offs));
	for (size_t i = 0; i < std::size(offs); i++)
		t.set(i, offs[i], (offs[i] + 0x800) % 4096);
	// Remember each instruction's fix-up.
	std::vector<std::pair<unsigned long, unsigned long>> want;
	for (const auto &x : t.e)
		want.push_back({ ex_to_insn(&x), ex_to_fixup(&x) });
	std::sort(want.begin(), want.end());

	sort_extable(t.e.data(), t.e.data() + t.e.size());
	for (size_t i = 0; i < t.e.size(); i++) {
		EXPECT_EQ(ex_to_insn(&t.e[i]), want[i].first) << i;
		EXPECT_EQ(ex_to_fixup(&t.e[i]), want[i].second) << i;
	}
}

TEST(Extable, SearchFindsExactInstructionsOnly)
{
	table t;
	const unsigned offs[] = { 0x10, 0x20, 0x100, 0x104, 0x800 };
	t.e.resize(std::size(offs));
	for (size_t i = 0; i < std::size(offs); i++)
		t.set(i, offs[i], 0xf00);
	for (size_t i = 0; i < std::size(offs); i++)
		EXPECT_EQ(search_extable(t.e.data(), t.e.size(), t.at(offs[i])), &t.e[i]) << i;
	const unsigned misses[] = { 0x0, 0x14, 0x1c, 0x102, 0x108, 0x7fc, 0x804 };
	for (unsigned m : misses)
		EXPECT_EQ(search_extable(t.e.data(), t.e.size(), t.at(m)), nullptr) << m;
	EXPECT_EQ(search_extable(t.e.data(), 0, t.at(0x10)), nullptr);
}

TEST(Extable, SwapMovesBothOffsetsByExactlyTheDistance)
{
	table t;
	t.e.resize(2);
	t.set(0, 0x300, 0x310);
	t.set(1, 0x100, 0x110);
	entries before = t.e;
	// Sorting the out-of-order pair swaps it once.
	sort_extable(t.e.data(), t.e.data() + 2);
	EXPECT_EQ(ex_to_insn(&t.e[0]), t.at(0x100));
	EXPECT_EQ(ex_to_fixup(&t.e[0]), t.at(0x110));
	EXPECT_EQ(ex_to_insn(&t.e[1]), t.at(0x300));
	EXPECT_EQ(ex_to_fixup(&t.e[1]), t.at(0x310));
	// The correction is exactly the 8-byte distance, so a second swap
	// gives back the original bytes.
	EXPECT_EQ(t.e[0].insn, before[1].insn + 8);
	EXPECT_EQ(t.e[1].insn, before[0].insn - 8);
	EXPECT_EQ(t.e[0].fixup, before[1].fixup + 8);
	EXPECT_EQ(t.e[1].fixup, before[0].fixup - 8);
}

TEST(Extable, TrimDropsInitEntriesAtBothEnds)
{
	table t;
	const unsigned offs[] = { 0x10, 0x20, 0x400, 0x500, 0x900, 0x910 };
	t.e.resize(std::size(offs));
	for (size_t i = 0; i < std::size(offs); i++)
		t.set(i, offs[i], 0xf00);
	struct {
		unsigned init_start, init_size;
		size_t first, count;
	} cases[] = {
		{ 0x0, 0x100, 2, 4 },   // the first two lie in init
		{ 0x900, 0x100, 0, 4 }, // the last two
		{ 0x400, 0x200, 0, 6 }, // middle entries are not examined
		{ 0x0, 0x1000, 0, 0 },  // everything: nothing left
		{ 0x30, 0x10, 0, 6 },   // nothing in init
	};
	for (const auto &c : cases) {
		size_t n = t.e.size();
		exception_table_entry *start =
			trim_extable_range(t.e.data(), &n, t.at(c.init_start), c.init_size);
		EXPECT_EQ(n, c.count) << c.init_start;
		if (c.count)
			EXPECT_EQ(start, &t.e[c.first]) << c.init_start;
	}
}

} // namespace
