// Boot-time remapping: the 7 windows of 64 pages, which fixmap entries a
// mapping sets and clears, and the refusals (no window free, too large,
// zero size, unmapping with the wrong size, leak report).
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>
#include <vemar/early_ioremap.h>
#include <asm/fixmap.h>
#include "host_support.h"

namespace {
std::map<unsigned, std::pair<phys_addr_t, unsigned long>> fixmap;
} // namespace

extern "C" void __set_fixmap(unsigned int idx, phys_addr_t phys, unsigned long prot)
{
	if (prot)
		fixmap[idx] = { phys, prot };
	else
		fixmap.erase(idx);
}

namespace {

class EarlyIoremap : public ::testing::Test {
protected:
	void SetUp() override
	{
		early_ioremap_setup();
		fixmap.clear();
		host_warn_count = 0;
		host_log.clear();
	}
};

unsigned slot_index(int slot)
{
	return FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
}

TEST_F(EarlyIoremap, MapsPagesDownFromTheSlotsFirstIndex)
{
	struct {
		phys_addr_t phys;
		unsigned long size;
		unsigned pages;
	} cases[] = {
		{ 0x9000000, 0x1000, 1 },
		{ 0x9000010, 0x10, 1 },
		{ 0x40000fff, 0x1000, 2 }, /* straddles a page boundary */
		{ 0x40000000, 0x40000, 64 },
		{ 0x40000800, 0x3f000, 64 },
	};
	for (auto &c : cases) {
		fixmap.clear();
		u8 *p = (u8 *)early_memremap(c.phys, c.size);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((unsigned long)p, fix_to_virt(slot_index(0)) + (c.phys & 0xfff));
		ASSERT_EQ(fixmap.size(), c.pages);
		for (unsigned k = 0; k < c.pages; k++) {
			auto it = fixmap.find(slot_index(0) - k);
			ASSERT_NE(it, fixmap.end());
			EXPECT_EQ(it->second.first, (c.phys & ~0xfffULL) + k * 0x1000);
			EXPECT_EQ(it->second.second, FIXMAP_PAGE_NORMAL);
		}
		early_memunmap(p, c.size);
		EXPECT_TRUE(fixmap.empty());
	}
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremap, AttributesPerCall)
{
	void *a = early_ioremap(0x9000000, 0x1000);
	void *b = early_memremap_ro(0x40000000, 0x1000);
	void *c = early_memremap_prot(0x41000000, 0x1000, 0x1234);
	EXPECT_EQ(fixmap[slot_index(0)].second, FIXMAP_PAGE_IO);
	EXPECT_EQ(fixmap[slot_index(1)].second, FIXMAP_PAGE_RO);
	EXPECT_EQ(fixmap[slot_index(2)].second, 0x1234u);
	early_iounmap(a, 0x1000);
	early_memunmap(b, 0x1000);
	early_memunmap(c, 0x1000);
	EXPECT_TRUE(fixmap.empty());
}

TEST_F(EarlyIoremap, EighthMappingFindsNoSlot)
{
	std::vector<void *> maps;
	for (int i = 0; i < 7; i++) {
		void *p = early_memremap(0x40000000 + i * 0x100000, 0x2000);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((unsigned long)p, fix_to_virt(slot_index(i)));
		maps.push_back(p);
	}
	EXPECT_EQ(early_memremap(0x50000000, 0x1000), nullptr);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(host_log.find("__early_ioremap("), std::string::npos);
	EXPECT_NE(host_log.find("not found slot"), std::string::npos);
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	for (void *p : maps)
		early_memunmap(p, 0x2000);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
	EXPECT_TRUE(fixmap.empty());
}

TEST_F(EarlyIoremap, Refusals)
{
	/* One byte more than 64 pages. */
	EXPECT_EQ(early_memremap(0x40000000, 0x40001), nullptr);
	/* Zero size, and a range that wraps. */
	EXPECT_EQ(early_memremap(0x40000000, 0), nullptr);
	EXPECT_EQ(early_memremap(~0ULL - 0xff, 0x1000), nullptr);
	EXPECT_EQ(host_warn_count, 3);
	EXPECT_TRUE(fixmap.empty());
	/* None of them took a window. */
	EXPECT_EQ(check_early_ioremap_leak(), 0);

	/* Unmapping with another size warns and keeps the mapping. */
	void *p = early_memremap(0x40000000, 0x2000);
	host_warn_count = 0;
	early_memunmap(p, 0x1000);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(host_log.find("size not consistent"), std::string::npos);
	EXPECT_EQ(fixmap.size(), 2u);
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	EXPECT_NE(host_log.find("Debug warning: early ioremap leak of 1 areas detected."), std::string::npos);
	/* An address no window handed out. */
	early_memunmap((u8 *)p + 0x10, 0x2000);
	EXPECT_EQ(fixmap.size(), 2u);
	early_memunmap(p, 0x2000);
	EXPECT_TRUE(fixmap.empty());
}

} // namespace
