// Device-tree translation on a tree dtc builds from source: "reg" entries
// climbing through "ranges" (cell counts of every level, empty and missing
// ranges, the ISA and PCI rules), the range parser's merging, DMA ranges and
// coherence, phandle lists, and interrupt specifiers through the interrupt
// parent, "interrupts-extended" and "interrupt-map"; and the start-up order
// of interrupt controllers.
// stand-ins: host_printk host_slab host_panic host_dump_stack host_percpu_alloc
// stand-ins: host_mutex host_wait_sbitmap host_memblock_open
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>
#include "host_support.h"
#include <vemar/of.h>
#include <vemar/of_fdt.h>
#include <vemar/of_address.h>
#include <vemar/of_irq.h>
#include <vemar/of_device.h>
#include <vemar/irqchip.h>
#include <vemar/ioport.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include <vemar/init.h>
#include <vemar/memblock.h>
#include <vemar/serial_core.h>
#include "dtc_blob.h"

extern "C" {
int of_setup_earlycon(const struct earlycon_id *, int, const char *)
{
	return 0;
}
}
__asm__(".globl __earlycon_table\n.globl __earlycon_table_end\n"
	".set __earlycon_table, 0\n.set __earlycon_table_end, 0\n");

namespace {

const char tree_source[] = R"(
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	interrupt-parent = <&gic>;

	gic: intc {
		interrupt-controller;
		#interrupt-cells = <3>;
	};
	intc2: intc2 {
		interrupt-controller;
		#interrupt-cells = <1>;
	};
	off: intc3 {
		interrupt-controller;
		#interrupt-cells = <1>;
		status = "disabled";
	};

	soc {
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0x0 0x40000000 0x10000>;
		dev@1000 {
			reg = <0x1000 0x100>, <0x20000 0x10>;
			reg-names = "regs", "far";
		};
		flat {
			#address-cells = <1>;
			#size-cells = <1>;
			ranges;
			dev@2000 { reg = <0x2000 0x100>; };
		};
		closed {
			#address-cells = <1>;
			#size-cells = <1>;
			dev@10 { reg = <0x10 0x4>; };
		};
		cs {
			#address-cells = <2>;
			#size-cells = <1>;
			ranges = <0 0 0x100 0x100>, <1 0 0x200 0x100>;
			dev@1,10 { reg = <1 0x10 0x8>; };
		};
		np {
			#address-cells = <1>;
			#size-cells = <1>;
			ranges;
			nonposted-mmio;
			dev@3000 { reg = <0x3000 0x10>; };
		};
		wide {
			#address-cells = <5>;
			#size-cells = <1>;
			ranges;
			x { reg = <0 0 0 0 1 1>; };
		};
	};

	bad {
		#address-cells = <5>;
		#size-cells = <1>;
		ranges;
		inner {
			#address-cells = <1>;
			#size-cells = <1>;
			ranges;
			leaf { reg = <0x10 0x4>; };
		};
	};

	isa {
		#address-cells = <2>;
		#size-cells = <1>;
		ranges = <1 0x0 0x0 0x3f000000 0x1000>, <0 0x0 0x0 0x3e000000 0x1000>;
		uart { reg = <1 0x3f8 8>; };
		mem { reg = <0 0x100 0x10>; };
	};

	pci: pcie@10000000 {
		device_type = "pci";
		#address-cells = <3>;
		#size-cells = <2>;
		#interrupt-cells = <1>;
		ranges = <0x02000000 0 0x10000000 0 0x50000000 0 0x08000000>,
			 <0x02000000 0 0x18000000 0 0x58000000 0 0x08000000>,
			 <0x01000000 0 0x0 0 0x3eff0000 0 0x10000>,
			 <0x43000000 0x1 0x0 0x1 0x0 0x1 0x0>;
		interrupt-map-mask = <0x1800 0 0 7>;
		interrupt-map = <0x0000 0 0 1 &gic 0 10 4>,
				<0x0800 0 0 1 &gic 0 11 4>,
				<0x1000 0 0 1 &off 5>;
		fn@1,0 {
			reg = <0x0800 0 0 0 0>;
			assigned-addresses = <0x82000810 0 0x10001000 0 0x1000>,
					     <0x82000814 0 0x18000000 0 0x100>;
			interrupts = <1>;
		};
		fn@1,2 {
			reg = <0x0a00 0 0 0 0>;
			interrupts = <1>;
		};
		fn@2,0 {
			reg = <0x1000 0 0 0 0>;
			interrupts = <1>;
		};
	};

	dmabus {
		#address-cells = <1>;
		#size-cells = <1>;
		dma-ranges = <0x0 0x0 0x80000000 0x10000000>;
		dma-coherent;
		dev@100 { reg = <0x100 0x10>; };
	};

	two {
		interrupts = <0 1 4 0 2 4>;
	};
	ext {
		interrupts = <0 9 4>;
		interrupts-extended = <&intc2 7>, <&gic 0 3 1>;
	};
	short {
		interrupts = <0 1>;
	};

	clocks {
		c0: c0 { #clock-cells = <0>; };
		c1: c1 { #clock-cells = <1>; };
		user { clocks = <&c1 5>, <&c0>, <0>, <&c1 6>; };
		broken { clocks = <&c1>; };
	};

	intcs {
		a: a { compatible = "t,a"; interrupt-controller; #interrupt-cells = <1>; interrupt-parent = <&a>; };
		b: b { compatible = "t,b"; interrupt-controller; #interrupt-cells = <1>; interrupt-parent = <&a>; };
		c { compatible = "t,c"; interrupt-controller; #interrupt-cells = <1>; interrupt-parent = <&b>; };
		e: e { compatible = "t,fail"; interrupt-controller; #interrupt-cells = <1>; interrupt-parent = <&a>; };
		d { compatible = "t,c"; interrupt-controller; #interrupt-cells = <1>; interrupt-parent = <&e>; };
	};
};
)";

class Translate : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static std::vector<char> blob = dtb(tree_source);
		ASSERT_FALSE(blob.empty());
		__unflatten_device_tree(blob.data(), nullptr, &of_root, tree_alloc, false);
		ASSERT_NE(of_root, nullptr);
	}
	void SetUp() override
	{
		host_log.clear();
		host_warn_count = 0;
	}
	static struct device_node *node(const char *path)
	{
		struct device_node *np = of_find_node_by_path(path);
		EXPECT_NE(np, nullptr) << path;
		return np;
	}
};

TEST_F(Translate, RegThroughRanges)
{
	struct {
		const char *path;
		int index;
		int rc;
		u64 start, end;
		unsigned long flags;
		const char *name;
	} cases[] = {
		{ "/soc/dev@1000", 0, 0, 0x40001000, 0x400010ff, IORESOURCE_MEM, "regs" },
		/* Outside every window of the bus. */
		{ "/soc/dev@1000", 1, -EINVAL },
		{ "/soc/dev@1000", 2, -EINVAL },
		/* An empty "ranges" is the identity. */
		{ "/soc/flat/dev@2000", 0, 0, 0x40002000, 0x400020ff, IORESOURCE_MEM, "dev@2000" },
		/* A bus without "ranges" is not visible to the CPU. */
		{ "/soc/closed/dev@10", 0, -EINVAL },
		/* Two address cells picking a window; the next level has one. */
		{ "/soc/cs/dev@1,10", 0, 0, 0x40000210, 0x40000217, IORESOURCE_MEM, "dev@1,10" },
		{ "/soc/np/dev@3000", 0, 0, 0x40003000, 0x4000300f, IORESOURCE_MEM | IORESOURCE_MEM_NONPOSTED,
		  "dev@3000" },
		/* Five address cells are too many. */
		{ "/soc/wide/x", 0, -EINVAL },
		/* ISA memory translates; an ISA I/O port has no I/O window yet. */
		{ "/isa/mem", 0, 0, 0x3e000100, 0x3e00010f, IORESOURCE_MEM, "mem" },
		{ "/isa/uart", 0, -EINVAL },
		/* PCI functions are read from "assigned-addresses". */
		{ "/pcie@10000000/fn@1,0", 0, 0, 0x50001000, 0x50001fff, IORESOURCE_MEM, "fn@1,0" },
		{ "/pcie@10000000/fn@1,0", 1, 0, 0x58000000, 0x580000ff, IORESOURCE_MEM, "fn@1,0" },
		{ "/pcie@10000000/fn@1,2", 0, -EINVAL },
		/* A bus without "ranges" blocks CPU addresses. */
		{ "/dmabus/dev@100", 0, -EINVAL },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.index));
		struct resource r = {};
		ASSERT_EQ(of_address_to_resource(node(c.path), c.index, &r), c.rc);
		if (c.rc)
			continue;
		EXPECT_EQ(r.start, c.start);
		EXPECT_EQ(r.end, c.end);
		EXPECT_EQ(r.flags, c.flags);
		EXPECT_STREQ(r.name, c.name);
	}
	EXPECT_EQ(host_log.find("Bad cell count"), std::string::npos);
}

TEST_F(Translate, AddressCellsAndBadCounts)
{
	struct device_node *dev = node("/soc/dev@1000");
	u64 size = 0;
	unsigned int flags = 0;
	const __be32 *reg = of_get_address(dev, 0, &size, &flags);
	ASSERT_NE(reg, nullptr);
	EXPECT_EQ(size, 0x100u);
	EXPECT_EQ(flags, IORESOURCE_MEM);
	EXPECT_EQ(of_translate_address(dev, reg), 0x40001000u);
	EXPECT_EQ(of_get_address(dev, 2, nullptr, nullptr), nullptr);

	/* A BAR number only means something under a PCI bus. */
	EXPECT_EQ(__of_get_address(dev, -1, 0, nullptr, nullptr), nullptr);
	struct resource r = {};
	struct device_node *fn = node("/pcie@10000000/fn@1,0");
	ASSERT_EQ(of_pci_address_to_resource(fn, 1, &r), 0);
	EXPECT_EQ(r.start, 0x58000000u);
	EXPECT_EQ(of_pci_address_to_resource(fn, 2, &r), -EINVAL);

	/* A bad count above the node is reported and stops the climb. */
	EXPECT_EQ(of_address_to_resource(node("/bad/inner/leaf"), 0, &r), -EINVAL);
	EXPECT_NE(host_log.find("OF: Bad cell count for /bad/inner\n"), std::string::npos) << host_log;
}

TEST_F(Translate, RangeParserMergesAdjacentRanges)
{
	struct of_pci_range_parser parser;
	struct of_pci_range range;
	ASSERT_EQ(of_pci_range_parser_init(&parser, node("/pcie@10000000")), 0);
	struct {
		u32 flags;
		u64 bus, cpu, size;
	} want[] = {
		{ IORESOURCE_MEM, 0x10000000, 0x50000000, 0x10000000 },
		{ IORESOURCE_IO, 0x0, 0x3eff0000, 0x10000 },
		{ IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH, 0x100000000, 0x100000000, 0x100000000 },
	};
	for (auto &w : want) {
		ASSERT_NE(of_pci_range_parser_one(&parser, &range), nullptr);
		EXPECT_EQ(range.flags, w.flags);
		EXPECT_EQ(range.bus_addr, w.bus);
		EXPECT_EQ(range.cpu_addr, w.cpu);
		EXPECT_EQ(range.size, w.size);
	}
	EXPECT_EQ(of_pci_range_parser_one(&parser, &range), nullptr);
	EXPECT_EQ(of_pci_range_parser_init(&parser, node("/soc/closed")), -ENOENT);

	/* A memory range becomes a resource at its CPU address; an I/O range
	 * needs an I/O window. */
	struct resource res;
	ASSERT_EQ(of_pci_range_parser_init(&parser, node("/pcie@10000000")), 0);
	of_pci_range_parser_one(&parser, &range);
	ASSERT_EQ(of_pci_range_to_resource(&range, node("/pcie@10000000"), &res), 0);
	EXPECT_EQ(res.start, 0x50000000u);
	EXPECT_EQ(res.end, 0x5fffffffu);
	of_pci_range_parser_one(&parser, &range);
	EXPECT_LT(of_pci_range_to_resource(&range, node("/pcie@10000000"), &res), 0);
	EXPECT_EQ(res.start, ~(resource_size_t)0);
}

TEST_F(Translate, DmaRangesAndCoherence)
{
	struct device_node *dev = node("/dmabus/dev@100");
	const __be32 *reg = of_get_address(dev, 0, nullptr, nullptr);
	ASSERT_NE(reg, nullptr);
	/* Blocked for the CPU, open for DMA. */
	EXPECT_EQ(of_translate_address(dev, reg), OF_BAD_ADDR);
	EXPECT_EQ(of_translate_dma_address(dev, reg), 0x80000100u);

	const struct bus_dma_region *map = nullptr;
	ASSERT_EQ(of_dma_get_range(dev, &map), 0);
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map[0].cpu_start, 0x80000000u);
	EXPECT_EQ(map[0].dma_start, 0u);
	EXPECT_EQ(map[0].size, 0x10000000u);
	EXPECT_EQ(map[0].offset, 0x80000000u);
	EXPECT_EQ(map[1].size, 0u);
	kfree(map);
	/* The bus above has no "dma-ranges": no DMA to the CPU side. */
	EXPECT_EQ(of_dma_get_range(node("/soc/dev@1000"), &map), -ENODEV);

	EXPECT_TRUE(of_dma_is_coherent(dev));
	EXPECT_FALSE(of_dma_is_coherent(node("/soc/dev@1000")));
	EXPECT_EQ(of_dma_get_max_cpu_address(nullptr), 0x8fffffffu);
}

TEST_F(Translate, PhandleLists)
{
	struct device_node *user = node("/clocks/user");
	struct phandle_args args;
	ASSERT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", 0, &args), 0);
	EXPECT_EQ(args.np, node("/clocks/c1"));
	ASSERT_EQ(args.args_count, 1);
	EXPECT_EQ(args.args[0], 5u);
	ASSERT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", 1, &args), 0);
	EXPECT_EQ(args.np, node("/clocks/c0"));
	EXPECT_EQ(args.args_count, 0);
	/* An empty entry, then one past it. */
	EXPECT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", 2, &args), -ENOENT);
	ASSERT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", 3, &args), 0);
	EXPECT_EQ(args.args[0], 6u);
	EXPECT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", 4, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandle_with_args(user, "clocks", "#clock-cells", -1, &args), -EINVAL);
	EXPECT_EQ(of_count_phandle_with_args(user, "clocks", "#clock-cells"), 4);
	EXPECT_EQ(of_parse_phandle(user, "clocks", 0), node("/clocks/c1"));

	/* The target wants an argument the list does not have. */
	struct device_node *broken = node("/clocks/broken");
	EXPECT_EQ(of_parse_phandle_with_args(broken, "clocks", "#clock-cells", 0, &args), -EINVAL);
	EXPECT_NE(host_log.find("OF: /clocks/broken: #clock-cells = 1 found 0\n"), std::string::npos) << host_log;
}

TEST_F(Translate, InterruptSpecifiers)
{
	struct device_node *gic = node("/intc"), *intc2 = node("/intc2");
	struct {
		const char *path;
		int index;
		int rc;
		struct device_node *parent;
		std::vector<u32> args;
	} cases[] = {
		/* Three cells per interrupt: six cells are two interrupts. */
		{ "/two", 0, 0, gic, { 0, 1, 4 } },
		{ "/two", 1, 0, gic, { 0, 2, 4 } },
		{ "/two", 2, -EOVERFLOW },
		/* "interrupts-extended" wins over "interrupts". */
		{ "/ext", 0, 0, intc2, { 7 } },
		{ "/ext", 1, 0, gic, { 0, 3, 1 } },
		{ "/short", 0, -EOVERFLOW },
		/* The map's mask keeps the device number and the pin: every
		 * function of slot 1 reaches the same input. */
		{ "/pcie@10000000/fn@1,0", 0, 0, gic, { 0, 11, 4 } },
		{ "/pcie@10000000/fn@1,2", 0, 0, gic, { 0, 11, 4 } },
		/* Slot 2 maps to a disabled controller. */
		{ "/pcie@10000000/fn@2,0", 0, -EINVAL },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.index));
		struct phandle_args out = {};
		ASSERT_EQ(of_irq_parse_one(node(c.path), c.index, &out), c.rc);
		if (c.rc)
			continue;
		EXPECT_EQ(out.np, c.parent);
		EXPECT_EQ(std::vector<u32>(out.args, out.args + out.args_count), c.args);
	}
	EXPECT_EQ(of_irq_count(node("/two")), 2);
	EXPECT_EQ(of_irq_count(node("/ext")), 2);
	EXPECT_EQ(of_irq_find_parent(node("/two")), gic);
	EXPECT_EQ(of_irq_find_parent(node("/pcie@10000000/fn@1,0")), node("/pcie@10000000"));
}

std::vector<std::string> started;

int start_intc(struct device_node *np, struct device_node *parent)
{
	started.push_back(std::string(np->full_name) + "<" + (parent ? parent->full_name : "-"));
	return 0;
}

int fail_intc(struct device_node *np, struct device_node *)
{
	started.push_back(std::string(np->full_name) + "!");
	return -ENODEV;
}

TEST_F(Translate, ControllersStartParentsFirst)
{
	static const struct of_device_id matches[] = {
		{ .compatible = "t,c", .data = (const void *)start_intc },
		{ .compatible = "t,b", .data = (const void *)start_intc },
		{ .compatible = "t,a", .data = (const void *)start_intc },
		{ .compatible = "t,fail", .data = (const void *)fail_intc },
		{},
	};
	started.clear();
	of_irq_init(matches);
	/* The controller whose parent failed never starts. */
	EXPECT_EQ(started, (std::vector<std::string>{ "a<-", "b<a", "e!", "c<b" }));
	EXPECT_NE(host_log.find("OF: of_irq_init: children remain, but no parents\n"), std::string::npos);
	EXPECT_TRUE(of_node_check_flag(node("/intcs/a"), OF_POPULATED));
	EXPECT_FALSE(of_node_check_flag(node("/intcs/e"), OF_POPULATED));
}

} // namespace
