// The flattened device tree: validation, the early scans (root cells,
// /chosen, memory, reserved memory, stdout-path) against a recording boot
// allocator, and unflattening into the live tree, on blobs that dtc builds
// from source in the test.
// stand-ins: host_printk host_slab
// stand-ins: host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>
#include "host_support.h"
#include <vemar/init.h>
#include <vemar/initrd.h>
#include <vemar/of.h>
#include <vemar/list.h>
#include <vemar/of_fdt.h>
#include <vemar/of_reserved_mem.h>
#include <vemar/memblock.h>
#include <vemar/serial_core.h>
#include <vemar/crc32.h>
#include <vemar/slab.h>
#include <libfdt.h>
#include "dtc_blob.h"

char boot_command_line[COMMAND_LINE_SIZE];

/* The boot allocator, as a record of what the scan asked of it. */
struct memblock memblock;
namespace {
struct call {
	std::string op;
	u64 base, size;
	bool operator==(const call &o) const { return op == o.op && base == o.base && size == o.size; }
};
std::ostream &operator<<(std::ostream &os, const call &c)
{
	return os << c.op << "(0x" << std::hex << c.base << ", 0x" << c.size << ")" << std::dec;
}
std::vector<call> calls;
bool range_reserved;
std::vector<void *> *blocks = new std::vector<void *>;

struct setup_call {
	int node;
	std::string options;
};
std::vector<setup_call> earlycon_setups;
} // namespace

extern "C" {
int memblock_add(phys_addr_t base, phys_addr_t size)
{
	calls.push_back({ "add", base, size });
	return 0;
}
int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	calls.push_back({ "reserve", base, size });
	return 0;
}
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	calls.push_back({ "nomap", base, size });
	return 0;
}
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	calls.push_back({ "hotplug", base, size });
	return 0;
}
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	calls.push_back({ "cap", base, size });
}
bool memblock_overlaps_region(struct memblock_table *, phys_addr_t, phys_addr_t)
{
	return range_reserved;
}
bool memblock_is_region_reserved(phys_addr_t, phys_addr_t)
{
	return range_reserved;
}
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	void *p = aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~15ULL);
	blocks->push_back(p);
	return p;
}
void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}

int test_earlycon_setup(struct earlycon_device *, const char *)
{
	return 0;
}
__attribute__((used)) const struct earlycon_id test_earlycons[2] = {
	{ "uart", "", test_earlycon_setup },
	{ "pl011", "arm,pl011", test_earlycon_setup },
};
int of_setup_earlycon(const struct earlycon_id *match, int node, const char *options)
{
	EXPECT_STREQ(match->compatible, "arm,pl011");
	earlycon_setups.push_back({ node, options ? options : "(null)" });
	return 0;
}
}
static_assert(sizeof(test_earlycons) == 304);
__asm__(".globl __earlycon_table\n.globl __earlycon_table_end\n"
	".set __earlycon_table, test_earlycons\n"
	".set __earlycon_table_end, test_earlycons + 304\n");

namespace {

u32 be32(const std::vector<char> &b, size_t off)
{
	const u8 *p = (const u8 *)b.data() + off;
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void put_be32(std::vector<char> &b, size_t off, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[off + (size_t)i] = (char)(v >> (24 - 8 * i));
}

class Fdt : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(boot_command_line, 0, sizeof(boot_command_line));
		initial_boot_params = nullptr;
		chosen_node_offset = -1;
		phys_initrd_start = 0;
		phys_initrd_size = 0;
		calls.clear();
		range_reserved = false;
		earlycon_setups.clear();
		reserved_mem_count = 0;
		host_log.clear();
		of_root = of_chosen = of_aliases = of_stdout = nullptr;
		of_stdout_options = nullptr;
		INIT_LIST_HEAD(&aliases_lookup);
	}
	/* Scans a blob kept alive by the fixture. */
	bool scan(const std::string &source)
	{
		blob = dtb(source);
		return early_init_dt_scan(blob.data());
	}
	std::vector<char> blob;
};

TEST_F(Fdt, RefusesMalformedBlobs)
{
	auto good = dtb("/ { model = \"m\"; };");
	ASSERT_TRUE(early_init_dt_verify(good.data()));
	EXPECT_EQ(initial_boot_params, good.data());
	EXPECT_EQ(of_fdt_crc32, crc32_be(~0U, good.data(), good.size()));

	struct {
		const char *what;
		size_t off;
		u32 value;
	} breaks[] = {
		{ "bad magic", 0x00, 0xd00dfeee },
		{ "total size below its blocks", 0x04, 0x28 },
		{ "total size above 0x7fffffff", 0x04, 0x80000000 },
		{ "structure block outside", 0x08, 0x100000 },
		{ "strings block outside", 0x0c, 0x100000 },
		{ "version 1", 0x14, 1 },
		{ "last compatible version 18", 0x18, 18 },
	};
	for (auto &b : breaks) {
		SCOPED_TRACE(b.what);
		auto bad = good;
		put_be32(bad, b.off, b.value);
		initial_boot_params = nullptr;
		EXPECT_FALSE(early_init_dt_scan(bad.data()));
		EXPECT_EQ(initial_boot_params, nullptr);
	}
	EXPECT_FALSE(early_init_dt_scan(nullptr));

	/* The blob must be 8-byte aligned. */
	std::vector<u64> aligned(good.size() / 8 + 2);
	char *shifted = (char *)aligned.data() + 4;
	memcpy(shifted, good.data(), good.size());
	EXPECT_FALSE(early_init_dt_verify(shifted));
	memcpy(aligned.data(), good.data(), good.size());
	EXPECT_TRUE(early_init_dt_verify(aligned.data()));
}

TEST_F(Fdt, RootCells)
{
	ASSERT_TRUE(scan("/ { chosen { }; };"));
	EXPECT_EQ(dt_root_addr_cells, 1);
	EXPECT_EQ(dt_root_size_cells, 1);
	ASSERT_TRUE(scan("/ { #address-cells = <2>; #size-cells = <0>; chosen { }; };"));
	EXPECT_EQ(dt_root_addr_cells, 2);
	EXPECT_EQ(dt_root_size_cells, 0);
}

TEST_F(Fdt, ChosenNode)
{
	std::string args(3000, 'a');
	ASSERT_TRUE(scan("/ { chosen { bootargs = \"" + args + "\"; "
			 "vemar,initrd-start = <0x0 0x48000000>; vemar,initrd-end = <0x48100000>; "
			 "rng-seed = [01 02 03 04]; }; };"));
	EXPECT_EQ(std::string(boot_command_line), args.substr(0, 2047));
	EXPECT_EQ(phys_initrd_start, 0x48000000u);
	EXPECT_EQ(phys_initrd_size, 0x100000u);
	EXPECT_GE(chosen_node_offset, 0);
	/* The seed is gone from the blob, and the checksum follows. */
	int node = fdt_path_offset(blob.data(), "/chosen");
	EXPECT_EQ(fdt_getprop(blob.data(), node, "rng-seed", nullptr), nullptr);
	EXPECT_EQ(of_fdt_crc32, crc32_be(~0U, blob.data(), blob.size()));
	EXPECT_EQ(host_log, "");

	SetUp();
	ASSERT_TRUE(scan("/ { chosen@0 { bootargs = \"x y\"; vemar,initrd-start = <0x1000>; }; };"));
	EXPECT_STREQ(boot_command_line, "x y");
	EXPECT_EQ(phys_initrd_start, 0u);
	EXPECT_EQ(phys_initrd_size, 0u);

	SetUp();
	ASSERT_TRUE(scan("/ { chosen { vemar,initrd-start = <0x48100000>; vemar,initrd-end = <0x48000000>; }; };"));
	EXPECT_EQ(phys_initrd_size, 0u);

	SetUp();
	strcpy(boot_command_line, "preset");
	ASSERT_TRUE(scan("/ { soc { chosen { bootargs = \"deep\"; }; }; };"));
	EXPECT_STREQ(boot_command_line, "preset");
	EXPECT_EQ(host_log, "\0014OF: fdt: No chosen node found, continuing without\n");
}

TEST_F(Fdt, MemoryNodes)
{
	const struct {
		const char *what;
		std::string source;
		std::vector<call> want;
		const char *log;
	} cases[] = {
		{ "unaligned start", "memory@80000800 { device_type = \"memory\"; reg = <0x80000800 0x1800>; };",
		  { { "add", 0x80001000, 0x1000 } }, "" },
		{ "too small", "memory@80000800 { device_type = \"memory\"; reg = <0x80000800 0x700>; };", {},
		  "\0014OF: fdt: Ignoring memory block 0x80000800 - 0x80000f00\n" },
		{ "two ranges, one empty",
		  "memory { device_type = \"memory\"; reg = <0x40000000 0x20000000 0x0 0x0 0x90000000 0x10001>; };",
		  { { "add", 0x40000000, 0x20000000 }, { "add", 0x90000000, 0x10000 } }, "" },
		{ "usable memory first",
		  "memory { device_type = \"memory\"; reg = <0x40000000 0x20000000>; "
		  "vemar,usable-memory = <0x50000000 0x1000>; };",
		  { { "add", 0x50000000, 0x1000 } }, "" },
		{ "hot-pluggable", "memory { device_type = \"memory\"; hotpluggable; reg = <0x40000000 0x1000>; };",
		  { { "add", 0x40000000, 0x1000 }, { "hotplug", 0x40000000, 0x1000 } }, "" },
		{ "not memory", "ram { device_type = \"memoryx\"; reg = <0x40000000 0x1000>; };", {}, "" },
		{ "half a pair", "memory { device_type = \"memory\"; reg = <0x40000000 0x1000 0x5>; };",
		  { { "add", 0x40000000, 0x1000 } }, "" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		ASSERT_TRUE(scan("/ { chosen { }; " + c.source + " };"));
		EXPECT_EQ(calls, c.want);
		EXPECT_EQ(host_log, c.log);
	}

	/* Two-cell numbers, and root cells of 0 read nothing (and end). */
	SetUp();
	ASSERT_TRUE(scan("/ { #address-cells = <2>; #size-cells = <2>; chosen { }; "
			 "memory { device_type = \"memory\"; reg = <0x1 0x0 0x0 0x40000000>; }; };"));
	EXPECT_EQ(calls, (std::vector<call>{ { "add", 0x100000000, 0x40000000 } }));
	SetUp();
	ASSERT_TRUE(scan("/ { #address-cells = <0>; #size-cells = <0>; chosen { }; "
			 "memory { device_type = \"memory\"; reg = <0x1 0x0>; }; };"));
	EXPECT_TRUE(calls.empty());
}

TEST_F(Fdt, UsableMemoryRangeCaps)
{
	ASSERT_TRUE(scan("/ { chosen { vemar,usable-memory-range = <0x40000000 0x10000000>; }; };"));
	EXPECT_EQ(calls, (std::vector<call>{ { "cap", 0x40000000, 0x10000000 } }));
	SetUp();
	ASSERT_TRUE(scan("/ { chosen { vemar,usable-memory-range = <0x40000000>; }; };"));
	EXPECT_TRUE(calls.empty());
}

TEST_F(Fdt, ReservedMemory)
{
	const std::string root = "/memreserve/ 0x48000000 0x2000;\n/memreserve/ 0x49000000 0x1000;\n/ { chosen { }; ";
	ASSERT_TRUE(scan(root +
			 "reserved-memory { #address-cells = <1>; #size-cells = <1>; ranges; "
			 "  two@50000000 { reg = <0x50000000 0x1000 0x51000000 0x200000>; }; "
			 "  off@52000000 { status = \"disabled\"; reg = <0x52000000 0x1000>; }; "
			 "  okay@53000000 { status = \"ok\"; no-map; reg = <0x53000000 0x1000>; }; "
			 "  pool { size = <0x100000>; }; "
			 "  bad@54000000 { reg = <0x54000000 0x1000 0x5>; }; "
			 "  empty@55000000 { reg = <0x55000000 0x0>; }; "
			 "}; "
			 "after { reserved-memory { }; }; };"));
	calls.clear();
	early_init_fdt_scan_reserved_mem();
	std::vector<call> want = {
		{ "reserve", 0x48000000, 0x2000 },   { "reserve", 0x49000000, 0x1000 },
		{ "reserve", 0x50000000, 0x1000 },   { "reserve", 0x51000000, 0x200000 },
		{ "nomap", 0x53000000, 0x1000 },
	};
	EXPECT_EQ(calls, want);
	ASSERT_EQ(reserved_mem_count, 4);
	EXPECT_STREQ(reserved_mem[0].name, "two@50000000");
	EXPECT_EQ(reserved_mem[0].base, 0x50000000u);
	EXPECT_EQ(reserved_mem[0].size, 0x1000u);
	EXPECT_STREQ(reserved_mem[1].name, "okay@53000000");
	EXPECT_STREQ(reserved_mem[2].name, "pool");
	EXPECT_EQ(reserved_mem[2].size, 0u);
	EXPECT_STREQ(reserved_mem[3].name, "empty@55000000");
	EXPECT_NE(host_log.find("\0013OF: fdt: Reserved memory: invalid reg property in 'bad@54000000', skipping node.\n"),
		  std::string::npos);
	EXPECT_NE(host_log.find("\0016OF: fdt: Reserved memory: failed to reserve memory for node 'empty@55000000'"),
		  std::string::npos);

	/* A no-map range over memory the kernel already reserved is refused. */
	SetUp();
	range_reserved = true;
	ASSERT_TRUE(scan("/ { chosen { }; reserved-memory { #address-cells = <1>; #size-cells = <1>; ranges; "
			 "fw@60000000 { no-map; reg = <0x60000000 0x100000>; }; }; };"));
	early_init_fdt_scan_reserved_mem();
	EXPECT_TRUE(calls.empty());
	EXPECT_NE(host_log.find("failed to reserve memory for node 'fw@60000000'"), std::string::npos);

	/* Cell sizes other than the root's: the whole node is ignored. */
	SetUp();
	ASSERT_TRUE(scan("/ { chosen { }; reserved-memory { #address-cells = <1>; #size-cells = <2>; ranges; "
			 "r@1 { reg = <0x1 0x0 0x1000>; }; }; };"));
	early_init_fdt_scan_reserved_mem();
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(reserved_mem_count, 0);
	EXPECT_EQ(host_log, "\0013OF: fdt: Reserved memory: unsupported node format, ignoring\n");
}

TEST_F(Fdt, StdoutPathNamesTheEarlyConsole)
{
	const std::string tree = "/ { aliases { serial0 = \"/pl011@9000000\"; }; "
				 "pl011@9000000 { compatible = \"arm,pl011\", \"arm,primecell\"; reg = <0x9000000 0x1000>; }; ";
	ASSERT_TRUE(scan(tree + "chosen { stdout-path = \"serial0:115200n8\"; }; };"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	ASSERT_EQ(earlycon_setups.size(), 1u);
	EXPECT_EQ(earlycon_setups[0].node, fdt_path_offset(blob.data(), "/pl011@9000000"));
	EXPECT_EQ(earlycon_setups[0].options, "115200n8");

	SetUp();
	ASSERT_TRUE(scan(tree + "chosen { vemar,stdout-path = \"/pl011@9000000\"; }; };"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	ASSERT_EQ(earlycon_setups.size(), 1u);
	EXPECT_EQ(earlycon_setups[0].options, "(null)");

	SetUp();
	ASSERT_TRUE(scan(tree + "chosen { stdout-path = \"/nowhere:9600\"; }; };"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	EXPECT_TRUE(earlycon_setups.empty());
	EXPECT_EQ(host_log, "\0014OF: fdt: earlycon: stdout-path /nowhere not found\n");

	SetUp();
	ASSERT_TRUE(scan("/ { chosen { }; };"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -2);
	SetUp();
	ASSERT_TRUE(scan("/ { u { compatible = \"vendor,uart\"; }; chosen { stdout-path = \"/u\"; }; };"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -19);
}

TEST_F(Fdt, MachineName)
{
	EXPECT_EQ(of_flat_dt_get_machine_name(), nullptr);
	ASSERT_TRUE(scan("/ { model = \"Board X\"; compatible = \"vendor,board\"; chosen { }; };"));
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "Board X");
	ASSERT_TRUE(scan("/ { compatible = \"vendor,board\", \"vendor,family\"; chosen { }; };"));
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "vendor,board");
	EXPECT_EQ(of_flat_dt_is_compatible(0, "VENDOR,Family"), 2u);
	EXPECT_EQ(of_flat_dt_is_compatible(0, "vendor,fam"), 0u);
}

const char *const live_tree = R"(
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	aliases {
		serial0 = "/soc/serial@1c28000";
		serial1 = &uart1;
		ethernet = "/soc/eth";
		bad3 = "/nowhere";
	};
	chosen { stdout-path = "serial0:115200n8"; };
	soc {
		compatible = "simple-bus";
		first { };
		serial@1c28000 { compatible = "B", "A"; device_type = "serial"; phandle = <5>; vemar,phandle = <7>; };
		uart1: serial@1c29000 { status = "okay"; };
		eth { name = "eth"; status = "fail"; };
		last { phandle = <6>; vemar,phandle = <8>; ibm,phandle = <9>; };
	};
};
)";

TEST_F(Fdt, UnflattensIntoTheLiveTree)
{
	ASSERT_TRUE(scan(live_tree));
	unflatten_device_tree();
	ASSERT_NE(of_root, nullptr);
	EXPECT_STREQ(of_root->full_name, "");
	EXPECT_EQ(of_root->parent, nullptr);

	struct device_node *soc = of_find_node_by_path("/soc");
	ASSERT_NE(soc, nullptr);
	/* Children in blob order. */
	std::vector<std::string> names;
	for (struct device_node *c = soc->child; c; c = c->sibling)
		names.push_back(c->full_name);
	EXPECT_EQ(names, (std::vector<std::string>{ "first", "serial@1c28000", "serial@1c29000", "eth", "last" }));

	struct device_node *serial = of_find_node_by_path("/soc/serial@1c28000");
	ASSERT_NE(serial, nullptr);
	EXPECT_EQ(serial->parent, soc);
	/* A name made from the unit name, after the blob's own properties. */
	EXPECT_STREQ(serial->name, "serial");
	int len = 0;
	EXPECT_STREQ((const char *)of_get_property(serial, "name", &len), "serial");
	EXPECT_EQ(len, 7);
	EXPECT_EQ(serial->phandle, 5u);
	EXPECT_EQ(of_find_node_by_path("/soc/last")->phandle, 9u);
	EXPECT_STREQ(of_find_node_by_path("/soc/eth")->name, "eth");
	EXPECT_STREQ(of_find_node_by_path("/soc/first")->name, "first");
	EXPECT_EQ(of_find_node_by_phandle(5), serial);
	EXPECT_EQ(of_find_node_by_phandle(0), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(1234), nullptr);

	/* Lookups by path need the unit address. */
	EXPECT_EQ(of_find_node_by_path("/soc/serial"), nullptr);
	EXPECT_EQ(of_find_node_by_path("/"), of_root);
	EXPECT_EQ(of_find_node_by_path("/soc/nothing"), nullptr);
	const char *opts = nullptr;
	EXPECT_EQ(of_find_node_opts_by_path("serial0:opts", &opts), serial);
	EXPECT_STREQ(opts, "opts");

	EXPECT_EQ(of_chosen, of_find_node_by_path("/chosen"));
	EXPECT_EQ(of_stdout, serial);
	EXPECT_STREQ(of_stdout_options, "115200n8");
	EXPECT_EQ(of_alias_get_id(serial, "serial"), 0);
	EXPECT_EQ(of_alias_get_id(of_find_node_by_path("/soc/serial@1c29000"), "serial"), 1);
	EXPECT_EQ(of_alias_get_highest_id("serial"), 1);
	EXPECT_EQ(of_alias_get_highest_id("ethernet"), -19);
	EXPECT_EQ(of_alias_get_highest_id("bad"), -19);

	/* Compatibility scores and availability. */
	EXPECT_EQ(of_device_is_compatible(serial, "a"), 0x3fffffff - 4);
	EXPECT_EQ(of_device_is_compatible(serial, "B"), 0x3fffffff);
	EXPECT_EQ(__of_device_is_compatible(serial, "B", "serial", nullptr), 0x3fffffff + 2);
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "simple-bus"), soc);
	EXPECT_TRUE(of_device_is_available(serial));
	EXPECT_TRUE(of_device_is_available(of_find_node_by_path("/soc/serial@1c29000")));
	EXPECT_FALSE(of_device_is_available(of_find_node_by_path("/soc/eth")));
	EXPECT_TRUE(of_node_name_eq(serial, "serial"));
	EXPECT_EQ(of_n_addr_cells(serial), 1);
	EXPECT_EQ(to_of_node(&serial->fwnode), serial);
	EXPECT_STREQ(fwnode_get_name(&serial->fwnode), "serial@1c28000");
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Fdt, AliasLoopsAndUnterminatedValues)
{
	/* Found by the fuzzer: aliases naming each other, and values without a
	 * terminator, resolve to nothing. */
	ASSERT_TRUE(scan("/ { aliases { a = \"b\"; b = \"a\"; c = [2f 78]; d = \"d/x\"; }; x { }; "
			 "chosen { stdout-path = \"a\"; }; };"));
	unflatten_device_tree();
	EXPECT_EQ(of_find_node_by_path("a"), nullptr);
	EXPECT_EQ(of_find_node_by_path("c"), nullptr);
	EXPECT_EQ(of_find_node_by_path("d/x"), nullptr);
	EXPECT_EQ(of_stdout, nullptr);
	EXPECT_TRUE(list_empty(&aliases_lookup));
}

TEST_F(Fdt, PropertyReaders)
{
	ASSERT_TRUE(scan("/ { chosen { }; n { three = <1 2 3>; s = \"a\", \"bc\"; e; big = /bits/ 64 <0x123456789>; }; };"));
	unflatten_device_tree();
	struct device_node *n = of_find_node_by_path("/n");
	ASSERT_NE(n, nullptr);
	u32 out[4] = {};
	EXPECT_EQ(of_property_read_variable_u32_array(n, "three", out, 1, 2), -75);
	EXPECT_EQ(of_property_read_variable_u32_array(n, "three", out, 1, 4), 3);
	EXPECT_EQ(out[2], 3u);
	EXPECT_EQ(of_property_read_variable_u32_array(n, "none", out, 1, 4), -22);
	EXPECT_EQ(of_property_read_variable_u32_array(n, "e", out, 1, 4), -61);
	u64 v;
	EXPECT_EQ(of_property_read_u64(n, "big", &v), 0);
	EXPECT_EQ(v, 0x123456789u);
	u32 x;
	EXPECT_EQ(of_property_read_u32_index(n, "three", 2, &x), 0);
	EXPECT_EQ(x, 3u);
	EXPECT_EQ(of_property_read_u32_index(n, "three", 3, &x), -75);
	EXPECT_EQ(of_property_match_string(n, "s", "bc"), 1);
	EXPECT_EQ(of_property_match_string(n, "s", "b"), -61);
	const char *str;
	EXPECT_EQ(of_property_read_string(n, "s", &str), 0);
	EXPECT_STREQ(str, "a");
	EXPECT_EQ(of_property_count_elems_of_size(n, "three", 4), 3);
}

TEST_F(Fdt, DeepTreesAndBadHeaders)
{
	std::string deep = "/ { ";
	for (int i = 0; i < 70; i++)
		deep += "n" + std::to_string(i) + " { ";
	for (int i = 0; i < 70; i++)
		deep += "}; ";
	deep += "chosen { }; };";
	ASSERT_TRUE(scan(deep));
	int warns = host_warn_count;
	unflatten_device_tree();
	ASSERT_NE(of_root, nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);
	int depth = 0;
	for (struct device_node *np = of_root; np->child; np = np->child)
		depth++;
	/* Nodes deeper than 62 are left out. */
	EXPECT_EQ(depth, 62);

	std::vector<char> bad(blob);
	put_be32(bad, 0, 0x12345678);
	struct device_node *first = (struct device_node *)1;
	EXPECT_EQ(__unflatten_device_tree(bad.data(), nullptr, &first, early_init_dt_alloc_memory_arch, false), nullptr);
	EXPECT_EQ(first, nullptr);
	EXPECT_NE(host_log.find("\0013OF: fdt: Invalid device tree blob header\n"), std::string::npos);
}

TEST_F(Fdt, DetachedTreesAtRunTime)
{
	auto b = dtb("/ { a { b { }; }; };");
	struct device_node *first = nullptr;
	void *mem = of_fdt_unflatten_tree((const unsigned long *)b.data(), nullptr, &first);
	ASSERT_NE(mem, nullptr);
	ASSERT_NE(first, nullptr);
	EXPECT_TRUE(of_node_check_flag(first, OF_DETACHED));
	ASSERT_NE(first->child, nullptr);
	EXPECT_STREQ(first->child->full_name, "a");
	kfree(mem);
	(void)be32;
}

} // namespace
