// The clock tree: registration and its refusals, orphans adopted when their
// parent arrives, prepare and enable counts up the tree with their
// warnings, rate changes through parents and rate gates, parent changes,
// unregistration; the clkdev table's matching; device-tree providers from
// "fixed-clock" nodes set up early, the consumer look-up by "clock-names",
// providers not there yet and "assigned-clock-rates".
// stand-ins: host_dump_stack host_slab host_mutex host_wait_sbitmap host_workqueue
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>
#include "host_support.h"
#include <vemar/clk.h>
#include <vemar/clk-provider.h>
#include <vemar/clkdev.h>
#include <vemar/device.h>
#include <vemar/of.h>
#include <vemar/of_fdt.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/console.h>
#include <mutex>
#include "../../drivers/clk/clk.h"
#include "dtc_blob.h"

namespace {

/* The kernel log, as a console sees it. */
std::mutex log_lock;
std::string log_text;

void capture_write(struct console *, const char *s, unsigned int n)
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.append(s, n);
}

struct console capture = {
	.name = "cap",
	.write = capture_write,
	.index = 0,
};

/* A test clock: a rate of its own (or a divider of its parent's), hooks
 * that can fail, and a record of the calls. */
struct test_clk {
	struct clk_hw hw;
	unsigned long rate;
	unsigned int div;
	u8 parent;
	int prepare_ret;
	std::vector<std::string> *calls;
	struct clk *inner; /* prepared from inside prepare */
};

test_clk *to_test(struct clk_hw *hw)
{
	return container_of(hw, test_clk, hw);
}

std::vector<std::string> calls;

int t_prepare(struct clk_hw *hw)
{
	calls.push_back(std::string("prepare ") + clk_hw_get_name(hw));
	if (to_test(hw)->inner)
		EXPECT_EQ(clk_prepare(to_test(hw)->inner), 0);
	return to_test(hw)->prepare_ret;
}
void t_unprepare(struct clk_hw *hw)
{
	calls.push_back(std::string("unprepare ") + clk_hw_get_name(hw));
}
int t_enable(struct clk_hw *hw)
{
	calls.push_back(std::string("enable ") + clk_hw_get_name(hw));
	return 0;
}
void t_disable(struct clk_hw *hw)
{
	calls.push_back(std::string("disable ") + clk_hw_get_name(hw));
}
unsigned long t_recalc_fixed(struct clk_hw *hw, unsigned long)
{
	return to_test(hw)->rate;
}
unsigned long t_recalc_div(struct clk_hw *hw, unsigned long parent_rate)
{
	return parent_rate / to_test(hw)->div;
}
long t_round_fixed(struct clk_hw *, unsigned long rate, unsigned long *)
{
	return (long)rate;
}
int t_set_rate_fixed(struct clk_hw *hw, unsigned long rate, unsigned long)
{
	to_test(hw)->rate = rate;
	return 0;
}
/* A fixed divider that asks its parent for divider × rate. */
long t_round_div(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate)
{
	*parent_rate = rate * to_test(hw)->div;
	return (long)rate;
}
int t_set_rate_noop(struct clk_hw *, unsigned long, unsigned long)
{
	return 0;
}
u8 t_get_parent(struct clk_hw *hw)
{
	return to_test(hw)->parent;
}
int t_set_parent(struct clk_hw *hw, u8 index)
{
	to_test(hw)->parent = index;
	return 0;
}

const struct clk_ops gate_ops = {
	.prepare = t_prepare,
	.unprepare = t_unprepare,
	.enable = t_enable,
	.disable = t_disable,
};
/* A gate whose hardware state the sweep reads. */
struct hw_gate {
	struct clk_hw hw;
	bool on;
	bool prepared;
};
int g_is_enabled(struct clk_hw *hw)
{
	return container_of(hw, hw_gate, hw)->on;
}
int g_is_prepared(struct clk_hw *hw)
{
	return container_of(hw, hw_gate, hw)->prepared;
}
void g_disable(struct clk_hw *hw)
{
	container_of(hw, hw_gate, hw)->on = false;
}
void g_unprepare(struct clk_hw *hw)
{
	container_of(hw, hw_gate, hw)->prepared = false;
}
const struct clk_ops hw_gate_ops = {
	.unprepare = g_unprepare,
	.is_prepared = g_is_prepared,
	.disable = g_disable,
	.is_enabled = g_is_enabled,
};

const struct clk_ops osc_ops = {
	.prepare = t_prepare,
	.unprepare = t_unprepare,
	.recalc_rate = t_recalc_fixed,
	.round_rate = t_round_fixed,
	.set_rate = t_set_rate_fixed,
};
const struct clk_ops div_ops = {
	.recalc_rate = t_recalc_div,
	.round_rate = t_round_div,
	.set_rate = t_set_rate_noop,
};
const struct clk_ops mux_ops = {
	.prepare = t_prepare,
	.unprepare = t_unprepare,
	.recalc_rate = t_recalc_div,
	.set_parent = t_set_parent,
	.get_parent = t_get_parent,
};
const struct clk_ops bad_rate_ops = {
	.set_rate = t_set_rate_fixed,
};

struct Registered {
	std::vector<test_clk *> clks;
	~Registered()
	{
		for (auto it = clks.rbegin(); it != clks.rend(); ++it) {
			if ((*it)->hw.core)
				clk_hw_unregister(&(*it)->hw);
			delete *it;
		}
	}
	test_clk *add(const char *name, const struct clk_ops *ops, std::vector<const char *> parents = {},
		      unsigned long flags = 0, unsigned long rate = 0, unsigned int div = 1, int *ret = nullptr)
	{
		auto *t = new test_clk{};
		t->rate = rate;
		t->div = div;
		struct clk_init_data init = {};
		init.name = name;
		init.ops = ops;
		init.flags = flags;
		init.num_parents = (u8)parents.size();
		init.parent_names = parents.empty() ? nullptr : parents.data();
		t->hw.init = &init;
		int r = clk_hw_register(nullptr, &t->hw);
		if (ret)
			*ret = r;
		else
			EXPECT_EQ(r, 0) << name;
		clks.push_back(t);
		return t;
	}
};

class Clk : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		register_console(&capture);
	}
	void SetUp() override
	{
		log_text.clear();
		host_warn_count = 0;
		calls.clear();
	}
};

TEST_F(Clk, RegistrationRefusals)
{
	Registered r;
	r.add("osc", &osc_ops, {}, 0, 24000000);
	int ret = 0;
	test_clk *dup = r.add("osc", &gate_ops, {}, 0, 0, 1, &ret);
	EXPECT_EQ(ret, -EEXIST);
	EXPECT_EQ(dup->hw.core, nullptr);
	EXPECT_EQ(dup->hw.clk, nullptr);
	EXPECT_EQ(clk_get_rate(__clk_lookup("osc")), 24000000u);

	test_clk *bad = r.add("bad", &bad_rate_ops, {}, 0, 0, 1, &ret);
	EXPECT_EQ(ret, -EINVAL);
	EXPECT_EQ(bad->hw.core, nullptr);
	EXPECT_EQ(__clk_lookup("bad"), nullptr);
	EXPECT_NE(log_text.find("__clk_core_init: bad must implement .round_rate or .determine_rate in addition to "
				".recalc_rate\n"),
		  std::string::npos)
		<< log_text;

	/* Two parents without get_parent. */
	const struct clk_ops no_get = { .recalc_rate = t_recalc_div };
	r.add("twoparents", &no_get, { "a", "b" }, 0, 0, 1, &ret);
	EXPECT_EQ(ret, -EINVAL);
	EXPECT_NE(log_text.find("twoparents must implement .get_parent as it has multi parents"), std::string::npos);
}

TEST_F(Clk, OrphansAdoptedByTheirParent)
{
	Registered r;
	test_clk *mux = r.add("mux", &mux_ops, { "p0", "p1", "p2" }, 0, 0, 4);
	mux->parent = 2;
	/* A critical orphan is prepared and enabled by itself. */
	test_clk *crit = r.add("crit", &gate_ops, { "p2" }, CLK_IS_CRITICAL);
	EXPECT_TRUE(__clk_core_is_orphan(&mux->hw));
	EXPECT_EQ(clk_hw_get_rate(&mux->hw), 0u);
	EXPECT_EQ(clk_hw_get_parent(&mux->hw), nullptr);
	EXPECT_EQ(__clk_core_prepare_count(&crit->hw), 1u);
	EXPECT_EQ(__clk_core_enable_count(&crit->hw), 1u);

	/* p1 is not the chosen parent. */
	r.add("p1", &osc_ops, {}, 0, 1000);
	EXPECT_TRUE(__clk_core_is_orphan(&mux->hw));
	test_clk *p2 = r.add("p2", &osc_ops, {}, 0, 8000);
	EXPECT_FALSE(__clk_core_is_orphan(&mux->hw));
	EXPECT_EQ(clk_hw_get_parent(&mux->hw), &p2->hw);
	EXPECT_EQ(clk_hw_get_rate(&mux->hw), 2000u);
	EXPECT_EQ(__clk_core_req_rate(&mux->hw), 2000u);
	EXPECT_EQ(clk_hw_get_parent_index(&mux->hw), 2);
	/* The critical child's counts now hold its new parent. */
	EXPECT_EQ(__clk_core_prepare_count(&crit->hw), 1u);
	EXPECT_EQ(__clk_core_enable_count(&crit->hw), 1u);
	EXPECT_EQ(__clk_core_prepare_count(&p2->hw), 1u);
	EXPECT_EQ(host_warn_count, 0);

	/* Switching parents moves the rate; a clock that is not a parent is
	 * refused. */
	struct clk *m = clk_hw_get_clk(&mux->hw, "test");
	struct clk *p1 = __clk_lookup("p1");
	ASSERT_EQ(clk_set_parent(m, p1), 0);
	EXPECT_EQ(mux->parent, 1);
	EXPECT_EQ(clk_get_rate(m), 250u);
	EXPECT_TRUE(clk_is_match(clk_get_parent(m), p1));
	EXPECT_EQ(clk_set_parent(m, __clk_lookup("crit")), -EINVAL);
	clk_put(m);
}

TEST_F(Clk, PrepareAndEnableCounts)
{
	Registered r;
	test_clk *root = r.add("root", &gate_ops);
	test_clk *mid = r.add("mid", &gate_ops, { "root" });
	test_clk *leaf = r.add("leaf", &gate_ops, { "mid" });
	struct clk *c = clk_hw_get_clk(&leaf->hw, "con");

	/* Enabling before preparing. */
	EXPECT_EQ(clk_enable(c), -ESHUTDOWN);
	EXPECT_NE(log_text.find("Enabling unprepared leaf\n"), std::string::npos) << log_text;
	EXPECT_EQ(__clk_core_enable_count(&leaf->hw), 0u);
	EXPECT_EQ(__clk_core_prepare_count(&root->hw), 0u);

	calls.clear();
	ASSERT_EQ(clk_prepare_enable(c), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{ "prepare root", "prepare mid", "prepare leaf", "enable root",
						     "enable mid", "enable leaf" }));
	ASSERT_EQ(clk_prepare_enable(c), 0);
	EXPECT_EQ(__clk_core_enable_count(&leaf->hw), 2u);
	/* A parent holds one count for its child, however many the child has. */
	EXPECT_EQ(__clk_core_enable_count(&mid->hw), 1u);
	clk_disable_unprepare(c);
	calls.clear();
	clk_disable_unprepare(c);
	EXPECT_EQ(calls, (std::vector<std::string>{ "disable leaf", "disable mid", "disable root", "unprepare leaf",
						     "unprepare mid", "unprepare root" }));
	log_text.clear();
	clk_disable(c);
	EXPECT_NE(log_text.find("leaf already disabled\n"), std::string::npos);
	clk_unprepare(c);
	EXPECT_NE(log_text.find("leaf already unprepared\n"), std::string::npos);
	EXPECT_EQ(__clk_core_enable_count(&mid->hw), 0u);

	/* A failing grandparent leaves every count at zero. */
	root->prepare_ret = -EIO;
	EXPECT_EQ(clk_prepare(c), -EIO);
	EXPECT_EQ(__clk_core_prepare_count(&leaf->hw), 0u);
	EXPECT_EQ(__clk_core_prepare_count(&mid->hw), 0u);
	EXPECT_EQ(__clk_core_prepare_count(&root->hw), 0u);
	root->prepare_ret = 0;

	/* A provider preparing another clock from its own prepare. */
	test_clk *other = r.add("other", &gate_ops);
	struct clk *o = clk_hw_get_clk(&other->hw, nullptr);
	leaf->inner = o;
	ASSERT_EQ(clk_prepare(c), 0);
	EXPECT_EQ(__clk_core_prepare_count(&other->hw), 1u);
	leaf->inner = nullptr;
	clk_unprepare(c);
	clk_unprepare(o);

	/* A null clock is an absent optional one. */
	EXPECT_EQ(clk_prepare_enable(nullptr), 0);
	clk_disable_unprepare(nullptr);
	EXPECT_EQ(clk_get_rate(nullptr), 0u);
	clk_put(o);
	clk_put(c);
}

TEST_F(Clk, RatesThroughParentsAndGates)
{
	Registered r;
	test_clk *osc = r.add("pll", &osc_ops, {}, 0, 1000000);
	test_clk *div = r.add("div", &div_ops, { "pll" }, CLK_SET_RATE_PARENT, 0, 4);
	struct clk *d = clk_hw_get_clk(&div->hw, nullptr);
	EXPECT_EQ(clk_get_rate(d), 250000u);
	EXPECT_EQ(clk_round_rate(d, 300000), 300000);
	ASSERT_EQ(clk_set_rate(d, 300000), 0);
	EXPECT_EQ(osc->rate, 1200000u);
	EXPECT_EQ(clk_get_rate(d), 300000u);
	EXPECT_EQ(clk_get_rate(__clk_lookup("pll")), 1200000u);

	/* A consumer's range limits what the clock takes. */
	EXPECT_EQ(clk_set_rate_range(d, 400000, 500000), 0);
	EXPECT_EQ(clk_get_rate(d), 400000u);
	EXPECT_EQ(clk_set_rate(d, 600000), -EINVAL);
	EXPECT_EQ(clk_set_rate_range(d, 5, 4), -EINVAL);
	EXPECT_NE(log_text.find("clk_set_rate_range: clk div dev (null) con (null): invalid range [5, 4]\n"),
		  std::string::npos)
		<< log_text;
	EXPECT_EQ(clk_set_rate_range(d, 0, ~0UL), 0);

	/* Prepared twice, a rate-gated clock holds two protections. */
	test_clk *gated = r.add("gated", &osc_ops, {}, CLK_SET_RATE_GATE, 5000);
	struct clk *g = clk_hw_get_clk(&gated->hw, nullptr);
	ASSERT_EQ(clk_prepare(g), 0);
	ASSERT_EQ(clk_prepare(g), 0);
	EXPECT_TRUE(clk_hw_rate_is_protected(&gated->hw));
	EXPECT_EQ(clk_set_rate(g, 6000), -EBUSY);
	EXPECT_EQ(clk_set_rate(g, 5000), 0);
	clk_unprepare(g);
	EXPECT_EQ(clk_set_rate(g, 6000), -EBUSY);
	clk_unprepare(g);
	EXPECT_EQ(clk_set_rate(g, 6000), 0);
	EXPECT_EQ(clk_get_rate(g), 6000u);

	/* An exclusive claim protects against others, not its holder. */
	struct clk *g2 = clk_hw_get_clk(&gated->hw, nullptr);
	EXPECT_EQ(clk_rate_exclusive_get(g), 0);
	EXPECT_EQ(clk_set_rate(g2, 7000), -EBUSY);
	EXPECT_EQ(clk_set_rate(g, 7000), 0);
	clk_rate_exclusive_put(g);
	clk_put(g2);
	clk_put(g);
	clk_put(d);
}

TEST_F(Clk, UnregisterLeavesOrphansAndDeadHandles)
{
	Registered r;
	test_clk *parent = r.add("gone", &osc_ops, {}, 0, 100);
	test_clk *child = r.add("child", &gate_ops, { "gone" });
	test_clk *grandchild = r.add("grandchild", &gate_ops, { "child" });
	struct clk *held = clk_hw_get_clk(&parent->hw, nullptr);
	EXPECT_FALSE(__clk_core_is_orphan(&grandchild->hw));
	clk_hw_unregister(&parent->hw);
	EXPECT_TRUE(__clk_core_is_orphan(&child->hw));
	EXPECT_TRUE(__clk_core_is_orphan(&grandchild->hw));
	EXPECT_EQ(clk_hw_get_parent(&child->hw), nullptr);
	EXPECT_EQ(__clk_lookup("gone"), nullptr);
	/* The consumer's handle outlives the provider and does nothing. */
	EXPECT_EQ(clk_prepare(held), -ENXIO);
	clk_put(held);
}

TEST_F(Clk, ClkdevMatching)
{
	Registered r;
	test_clk *any = r.add("uart-any", &gate_ops);
	test_clk *baud = r.add("uart-baud", &gate_ops);
	test_clk *longname = r.add("uart-long", &gate_ops);
	struct clkdev_entry *entries[] = {
		clkdev_hw_create(&any->hw, nullptr, "%s", "uart0"),
		clkdev_hw_create(&baud->hw, "baud", "%s", "uart0"),
		clkdev_hw_create(&longname->hw, nullptr, "%s", "a-device-name-of-25-chars"),
	};
	for (auto *e : entries)
		ASSERT_NE(e, nullptr);
	struct {
		const char *dev, *con;
		test_clk *want;
	} cases[] = {
		{ "uart0", "baud", baud },
		{ "uart0", "other", any },
		{ "uart0", nullptr, any },
		{ nullptr, "baud", nullptr },
		{ "uart1", nullptr, nullptr },
		/* Only the first 19 characters of the device name are kept. */
		{ "a-device-name-of-25-chars", nullptr, nullptr },
		{ "a-device-name-of-25", nullptr, longname },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.dev ? c.dev : "(null)") + "/" + (c.con ? c.con : "(null)"));
		struct clk *clk = clk_get_sys(c.dev, c.con);
		if (!c.want) {
			EXPECT_EQ(clk, ERR_PTR(-ENOENT));
			continue;
		}
		ASSERT_FALSE(IS_ERR(clk));
		EXPECT_EQ(__clk_get_hw(clk), &c.want->hw);
		clk_put(clk);
	}
	for (auto *e : entries)
		clkdev_drop(e);
	/* An error handle is refused before any entry is made. */
	EXPECT_EQ(clk_hw_register_clkdev((struct clk_hw *)ERR_PTR(-EIO), nullptr, "x"), -EIO);
}

TEST_F(Clk, UnusedClocksAreSwitchedOff)
{
	struct {
		const char *name;
		unsigned long flags;
		bool use;
		bool stays_on;
	} cases[] = {
		{ "unused", 0, false, false },
		{ "ignored", CLK_IGNORE_UNUSED, false, true },
		{ "in-use", 0, true, true },
	};
	hw_gate gates[3] = {};
	struct clk *held[3] = {};
	for (int i = 0; i < 3; i++) {
		gates[i].on = gates[i].prepared = true;
		struct clk_init_data init = {};
		init.name = cases[i].name;
		init.ops = &hw_gate_ops;
		init.flags = cases[i].flags;
		gates[i].hw.init = &init;
		ASSERT_EQ(clk_hw_register(nullptr, &gates[i].hw), 0);
		if (cases[i].use) {
			held[i] = clk_hw_get_clk(&gates[i].hw, nullptr);
			ASSERT_EQ(clk_prepare_enable(held[i]), 0);
		}
	}
	EXPECT_EQ(clk_disable_unused(), 0);
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(gates[i].on, cases[i].stays_on);
		EXPECT_EQ(gates[i].prepared, cases[i].stays_on);
		/* The sweep leaves the counts alone. */
		EXPECT_EQ(__clk_core_enable_count(&gates[i].hw), cases[i].use ? 1u : 0u);
	}
	for (int i = 0; i < 3; i++) {
		if (held[i]) {
			clk_disable_unprepare(held[i]);
			clk_put(held[i]);
		}
		clk_hw_unregister(&gates[i].hw);
	}
}

const char tree[] = R"(
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	apb: apb-pclk {
		compatible = "fixed-clock";
		#clock-cells = <0>;
		clock-frequency = <24000000>;
		clock-output-names = "clk24mhz";
	};
	xtal: xtal {
		compatible = "fixed-clock";
		#clock-cells = <0>;
		clock-frequency = <32768>;
		clock-accuracy = <50>;
	};
	nofreq {
		compatible = "fixed-clock";
		#clock-cells = <0>;
	};
	late: late-provider {
		#clock-cells = <1>;
	};
	pl011@9000000 {
		compatible = "arm,pl011", "arm,primecell";
		clocks = <&apb>, <&apb>;
		clock-names = "uartclk", "apb_pclk";
	};
	waiting {
		clocks = <&late 3>;
		clock-names = "core";
	};
	bus {
		clocks = <&xtal>;
		clock-ranges;
		inherits { };
	};
	onecell {
		clocks = <&late 2>;
	};
};
)";

TEST_F(Clk, DeviceTreeProvidersAndLookup)
{
	static std::vector<char> blob = dtb(tree);
	__unflatten_device_tree(blob.data(), nullptr, &of_root, tree_alloc, false);
	ASSERT_NE(of_root, nullptr);
	of_clk_init(nullptr);

	/* Early providers are populated: no device is made for them. */
	struct device_node *apb = of_find_node_by_path("/apb-pclk");
	EXPECT_TRUE(of_node_check_flag(apb, OF_POPULATED));
	EXPECT_EQ(__clk_lookup("nofreq"), nullptr);
	struct clk *xtal = __clk_lookup("xtal");
	ASSERT_NE(xtal, nullptr);
	EXPECT_EQ(clk_get_rate(xtal), 32768u);
	EXPECT_EQ(clk_get_accuracy(xtal), 50);

	struct device uart = {};
	uart.init_name = "9000000.pl011";
	uart.of_node = of_find_node_by_path("/pl011@9000000");
	struct clk *pclk = clk_get(&uart, "apb_pclk");
	ASSERT_FALSE(IS_ERR(pclk)) << PTR_ERR(pclk);
	EXPECT_STREQ(__clk_get_name(pclk), "clk24mhz");
	EXPECT_EQ(clk_get_rate(pclk), 24000000u);
	struct clk *first = clk_get(&uart, nullptr);
	ASSERT_FALSE(IS_ERR(first));
	EXPECT_TRUE(clk_is_match(first, pclk));
	EXPECT_EQ(clk_get(&uart, "nothing"), ERR_PTR(-ENOENT));
	ASSERT_EQ(clk_prepare_enable(pclk), 0);
	EXPECT_EQ(__clk_get_enable_count(pclk), 1u);
	clk_disable_unprepare(pclk);
	clk_put(first);
	clk_put(pclk);

	/* A clock inherited through "clock-ranges". */
	struct clk *inh = of_clk_get(of_find_node_by_path("/bus/inherits"), 0);
	ASSERT_FALSE(IS_ERR(inh));
	EXPECT_TRUE(clk_is_match(inh, xtal));
	clk_put(inh);

	/* The provider is named but not registered yet. */
	struct device waiting = {};
	waiting.init_name = "waiting";
	waiting.of_node = of_find_node_by_path("/waiting");
	EXPECT_EQ(clk_get(&waiting, "core"), ERR_PTR(-EPROBE_DEFER));

	Registered r;
	test_clk *c0 = r.add("late0", &osc_ops, {}, 0, 10);
	test_clk *c3 = r.add("late3", &osc_ops, {}, 0, 30);
	static struct {
		unsigned int num;
		struct clk_hw *hws[4];
	} cells = { 4, { &c0->hw, nullptr, nullptr, &c3->hw } };
	ASSERT_EQ(of_clk_add_hw_provider(of_find_node_by_path("/late-provider"), of_clk_hw_onecell_get, &cells), 0);
	struct clk *core = clk_get(&waiting, "core");
	ASSERT_FALSE(IS_ERR(core));
	EXPECT_EQ(clk_get_rate(core), 30u);
	clk_put(core);
	/* Index 2 is a null entry: a null handle. */
	EXPECT_EQ(of_clk_get(of_find_node_by_path("/onecell"), 0), nullptr);
	cells.num = 2;
	EXPECT_EQ(of_clk_get(of_find_node_by_path("/onecell"), 0), ERR_PTR(-EINVAL));
	EXPECT_NE(log_text.find("of_clk_hw_onecell_get: invalid index 2\n"), std::string::npos) << log_text;
	of_clk_del_provider(of_find_node_by_path("/late-provider"));
	EXPECT_EQ(clk_get(&waiting, "core"), ERR_PTR(-EPROBE_DEFER));
}

} // namespace
