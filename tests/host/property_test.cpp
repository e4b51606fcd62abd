// Device properties on a tree dtc builds from source: the integer and string
// readers with their error table, string matching, the secondary node's
// fallback (a test node layer of its own), children of both nodes, parents,
// references with argument cells, graph endpoints by port and id, connection
// matching, PHY mode, MAC address and DMA attributes.
// stand-ins: host_dump_stack host_slab host_mutex host_wait_sbitmap host_workqueue
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include "host_support.h"
#include <vemar/property.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/of_fdt.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "dtc_blob.h"

namespace {

const char tree[] = R"(
/ {
	props {
		u8s = /bits/ 8 <1 2 0xff>;
		u16s = /bits/ 16 <0x1234 0xfedc>;
		u32s = <1 2 3>;
		u64s = /bits/ 64 <0x100000002 3>;
		flag;
		odd = [01 02 03];
		strs = "a", "bb", "ccc";
		str = "one";
		noterm = [61 62];
		phy-mode = "RGMII-ID";
		mac-address = [00 00 00 00 00 00];
		local-mac-address = [02 11 22 33 44 55];
		clocks = <&c1 5>, <&c0>;
		refs = <&c0 &c1>;
		child-a { };
		child-b { status = "disabled"; };
		child-c { };
	};
	other {
		phy-connection-type = "bogus";
		mac-address = [01 11 22 33 44 55];
		address = [02 00 00 00 00 01];
	};
	c0: c0 { #clock-cells = <0>; };
	c1: c1 { #clock-cells = <1>; };
	cam {
		ports {
			port@1 {
				reg = <1>;
				ep0: endpoint@0 { reg = <0>; remote-endpoint = <&r0>; };
				ep3: endpoint@3 { reg = <3>; remote-endpoint = <&r3>; };
				ep5: endpoint@5 { reg = <5>; remote-endpoint = <&r5>; };
			};
			port@2 {
				reg = <2>;
				endpoint { remote-endpoint = <&r9>; };
			};
		};
	};
	sink {
		port {
			r0: endpoint@0 { reg = <0>; remote-endpoint = <&ep0>; };
			r3: endpoint@1 { reg = <1>; remote-endpoint = <&ep3>; };
			r9: endpoint@2 { reg = <2>; };
		};
	};
	off-sink {
		status = "disabled";
		port { r5: endpoint { remote-endpoint = <&ep5>; }; };
	};
	dma {
		dma-coherent;
	};
};
)";

/* A node layer of the test's own, standing for a software node: named
 * u32 arrays, and children that know their parent. */
struct test_node;
struct test_data {
	std::map<std::string, std::vector<u32>> props;
	test_node *parent = nullptr;
	std::vector<test_node *> children;
};
struct test_node {
	struct fwnode_handle fwnode;
	test_data *d;
};

test_data *tn(const struct fwnode_handle *f)
{
	return container_of((struct fwnode_handle *)f, test_node, fwnode)->d;
}

bool t_present(const struct fwnode_handle *f, const char *name)
{
	return tn(f)->props.count(name) != 0;
}

int t_read_int_array(const struct fwnode_handle *f, const char *name, unsigned int size, void *val, size_t n)
{
	auto it = tn(f)->props.find(name);
	if (it == tn(f)->props.end())
		return -EINVAL;
	if (size != 4)
		return -ENXIO;
	if (!val)
		return (int)it->second.size();
	if (n > it->second.size())
		return -EOVERFLOW;
	memcpy(val, it->second.data(), n * 4);
	return 0;
}

struct fwnode_handle *t_parent(const struct fwnode_handle *f)
{
	return tn(f)->parent ? &tn(f)->parent->fwnode : nullptr;
}

struct fwnode_handle *t_next_child(const struct fwnode_handle *f, struct fwnode_handle *child)
{
	auto &c = tn(f)->children;
	size_t i = 0;
	if (child) {
		while (i < c.size() && &c[i]->fwnode != child)
			i++;
		i++;
	}
	return i < c.size() ? &c[i]->fwnode : nullptr;
}

const struct fwnode_operations test_ops = {
	.property_present = t_present,
	.property_read_int_array = t_read_int_array,
	.get_parent = t_parent,
	.get_next_child_node = t_next_child,
};
const struct fwnode_operations empty_ops = {};

class Property : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static std::vector<char> blob = dtb(tree);
		ASSERT_FALSE(blob.empty());
		__unflatten_device_tree(blob.data(), nullptr, &of_root, tree_alloc, false);
		ASSERT_NE(of_root, nullptr);
	}
	static struct fwnode_handle *node(const char *path)
	{
		struct device_node *np = of_find_node_by_path(path);
		EXPECT_NE(np, nullptr) << path;
		return np ? &np->fwnode : nullptr;
	}
	static std::string name(const struct fwnode_handle *f)
	{
		const char *n = fwnode_get_name(f);
		return n ? n : "(none)";
	}
};

TEST_F(Property, IntegerReadsAndTheirErrors)
{
	struct fwnode_handle *p = node("/props");
	u8 b[3];
	ASSERT_EQ(fwnode_property_read_u8_array(p, "u8s", b, 3), 0);
	EXPECT_EQ(b[0], 1);
	EXPECT_EQ(b[2], 0xff);
	u16 h[2];
	ASSERT_EQ(fwnode_property_read_u16_array(p, "u16s", h, 2), 0);
	EXPECT_EQ(h[0], 0x1234);
	EXPECT_EQ(h[1], 0xfedc);
	u32 w[3];
	ASSERT_EQ(fwnode_property_read_u32_array(p, "u32s", w, 3), 0);
	EXPECT_EQ(w[0], 1u);
	EXPECT_EQ(w[2], 3u);
	u64 q[2];
	ASSERT_EQ(fwnode_property_read_u64_array(p, "u64s", q, 2), 0);
	EXPECT_EQ(q[0], 0x100000002ull);
	EXPECT_EQ(q[1], 3ull);

	struct empty_node {
		struct fwnode_handle fwnode;
	} bare = {};
	fwnode_init(&bare.fwnode, &empty_ops);
	u32 v[8];
	struct {
		const struct fwnode_handle *node;
		const char *prop;
		unsigned int size;
		void *buf;
		size_t n;
		int expect;
	} cases[] = {
		{p, "u32s", 4, nullptr, 0, 3},	     /* no buffer: the count */
		{p, "u8s", 1, nullptr, 0, 3},
		{p, "u64s", 8, nullptr, 0, 2},
		{p, "u32s", 4, v, 2, 0},	     /* fewer than present */
		{p, "u32s", 4, v, 4, -EOVERFLOW},    /* more than present */
		{p, "missing", 4, v, 1, -EINVAL},
		{p, "missing", 4, nullptr, 0, -EINVAL},
		{p, "flag", 4, v, 1, -ENODATA},	     /* present without a value */
		{p, "odd", 4, nullptr, 0, -EINVAL},  /* not whole elements */
		{p, "u32s", 3, v, 1, -ENXIO},	     /* no such element size */
		{nullptr, "u32s", 4, v, 1, -EINVAL},
		{(struct fwnode_handle *)ERR_PTR(-ENODEV), "u32s", 4, v, 1, -EINVAL},
		{&bare.fwnode, "u32s", 4, v, 1, -ENXIO}, /* layer without the operation */
	};
	for (auto &c : cases)
		EXPECT_EQ(fwnode_property_read_int_array(c.node, c.prop, c.size, c.buf, c.n), c.expect)
			<< c.prop << " size " << c.size << " n " << c.n;

	EXPECT_TRUE(fwnode_property_present(p, "flag"));
	EXPECT_FALSE(fwnode_property_present(p, "missing"));
	EXPECT_FALSE(fwnode_property_present(nullptr, "flag"));
	EXPECT_FALSE(fwnode_property_present(&bare.fwnode, "flag"));
}

TEST_F(Property, StringReadsAndMatching)
{
	struct fwnode_handle *p = node("/props");
	const char *s[3] = {};
	EXPECT_EQ(fwnode_property_read_string_array(p, "strs", nullptr, 0), 3);
	EXPECT_EQ(fwnode_property_read_string_array(p, "strs", s, 2), 2);
	EXPECT_STREQ(s[0], "a");
	EXPECT_STREQ(s[1], "bb");
	EXPECT_EQ(s[2], nullptr);
	EXPECT_EQ(fwnode_property_read_string_array(p, "strs", s, 3), 3);
	EXPECT_STREQ(s[2], "ccc");
	const char *one = nullptr;
	EXPECT_EQ(fwnode_property_read_string(p, "str", &one), 0);
	EXPECT_STREQ(one, "one");
	EXPECT_EQ(fwnode_property_read_string(p, "strs", &one), 0);
	EXPECT_STREQ(one, "a");

	struct {
		const char *prop;
		const char *want;
		int read;  /* fwnode_property_read_string */
		int match; /* fwnode_property_match_string */
	} cases[] = {
		{"strs", "ccc", 0, 2},
		{"strs", "bb", 0, 1},
		{"strs", "zz", 0, -ENODATA},
		{"flag", "a", -ENODATA, -ENODATA}, /* no strings at all */
		{"noterm", "ab", -EILSEQ, -EILSEQ},
		{"missing", "a", -EINVAL, -EINVAL},
	};
	for (auto &c : cases) {
		const char *out;
		EXPECT_EQ(fwnode_property_read_string(p, c.prop, &out), c.read) << c.prop;
		EXPECT_EQ(fwnode_property_match_string(p, c.prop, c.want), c.match) << c.prop << " " << c.want;
	}
}

TEST_F(Property, SecondaryNodeFillsThePrimarysGaps)
{
	struct device dev = {};
	device_initialize(&dev);
	struct fwnode_handle *p = node("/props");
	device_set_node(&dev, p);
	EXPECT_EQ(dev.of_node, to_of_node(p));
	EXPECT_EQ(dev_fwnode(&dev), p);

	test_data swd, swchildd;
	test_node sw = {{}, &swd}, swchild = {{}, &swchildd};
	fwnode_init(&sw.fwnode, &test_ops);
	fwnode_init(&swchild.fwnode, &test_ops);
	swd.props["extra"] = {7, 8};
	swd.props["u32s"] = {9, 9, 9, 9, 9};
	swd.children = {&swchild};
	swchildd.parent = &sw;
	set_secondary_fwnode(&dev, &sw.fwnode);
	EXPECT_EQ(p->secondary, &sw.fwnode);
	EXPECT_EQ(sw.fwnode.secondary, ERR_PTR(-ENODEV));

	u32 v[5] = {};
	EXPECT_EQ(device_property_read_u32_array(&dev, "extra", v, 2), 0);
	EXPECT_EQ(v[0], 7u);
	EXPECT_EQ(v[1], 8u);
	EXPECT_TRUE(device_property_present(&dev, "extra"));
	/* The primary's own answer stands, errors included; only a missing
	 * property falls through. */
	EXPECT_EQ(device_property_read_u32_array(&dev, "u32s", v, 1), 0);
	EXPECT_EQ(v[0], 1u);
	EXPECT_EQ(device_property_read_u32_array(&dev, "u32s", v, 5), -EOVERFLOW);
	EXPECT_EQ(device_property_read_u32_array(&dev, "nowhere", v, 1), -EINVAL);

	/* Children: the primary's three, then the secondary's one. */
	std::vector<std::string> seen;
	struct fwnode_handle *child;
	device_for_each_child_node(&dev, child)
		seen.push_back(child == &swchild.fwnode ? "sw" : name(child));
	EXPECT_EQ(seen, (std::vector<std::string>{"child-a", "child-b", "child-c", "sw"}));
	EXPECT_EQ(device_get_child_node_count(&dev), 4u);
	EXPECT_EQ(name(device_get_named_child_node(&dev, "child-c")), "child-c");
	EXPECT_EQ(device_get_named_child_node(&dev, "sw"), nullptr);

	seen.clear();
	fwnode_for_each_available_child_node(p, child)
		seen.push_back(name(child));
	EXPECT_EQ(seen, (std::vector<std::string>{"child-a", "child-c"}));

	/* Replacing the primary keeps the secondary; dropping it leaves the
	 * secondary as the device's node. */
	struct fwnode_handle *o = node("/other");
	set_primary_fwnode(&dev, o);
	EXPECT_EQ(dev.fwnode, o);
	EXPECT_EQ(o->secondary, &sw.fwnode);
	set_primary_fwnode(&dev, nullptr);
	EXPECT_EQ(dev.fwnode, &sw.fwnode);
	EXPECT_EQ(o->secondary, nullptr);
	p->secondary = nullptr;
}

TEST_F(Property, ParentsAndTheirDevices)
{
	struct fwnode_handle *p = node("/props"), *a = node("/props/child-a");
	EXPECT_EQ(fwnode_get_nth_parent(a, 0), a);
	EXPECT_EQ(fwnode_get_nth_parent(a, 1), p);
	EXPECT_EQ(fwnode_get_nth_parent(a, 2), &of_root->fwnode);
	EXPECT_EQ(fwnode_get_nth_parent(a, 3), nullptr);
	EXPECT_EQ(fwnode_count_parents(a), 2u);
	EXPECT_TRUE(fwnode_is_ancestor_of(p, a));
	EXPECT_TRUE(fwnode_is_ancestor_of(a, a));
	EXPECT_FALSE(fwnode_is_ancestor_of(a, p));
	EXPECT_FALSE(fwnode_is_ancestor_of(node("/c0"), a));

	struct device dev = {};
	device_initialize(&dev);
	p->dev = &dev;
	EXPECT_EQ(fwnode_get_next_parent_dev(a), &dev);
	put_device(&dev);
	EXPECT_EQ(fwnode_get_next_parent_dev(p), nullptr); /* the node's own device does not count */
	p->dev = nullptr;
	EXPECT_TRUE(fwnode_device_is_available(p));
	EXPECT_FALSE(fwnode_device_is_available(node("/props/child-b")));
	EXPECT_FALSE(fwnode_device_is_available(nullptr));
}

TEST_F(Property, ReferencesWithArguments)
{
	struct fwnode_handle *p = node("/props");
	struct fwnode_reference_args args;
	ASSERT_EQ(fwnode_property_get_reference_args(p, "clocks", "#clock-cells", 0, 0, &args), 0);
	EXPECT_EQ(args.fwnode, node("/c1"));
	EXPECT_EQ(args.nargs, 1u);
	EXPECT_EQ(args.args[0], 5u);
	ASSERT_EQ(fwnode_property_get_reference_args(p, "clocks", "#clock-cells", 0, 1, &args), 0);
	EXPECT_EQ(args.fwnode, node("/c0"));
	EXPECT_EQ(args.nargs, 0u);
	EXPECT_EQ(fwnode_property_get_reference_args(p, "clocks", "#clock-cells", 0, 2, &args), -ENOENT);
	EXPECT_EQ(fwnode_property_get_reference_args(p, "missing", nullptr, 0, 0, &args), -ENOENT);
	EXPECT_EQ(fwnode_property_get_reference_args(nullptr, "clocks", nullptr, 0, 0, &args), -ENOENT);
	EXPECT_EQ(fwnode_find_reference(p, "refs", 1), node("/c1"));
	EXPECT_EQ(PTR_ERR(fwnode_find_reference(p, "refs", 2)), -ENOENT);
}

TEST_F(Property, GraphEndpoints)
{
	struct fwnode_handle *cam = node("/cam");
	std::vector<std::string> eps;
	struct fwnode_handle *ep;
	fwnode_graph_for_each_endpoint(cam, ep) {
		struct fwnode_endpoint e;
		ASSERT_EQ(fwnode_graph_parse_endpoint(ep, &e), 0);
		EXPECT_EQ(e.local_fwnode, ep);
		eps.push_back(std::to_string(e.port) + ":" + std::to_string(e.id));
	}
	EXPECT_EQ(eps, (std::vector<std::string>{"1:0", "1:3", "1:5", "2:0"}));

	struct fwnode_handle *ep3 = node("/cam/ports/port@1/endpoint@3");
	EXPECT_EQ(fwnode_graph_get_port_parent(ep3), cam);
	EXPECT_EQ(fwnode_graph_get_remote_endpoint(ep3), node("/sink/port/endpoint@1"));
	EXPECT_EQ(fwnode_graph_get_remote_port(ep3), node("/sink/port"));
	EXPECT_EQ(fwnode_graph_get_remote_port_parent(ep3), node("/sink"));
	EXPECT_EQ(fwnode_graph_get_remote_node(cam, 1, 0), node("/sink"));
	EXPECT_EQ(fwnode_graph_get_remote_node(cam, 1, 5), nullptr); /* remote disabled */
	EXPECT_EQ(fwnode_graph_get_remote_node(cam, 3, 0), nullptr);

	struct {
		u32 port, id;
		unsigned long flags;
		const char *expect;
	} cases[] = {
		{1, 2, FWNODE_GRAPH_ENDPOINT_NEXT, "endpoint@3"},
		{1, 3, 0, "endpoint@3"},
		{1, 2, 0, "(none)"},
		{1, 4, FWNODE_GRAPH_ENDPOINT_NEXT, "(none)"}, /* 5's remote is disabled */
		{1, 4, FWNODE_GRAPH_ENDPOINT_NEXT | FWNODE_GRAPH_DEVICE_DISABLED, "endpoint@5"},
		{1, 5, FWNODE_GRAPH_DEVICE_DISABLED, "endpoint@5"},
		{2, 0, 0, "endpoint"},
		{3, 0, FWNODE_GRAPH_ENDPOINT_NEXT, "(none)"},
	};
	for (auto &c : cases)
		EXPECT_EQ(name(fwnode_graph_get_endpoint_by_id(cam, c.port, c.id, c.flags)), c.expect)
			<< c.port << ":" << c.id << " flags " << c.flags;
}

void *match_named(const struct fwnode_handle *f, const char *id, void *data)
{
	auto *log = (std::vector<std::string> *)data;
	std::string n = fwnode_get_name(f);
	log->push_back(n + (id ? std::string("/") + id : ""));
	return n == "c1" || n == "off-sink" ? (void *)f : nullptr;
}

TEST_F(Property, ConnectionMatching)
{
	std::vector<std::string> log;
	/* Graph remotes first (the disabled one skipped), then references. */
	EXPECT_EQ(fwnode_connection_find_match(node("/props"), "refs", &log, match_named), node("/c1"));
	EXPECT_EQ(log, (std::vector<std::string>{"c0", "c1"}));
	log.clear();
	EXPECT_EQ(fwnode_connection_find_match(node("/cam"), "refs", &log, match_named), nullptr);
	EXPECT_EQ(log, (std::vector<std::string>{"sink/refs", "sink/refs", "sink/refs"}));
	EXPECT_EQ(fwnode_connection_find_match(nullptr, "refs", &log, match_named), nullptr);
}

TEST_F(Property, PhyModeMacAddressAndDma)
{
	struct device dev = {};
	device_initialize(&dev);
	device_set_node(&dev, node("/props"));
	EXPECT_EQ(device_get_phy_mode(&dev), 10); /* "RGMII-ID" */
	char mac[6];
	/* The all-zero "mac-address" is refused for "local-mac-address". */
	ASSERT_EQ(device_get_mac_address(&dev, mac, 6), mac);
	EXPECT_EQ(memcmp(mac, "\x02\x11\x22\x33\x44\x55", 6), 0);
	EXPECT_EQ(device_get_mac_address(&dev, mac, 5), nullptr);
	EXPECT_EQ(device_get_dma_attr(&dev), DEV_DMA_NON_COHERENT);
	EXPECT_TRUE(device_dma_supported(&dev));

	device_set_node(&dev, node("/other"));
	EXPECT_EQ(device_get_phy_mode(&dev), -ENODEV);
	/* A multicast "mac-address" is refused too; "address" is last. */
	ASSERT_EQ(device_get_mac_address(&dev, mac, 6), mac);
	EXPECT_EQ(memcmp(mac, "\x02\x00\x00\x00\x00\x01", 6), 0);

	device_set_node(&dev, node("/c0"));
	EXPECT_EQ(device_get_phy_mode(&dev), -EINVAL);
	EXPECT_EQ(device_get_mac_address(&dev, mac, 6), nullptr);

	device_set_node(&dev, node("/dma"));
	EXPECT_EQ(device_get_dma_attr(&dev), DEV_DMA_COHERENT);

	device_set_node(&dev, nullptr);
	EXPECT_EQ(device_get_dma_attr(&dev), DEV_DMA_NOT_SUPPORTED);
	EXPECT_FALSE(device_dma_supported(&dev));
	EXPECT_EQ(fwnode_irq_get(nullptr, 0), -EINVAL);
}

} // namespace
