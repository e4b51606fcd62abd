// Resource trees: requesting, inserting between levels, removing with and
// without the children, resizing, finding free space, and the queries over
// the physical address space (region_intersects, the walks, page_is_ram,
// exclusivity, the sanity check).
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/ioport.h>
#include "host_support.h"

namespace {

struct resource mk(resource_size_t s, resource_size_t e, const char *name = "r",
		   unsigned long flags = IORESOURCE_MEM)
{
	struct resource r = {};
	r.start = s;
	r.end = e;
	r.name = name;
	r.flags = flags;
	return r;
}

/* The tree below a node as "name[start-end]{children}" text. */
std::string shape(const struct resource *root)
{
	std::string out;
	for (const struct resource *c = root->child; c; c = c->sibling) {
		char buf[80];
		snprintf(buf, sizeof(buf), "%s[%llx-%llx]", c->name, (unsigned long long)c->start,
			 (unsigned long long)c->end);
		out += buf;
		if (c->child)
			out += "{" + shape(c) + "}";
		EXPECT_EQ(c->parent, root);
		if (c->sibling)
			EXPECT_LT(c->end, c->sibling->start);
	}
	return out;
}

class Resource : public ::testing::Test {
protected:
	void SetUp() override
	{
		iomem_resource.child = nullptr;
		host_log.clear();
		host_warn_count = 0;
	}
};

TEST_F(Resource, RequestConflicts)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0x1000, 0x1fff, "a"), a2 = mk(0x1000, 0x1fff, "a2");
	struct resource b = mk(0x3000, 0x3fff, "b"), c = mk(0x2000, 0x2fff, "c");
	struct resource over = mk(0x1800, 0x27ff, "over"), outside = mk(0xff00, 0x10000, "out");
	struct resource bad = mk(0x5000, 0x4fff, "bad");
	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&root, &a2), -16);
	EXPECT_EQ(request_resource_conflict(&root, &a2), &a);
	EXPECT_EQ(request_resource(&root, &b), 0);
	EXPECT_EQ(request_resource(&root, &c), 0);
	EXPECT_EQ(request_resource_conflict(&root, &over), &a);
	EXPECT_EQ(request_resource_conflict(&root, &outside), &root);
	EXPECT_EQ(request_resource_conflict(&root, &bad), &root);
	EXPECT_EQ(shape(&root), "a[1000-1fff]c[2000-2fff]b[3000-3fff]");
	EXPECT_EQ(lookup_resource(&root, 0x2000), &c);
	EXPECT_EQ(lookup_resource(&root, 0x2001), nullptr);
}

TEST_F(Resource, InsertBetweenLevels)
{
	struct resource root = mk(0, 0xfffff, "root");
	struct resource c1 = mk(0x100, 0x1ff, "c1"), c2 = mk(0x200, 0x2ff, "c2"), c3 = mk(0x20000, 0x2ffff, "c3");
	request_resource(&root, &c1);
	request_resource(&root, &c2);
	request_resource(&root, &c3);
	/* Straddles the first child: that child is the conflict. */
	struct resource straddle = mk(0x180, 0x27f, "s");
	EXPECT_EQ(insert_resource_conflict(&root, &straddle), &c1);
	/* Covers the first two: they become its children. */
	struct resource bus = mk(0, 0xffff, "bus");
	EXPECT_EQ(insert_resource(&root, &bus), 0);
	EXPECT_EQ(shape(&root), "bus[0-ffff]{c1[100-1ff]c2[200-2ff]}c3[20000-2ffff]");
	/* Inside a child: goes down to the level where it fits. */
	struct resource inner = mk(0x120, 0x12f, "inner");
	EXPECT_EQ(insert_resource(&root, &inner), 0);
	EXPECT_EQ(shape(&root), "bus[0-ffff]{c1[100-1ff]{inner[120-12f]}c2[200-2ff]}c3[20000-2ffff]");
	/* The same bounds as an existing node: the new one goes above it. */
	struct resource same = mk(0x200, 0x2ff, "same");
	EXPECT_EQ(insert_resource(&root, &same), 0);
	EXPECT_EQ(shape(&root), "bus[0-ffff]{c1[100-1ff]{inner[120-12f]}same[200-2ff]{c2[200-2ff]}}c3[20000-2ffff]");
	/* Inserting a node twice is warned about. */
	EXPECT_EQ(insert_resource_conflict(&root, &inner), &inner);
	EXPECT_EQ(host_warn_count, 1);

	/* Removing keeps the children in place; releasing takes them along. */
	EXPECT_EQ(remove_resource(&bus), 0);
	EXPECT_EQ(shape(&root), "c1[100-1ff]{inner[120-12f]}same[200-2ff]{c2[200-2ff]}c3[20000-2ffff]");
	EXPECT_EQ(bus.parent, nullptr);
	EXPECT_EQ(release_resource(&c1), 0);
	EXPECT_EQ(release_resource(&same), 0);
	EXPECT_EQ(shape(&root), "c3[20000-2ffff]");
	EXPECT_EQ(release_resource(&c1), -22);
}

TEST_F(Resource, ExpandToFit)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0x1000, 0x1fff, "a");
	request_resource(&root, &a);
	struct resource grow = mk(0x1800, 0x2fff, "grow");
	insert_resource_expand_to_fit(&root, &grow);
	EXPECT_EQ(grow.start, 0x1000u);
	EXPECT_EQ(shape(&root), "grow[1000-2fff]{a[1000-1fff]}");
	EXPECT_NE(host_log.find("Expanded resource grow due to conflict with a"), std::string::npos);
	/* Past the root it cannot grow: it stays out. */
	struct resource big = mk(0xf000, 0x1ffff, "big");
	insert_resource_expand_to_fit(&root, &big);
	EXPECT_EQ(big.parent, nullptr);
}

TEST_F(Resource, Adjust)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0x1000, 0x1fff, "a"), b = mk(0x3000, 0x3fff, "b"), k = mk(0x3400, 0x34ff, "k");
	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&b, &k);
	const struct {
		struct resource *r;
		resource_size_t start, size;
		int ret;
	} cases[] = {
		{ &a, 0x1000, 0x2000, 0 },      /* grows up to b */
		{ &a, 0x1000, 0x2001, -16 },    /* would touch b */
		{ &b, 0x2fff, 0x1000, -16 },    /* would touch a */
		{ &b, 0x3400, 0x100, 0 },       /* shrinks to its child */
		{ &b, 0x3401, 0x100, -16 },     /* would cut the child */
		{ &b, 0xf000, 0x10001, -16 },   /* past the parent */
		{ &root, 0, 0x3500, 0 },        /* no parent: only children count */
	};
	for (auto &c : cases)
		EXPECT_EQ(adjust_resource(c.r, c.start, c.size), c.ret) << c.r->name << " " << std::hex << c.start;
	EXPECT_EQ(shape(&root), "a[1000-2fff]b[3400-34ff]{k[3400-34ff]}");
}

TEST_F(Resource, AllocateFindsAlignedSpace)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0, 0xfff, "a"), b = mk(0x1800, 0x1fff, "b");
	request_resource(&root, &a);
	request_resource(&root, &b);
	struct resource n1 = mk(0, 0, "n1"), n2 = mk(0, 0, "n2"), n3 = mk(0, 0, "n3"), n4 = mk(0, 0, "n4");
	EXPECT_EQ(allocate_resource(&root, &n1, 0x800, 0, 0xffff, 0x800, nullptr, nullptr), 0);
	EXPECT_EQ(n1.start, 0x1000u);
	EXPECT_EQ(n1.end, 0x17ffu);
	EXPECT_EQ(allocate_resource(&root, &n2, 0x1000, 0, 0xffff, 0x4000, nullptr, nullptr), 0);
	EXPECT_EQ(n2.start, 0x4000u);
	EXPECT_EQ(allocate_resource(&root, &n3, 0x100, 0x8000, 0x80ff, 1, nullptr, nullptr), 0);
	EXPECT_EQ(n3.start, 0x8000u);
	EXPECT_EQ(allocate_resource(&root, &n4, 0x10000, 0, 0xffff, 1, nullptr, nullptr), -16);
	/* Reallocating a node in the tree: grows in place when it can. */
	EXPECT_EQ(allocate_resource(&root, &n3, 0x200, 0x8000, 0xffff, 1, nullptr, nullptr), 0);
	EXPECT_EQ(n3.start, 0x8000u);
	EXPECT_EQ(n3.end, 0x81ffu);
	EXPECT_EQ(shape(&root), "a[0-fff]n1[1000-17ff]b[1800-1fff]n2[4000-4fff]n3[8000-81ff]");
}

TEST_F(Resource, ReleaseChildrenKeepsSizes)
{
	struct resource root = mk(0, 0xffff, "root");
	struct resource a = mk(0x1000, 0x1fff, "a"), b = mk(0x1100, 0x11ff, "b");
	request_resource(&root, &a);
	request_resource(&a, &b);
	release_child_resources(&root);
	EXPECT_EQ(root.child, nullptr);
	EXPECT_EQ(a.start, 0u);
	EXPECT_EQ(a.end, 0xfffu);
	EXPECT_EQ(b.start, 0u);
	EXPECT_EQ(b.end, 0xffu);
	EXPECT_EQ(a.parent, nullptr);
}

TEST_F(Resource, Alignment)
{
	struct resource s = mk(0x2000, 0x2fff, "s", IORESOURCE_MEM | IORESOURCE_SIZEALIGN);
	struct resource t = mk(0x2000, 0x2fff, "t", IORESOURCE_MEM | IORESOURCE_STARTALIGN);
	struct resource n = mk(0x2000, 0x2fff, "n");
	EXPECT_EQ(resource_alignment(&s), 0x1000u);
	EXPECT_EQ(resource_alignment(&t), 0x2000u);
	EXPECT_EQ(resource_alignment(&n), 0u);
}

struct ram_range {
	unsigned long pfn, count;
	bool operator==(const ram_range &o) const { return pfn == o.pfn && count == o.count; }
};

class IomemTree : public Resource {
protected:
	struct resource ram1 = mk(0x40000000, 0x5fffffff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	struct resource code = mk(0x40210000, 0x4025ffff, "Kernel code", IORESOURCE_SYSTEM_RAM);
	struct resource ram_small = mk(0x60000100, 0x600001ff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	struct resource ram2 = mk(0x70000000, 0x7000ffff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	struct resource uart = mk(0x9000000, 0x9000fff, "uart", IORESOURCE_MEM);
	void SetUp() override
	{
		Resource::SetUp();
		ASSERT_EQ(request_resource(&iomem_resource, &uart), 0);
		ASSERT_EQ(request_resource(&iomem_resource, &ram1), 0);
		ASSERT_EQ(request_resource(&ram1, &code), 0);
		ASSERT_EQ(request_resource(&iomem_resource, &ram_small), 0);
		ASSERT_EQ(request_resource(&iomem_resource, &ram2), 0);
	}
};

TEST_F(IomemTree, RegionIntersects)
{
	EXPECT_EQ(region_intersects(0x40000000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0x9000000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_EQ(region_intersects(0x100000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_DISJOINT);
	/* RAM and a device window: mixed. */
	EXPECT_EQ(region_intersects(0x8000000, 0x40000000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_MIXED);
}

TEST_F(IomemTree, WalksAndPageIsRam)
{
	std::vector<ram_range> seen;
	auto cb = [](unsigned long pfn, unsigned long n, void *arg) {
		((std::vector<ram_range> *)arg)->push_back({ pfn, n });
		return 0;
	};
	/* The sub-page range is skipped and the walk goes on past it. */
	EXPECT_EQ(walk_system_ram_range(0x40000, 0x40000, &seen, cb), 0);
	EXPECT_EQ(seen, (std::vector<ram_range>{ { 0x40000, 0x20000 }, { 0x70000, 0x10 } }));

	std::vector<std::pair<u64, u64>> res;
	auto rcb = [](struct resource *r, void *arg) {
		((std::vector<std::pair<u64, u64>> *)arg)->push_back({ r->start, r->end });
		return 0;
	};
	/* Clipped to the window; the nested code range is busy system RAM
	 * only by its parent, so it does not match on its own. */
	EXPECT_EQ(walk_system_ram_res(0x50000000, 0x70000fff, &res, rcb), 0);
	EXPECT_EQ(res, (std::vector<std::pair<u64, u64>>{ { 0x50000000, 0x5fffffff }, { 0x60000100, 0x600001ff }, { 0x70000000, 0x70000fff } }));
	res.clear();
	EXPECT_EQ(walk_mem_res(0x0, 0x10000000, &res, rcb), -22); /* the UART is not busy */
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_NONE, IORESOURCE_MEM, 0, 0x10000000, &res, rcb), 0);
	EXPECT_EQ(res.size(), 1u);
	EXPECT_EQ(walk_system_ram_res(0x10, 0x10, &res, rcb), -22);
	/* The whole address space ends without wrapping around. */
	res.clear();
	EXPECT_EQ(walk_system_ram_res(0, ~0ULL, &res, rcb), 0);
	EXPECT_EQ(res.size(), 3u);

	EXPECT_TRUE(page_is_ram(0x40000));
	EXPECT_TRUE(page_is_ram(0x5ffff));
	EXPECT_FALSE(page_is_ram(0x60000));
	EXPECT_FALSE(page_is_ram(0x9000));
}

TEST_F(IomemTree, ExclusivityAndSanity)
{
	EXPECT_TRUE(iomem_is_exclusive(0x40001000));
	EXPECT_FALSE(iomem_is_exclusive(0x9000000));
	EXPECT_EQ(iomem_map_sanity_check(0x9000000, 0x1000), 0);
	EXPECT_EQ(iomem_map_sanity_check(0x8fff000, 0x2000), -1);
	EXPECT_NE(host_log.find("resource sanity check: requesting [mem 0x08fff000-0x09000fff], which spans more than uart"),
		  std::string::npos);
	EXPECT_EQ(iomem_map_sanity_check(0x40000000, 0x100000), 0); /* busy */
}

} // namespace
