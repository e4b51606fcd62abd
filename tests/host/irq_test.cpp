// The generic interrupt layer against a recording chip: the chip calls of
// every flow handler in order, the sharing and request rules with their
// errors and messages, disable/enable nesting, descriptor numbering, flat
// and hierarchical domains and firmware specifiers, spurious detection, and
// softirq and tasklet ordering.
// stand-ins: host_printk host_dump_stack host_slab host_percpu_alloc
// stand-ins: host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <cstdarg>
#include <string>
#include <vector>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/kernel_stat.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/radix-tree.h>
#include <vemar/sched.h>
#include <asm/irqflags.h>
#include "host_support.h"
#include "../../kernel/irq/internals.h"

/* The rate limiter reports suppressed messages through the deferred
 * printk, which would bring the whole kernel log; it goes to host_log. */
extern "C" {
volatile unsigned long jiffies;
/* Interrupt threads: a record of the thread that would have been created,
 * so the threaded paths can be followed without a scheduler. */
struct task_struct fake_thread;
int threads_created;
struct task_struct *irq_thread_create(struct irq_handler_record *, bool)
{
	threads_created++;
	return &fake_thread;
}
void irq_thread_stop(struct task_struct *)
{
	threads_created--;
}
}

namespace {

std::vector<std::string> calls;
using Seq = std::vector<std::string>;

void rec(const std::string &what) { calls.push_back(what); }
void c_mask(struct irq_data *) { rec("mask"); }
void c_unmask(struct irq_data *) { rec("unmask"); }
void c_ack(struct irq_data *) { rec("ack"); }
void c_eoi(struct irq_data *) { rec("eoi"); }
int c_retrigger(struct irq_data *) { return 0; }
int c_set_type(struct irq_data *, unsigned int type)
{
	rec("set_type " + std::to_string(type));
	/* Falling edge is what these lines refuse. */
	return type == TRIGGER_EDGE_FALLING ? -22 : 0;
}

struct irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = c_ack,
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
	.irq_retrigger = c_retrigger,
	.irq_set_type = c_set_type,
};
struct irq_chip rec_chip_eih = {
	.name = "rec-eih",
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
	.flags = CHIP_EOI_IF_HANDLED,
};

irqreturn_t result = IRQ_HANDLED;
int runs;
void (*during_handler)();
irqreturn_t h_record(int, void *dev)
{
	runs++;
	rec(dev ? "handler " + std::string((const char *)dev) : "handler");
	if (during_handler) {
		auto fn = during_handler;
		during_handler = nullptr;
		fn();
	}
	return result;
}

/* One descriptor with the recording chip and a flow handler. */
struct Line {
	unsigned int irq;
	Line(struct irq_chip *chip, irq_flow_handler_t flow)
	{
		int r = irq_alloc_descs(-1, 1, 1, 0);
		EXPECT_GT(r, 0);
		irq = (unsigned int)r;
		irq_set_chip_and_handler(irq, chip, flow);
		irq_clear_status_flags(irq, IRQ_NOREQUEST);
	}
	~Line() { irq_free_descs(irq, 1); }
	struct irq_desc *desc() const { return irq_to_desc(irq); }
	void fire() const
	{
		unsigned long f = local_irq_save();
		desc()->handle_irq(desc());
		local_irq_restore(f);
	}
};

class Irq : public ::testing::Test {
protected:
	void SetUp() override
	{
		calls.clear();
		host_log.clear();
		result = IRQ_HANDLED;
		runs = 0;
		during_handler = nullptr;
		static bool once;
		if (!once) {
			once = true;
			cpumask_set_cpu(0, &__cpu_possible_mask);
			set_cpu_online(0, true);
			radix_tree_init();
			early_irq_init();
			softirq_init();
		}
	}
};

char dev_a[] = "a", dev_b[] = "b";

TEST_F(Irq, LevelFlowMasksAcksAndUnmasksAroundTheChain)
{
	Line l(&rec_chip, handle_level_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, TRIGGER_LEVEL_HIGH, "lvl", dev_a), 0);
	EXPECT_EQ(calls, (Seq{ "set_type 4", "unmask" }));
	EXPECT_TRUE(l.desc()->status & IRQ_LEVEL);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "mask", "ack", "handler a", "unmask" }));
	EXPECT_EQ(kstat_irqs_cpu(l.irq, 0), 1u);
	EXPECT_EQ(l.desc()->total_count, 1u);

	/* Disabled lazily: it fires, is acked and stays masked and pending. */
	disable_irq_nosync(l.irq);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "mask", "ack" }));
	EXPECT_TRUE(l.desc()->core_state & IRQS_PENDING);
	calls.clear();
	enable_irq(l.irq);
	/* Level lines are never resent: the still-asserted line fires again. */
	EXPECT_EQ(calls, (Seq{ "unmask" }));
	EXPECT_FALSE(l.desc()->core_state & IRQS_PENDING);
	free_irq(l.irq, dev_a);
}

TEST_F(Irq, EdgeFlowRunsTheChainAgainForEdgesDuringTheRun)
{
	Line l(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, TRIGGER_EDGE_RISING, "edge", nullptr), 0);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "ack", "handler" }));

	/* Two edges on "another CPU" while the chain runs: each finds the line
	 * in progress, marks it pending and masks/acks; one more run follows,
	 * after the line is unmasked. */
	calls.clear();
	runs = 0;
	static unsigned int irq;
	irq = l.irq;
	during_handler = [] {
		struct irq_desc *d = irq_to_desc(irq);
		d->handle_irq(d);
		d->handle_irq(d);
	};
	l.fire();
	EXPECT_EQ(runs, 2);
	EXPECT_EQ(calls, (Seq{ "ack", "handler", "mask", "ack", "ack", "unmask", "handler" }));
	free_irq(l.irq, nullptr);
}

TEST_F(Irq, FasteoiFlowEndsEveryInterruptOnce)
{
	Line l(&rec_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, 0, "feoi", nullptr), 0);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "handler", "eoi" }));
	disable_irq_nosync(l.irq);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "mask", "eoi" }));
	enable_irq(l.irq);
	free_irq(l.irq, nullptr);

	/* A chip that ends only handled interrupts gets no eoi for a line
	 * without handler. */
	Line m(&rec_chip_eih, handle_fasteoi_irq);
	calls.clear();
	m.fire();
	EXPECT_EQ(calls, (Seq{}));
	EXPECT_TRUE(m.desc()->core_state & IRQS_PENDING);
}

TEST_F(Irq, PerCpuDevidFlowPassesThisCpusCookie)
{
	Line l(&rec_chip, handle_percpu_devid_irq);
	ASSERT_EQ(irq_set_percpu_devid(l.irq), 0);
	static int *cookie = alloc_percpu(int);
	EXPECT_EQ(__request_percpu_irq(l.irq, h_record, REQ_SHARED, "pcpu", cookie), -22);
	ASSERT_EQ(__request_percpu_irq(l.irq, [](int, void *c) -> irqreturn_t {
			  rec(c == raw_cpu_ptr(cookie) ? "handler cookie" : "handler wrong");
			  return IRQ_HANDLED;
		  }, REQ_TIMER, "pcpu", cookie),
		  0);
	/* Requesting enables it on no CPU. */
	EXPECT_FALSE(irq_percpu_is_enabled(l.irq));
	calls.clear();
	enable_percpu_irq(l.irq, 0);
	EXPECT_EQ(calls, (Seq{ "unmask" }));
	EXPECT_TRUE(irq_percpu_is_enabled(l.irq));
	/* A per-CPU line cannot be requested or freed as a global one. */
	EXPECT_EQ(request_irq(l.irq, h_record, 0, "x", nullptr), -22);
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "ack", "handler cookie", "eoi" }));
	EXPECT_EQ(kstat_irqs_cpu(l.irq, 0), 1u);
	EXPECT_EQ(l.desc()->total_count, 0u);
	EXPECT_EQ(kstat_irqs_usr(l.irq), 1u);

	/* Still enabled: the free refuses and keeps the handler. */
	host_log.clear();
	free_percpu_irq(l.irq, cookie);
	EXPECT_NE(host_log.find("still enabled on CPU0"), std::string::npos);
	EXPECT_NE(l.desc()->action, nullptr);
	disable_percpu_irq(l.irq);
	free_percpu_irq(l.irq, cookie);
	EXPECT_EQ(l.desc()->action, nullptr);

	/* Without a handler, an enabled line is disabled on this CPU and
	 * reported once. */
	l.desc()->percpu_enabled_mask->bits[0] |= 1;
	host_log.clear();
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "ack", "mask", "eoi" }));
	EXPECT_NE(host_log.find("Spurious and unmasked percpu IRQ" + std::to_string(l.irq) + " on CPU0"),
		  std::string::npos);
}

TEST_F(Irq, SharingRulesRefuseMismatchedRequests)
{
	Line l(&rec_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, REQ_SHARED | TRIGGER_LEVEL_HIGH, "first", dev_a), 0);
	struct {
		unsigned long flags;
		int expected;
		bool message;
	} cases[] = {
		{ TRIGGER_LEVEL_HIGH, -16, true },			/* not shared */
		{ REQ_SHARED | TRIGGER_EDGE_RISING, -16, true },	/* other trigger */
		{ REQ_SHARED | TRIGGER_LEVEL_HIGH | REQ_ONESHOT, -16, true },
		{ REQ_SHARED | TRIGGER_EDGE_RISING | REQ_PROBE_SHARED, -16, false },
		{ REQ_SHARED | TRIGGER_LEVEL_HIGH, 0, false },
	};
	for (auto &c : cases) {
		host_log.clear();
		EXPECT_EQ(request_irq(l.irq, h_record, c.flags, "second", dev_b), c.expected) << c.flags;
		EXPECT_EQ(host_log.find("genirq: Flags mismatch irq " + std::to_string(l.irq) + ".") != std::string::npos,
			  c.message)
			<< host_log;
	}
	calls.clear();
	l.fire();
	EXPECT_EQ(calls, (Seq{ "handler a", "handler b", "eoi" }));

	/* Freeing one of two calls it once more and leaves the line up. */
	calls.clear();
	EXPECT_STREQ((const char *)free_irq(l.irq, dev_a), "first");
	EXPECT_EQ(calls, (Seq{ "handler a" }));
	EXPECT_TRUE(irq_desc_state(l.desc(), ST_STARTED));
	host_log.clear();
	EXPECT_EQ(free_irq(l.irq, dev_a), nullptr);
	EXPECT_NE(host_log.find("Trying to free already-free IRQ"), std::string::npos);
	free_irq(l.irq, dev_b);
	EXPECT_FALSE(irq_desc_state(l.desc(), ST_STARTED));
	EXPECT_EQ(l.desc()->depth, 1u);
}

TEST_F(Irq, RequestsRefuseBadArgumentsAndLeaveTheLineUnregistered)
{
	Line l(&rec_chip, handle_fasteoi_irq);
	Line none(&no_irq_chip, handle_fasteoi_irq);
	struct {
		unsigned int irq;
		irq_handler_t handler;
		unsigned long flags;
		void *dev;
		int expected;
		const char *message;
	} cases[] = {
		{ IRQ_NOTCONNECTED, h_record, 0, nullptr, -107, nullptr },
		{ l.irq, h_record, REQ_SHARED, nullptr, -22, nullptr },
		{ l.irq, h_record, REQ_SHARED | REQ_NO_AUTOEN, dev_a, -22, nullptr },
		{ l.irq, h_record, REQ_COND_SUSPEND, dev_a, -22, nullptr },
		{ l.irq, nullptr, 0, nullptr, -22, nullptr },
		{ 8000, h_record, 0, nullptr, -22, nullptr },
		{ none.irq, h_record, 0, nullptr, -38, nullptr },
		/* A trigger type the chip refuses. */
		{ l.irq, h_record, TRIGGER_EDGE_FALLING, nullptr, -22, "genirq: Setting trigger mode 2 for irq" },
	};
	for (auto &c : cases) {
		host_log.clear();
		EXPECT_EQ(request_irq(c.irq, c.handler, c.flags, "bad", c.dev), c.expected);
		if (c.message)
			EXPECT_NE(host_log.find(c.message), std::string::npos) << host_log;
		EXPECT_FALSE(irq_has_action(l.irq));
	}
	/* handler NULL without oneshot on a chip that needs it. */
	host_log.clear();
	EXPECT_EQ(request_threaded_irq(l.irq, nullptr, h_record, 0, "thr", nullptr), -22);
	EXPECT_NE(host_log.find("genirq: Threaded irq requested with handler=NULL and !ONESHOT for thr"),
		  std::string::npos);
	EXPECT_FALSE(irq_has_action(l.irq));
	irq_set_status_flags(l.irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(l.irq, h_record, 0, "x", nullptr), -22);
}

TEST_F(Irq, OneshotLineStaysMaskedUntilTheThreadHasRun)
{
	Line l(&rec_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_threaded_irq(l.irq, nullptr, h_record, REQ_ONESHOT, "thr", dev_a), 0);
	EXPECT_EQ(threads_created, 1);
	struct irq_handler_record *action = l.desc()->action;
	EXPECT_EQ(action->thread_mask, 1UL);
	calls.clear();
	l.fire();
	/* The default primary handler only wakes the thread: masked, ended. */
	EXPECT_EQ(calls, (Seq{ "mask", "eoi" }));
	EXPECT_EQ(l.desc()->oneshot_mask, 1UL);
	EXPECT_EQ(atomic_read(&l.desc()->active_threads), 1);
	/* A second interrupt before the thread ran wakes nothing new. */
	calls.clear();
	irq_thread_run(l.desc(), action);
	EXPECT_EQ(calls, (Seq{ "handler a", "unmask" }));
	EXPECT_EQ(l.desc()->oneshot_mask, 0UL);
	EXPECT_EQ(atomic_read(&l.desc()->active_threads), 0);
	free_irq(l.irq, dev_a);
	EXPECT_EQ(threads_created, 0);
}

TEST_F(Irq, DisableNestsAndEnableWarnsWhenUnbalanced)
{
	Line l(&rec_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, 0, "n", nullptr), 0);
	disable_irq_nosync(l.irq);
	disable_irq_nosync(l.irq);
	enable_irq(l.irq);
	EXPECT_TRUE(irq_desc_state(l.desc(), ST_DISABLED));
	enable_irq(l.irq);
	EXPECT_FALSE(irq_desc_state(l.desc(), ST_DISABLED));
	host_log.clear();
	int warns = host_warn_count;
	enable_irq(l.irq);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_NE(host_log.find("Unbalanced enable for IRQ " + std::to_string(l.irq)), std::string::npos);
	free_irq(l.irq, nullptr);

	/* REQ_NO_AUTOEN leaves the line off with depth 1 until enabled. */
	ASSERT_EQ(request_irq(l.irq, h_record, REQ_NO_AUTOEN, "n", nullptr), 0);
	EXPECT_EQ(l.desc()->depth, 1u);
	EXPECT_FALSE(irq_desc_state(l.desc(), ST_STARTED));
	enable_irq(l.irq);
	EXPECT_TRUE(irq_desc_state(l.desc(), ST_STARTED));
	free_irq(l.irq, nullptr);
}

TEST_F(Irq, DescriptorNumbers)
{
	int nr0 = nr_irqs;
	EXPECT_EQ(__irq_alloc_descs(-1, 1, 0, 0, nullptr, nullptr), -22);
	EXPECT_EQ(__irq_alloc_descs(70, 71, 1, 0, nullptr, nullptr), -22);
	EXPECT_EQ(__irq_alloc_descs(70, 70, 1, 0, nullptr, nullptr), 70);
	EXPECT_EQ(nr_irqs, nr0 > 71 ? nr0 : 71);
	EXPECT_EQ(__irq_alloc_descs(70, 70, 1, 0, nullptr, nullptr), -17);
	EXPECT_EQ(__irq_alloc_descs(-1, 8250, 20, 0, nullptr, nullptr), -12);
	struct irq_desc *d = irq_to_desc(70);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->depth, 1u);
	EXPECT_EQ(d->handle_irq, handle_bad_irq);
	EXPECT_EQ(d->irq_data.chip, &no_irq_chip);
	EXPECT_TRUE(irq_desc_state(d, ST_DISABLED | ST_MASKED));
	irq_free_descs(70, 1);
	EXPECT_EQ(irq_to_desc(70), nullptr);
	EXPECT_EQ(nr_irqs, nr0 > 71 ? nr0 : 71);
	EXPECT_EQ(__irq_alloc_descs(70, 70, 1, 0, nullptr, nullptr), 70);
	irq_free_descs(70, 1);
}

/* ---- domains ---------------------------------------------------------------- */

int flat_map(struct irq_domain *, unsigned int virq, unsigned long hw)
{
	if (hw == 13)
		return -1; /* refused silently */
	irq_set_chip_and_handler(virq, &rec_chip, handle_level_irq);
	return 0;
}

const struct irq_domain_ops flat_ops = {
	.map = flat_map,
	.translate = irq_domain_translate_twocell,
};

TEST_F(Irq, FlatDomainMapsResolvesAndDisposes)
{
	struct irq_domain *d = irq_domain_create_linear(nullptr, 32, &flat_ops, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(std::string(d->name).rfind("unknown-", 0), 0u);
	unsigned int v = irq_create_mapping(d, 5);
	ASSERT_NE(v, 0u);
	EXPECT_EQ(irq_create_mapping(d, 5), v);
	EXPECT_EQ(irq_find_mapping(d, 5), v);
	EXPECT_EQ(d->mapcount, 1u);
	/* A hardware number at the limit is refused and its number freed. */
	host_log.clear();
	EXPECT_EQ(irq_create_mapping(d, 32), 0u);
	EXPECT_NE(host_log.find("is too large for"), std::string::npos);
	host_log.clear();
	EXPECT_EQ(irq_create_mapping(d, 13), 0u);
	EXPECT_EQ(host_log.find("didn't like"), std::string::npos);

	/* The line is requestable once mapped, and an interrupt reaches it. */
	ASSERT_EQ(request_irq(v, h_record, 0, "flat", nullptr), 0);
	calls.clear();
	EXPECT_EQ(handle_domain_irq(d, 5, nullptr), 0);
	EXPECT_EQ(calls, (Seq{ "mask", "ack", "handler", "unmask" }));
	/* An unmapped number is refused, with the entry and exit balanced. */
	EXPECT_EQ(handle_domain_irq(d, 6, nullptr), -22);
	EXPECT_EQ(preempt_count(), 0u);
	free_irq(v, nullptr);
	irq_dispose_mapping(v);
	EXPECT_EQ(irq_find_mapping(d, 5), 0u);
	EXPECT_EQ(irq_to_desc(v), nullptr);
	EXPECT_EQ(d->mapcount, 0u);
	irq_domain_remove(d);
}

TEST_F(Irq, FirmwareSpecifiersTranslateCheckCellsAndTypes)
{
	static struct fwnode_handle node = {};
	struct irq_domain *d = irq_domain_create_linear(&node, 64, &flat_ops, nullptr);
	ASSERT_NE(d, nullptr);
	struct irq_fwspec fws = {};
	fws.fwnode = &node;
	fws.param_count = 2;
	fws.param[0] = 9;
	fws.param[1] = TRIGGER_NONE;
	unsigned int v = irq_create_fwspec_mapping(&fws);
	ASSERT_NE(v, 0u);
	/* No type yet: the next specifier sets it; another type is refused. */
	fws.param[1] = TRIGGER_LEVEL_HIGH;
	EXPECT_EQ(irq_create_fwspec_mapping(&fws), v);
	EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(v)), TRIGGER_LEVEL_HIGH);
	host_log.clear();
	fws.param[1] = TRIGGER_EDGE_RISING;
	EXPECT_EQ(irq_create_fwspec_mapping(&fws), 0u);
	EXPECT_NE(host_log.find("irq: type mismatch, failed to map hwirq-9 for <no-node>!"), std::string::npos);
	/* Too few cells. */
	int warns = host_warn_count;
	fws.param_count = 1;
	EXPECT_EQ(irq_create_fwspec_mapping(&fws), 0u);
	EXPECT_EQ(host_warn_count, warns + 1);
	/* No domain for the node. */
	static struct fwnode_handle other = {};
	fws.fwnode = &other;
	fws.param_count = 2;
	host_log.clear();
	EXPECT_EQ(irq_create_fwspec_mapping(&fws), 0u);
	EXPECT_NE(host_log.find("irq: no irq domain found for <no-node> !"), std::string::npos);
	irq_dispose_mapping(v);
	irq_domain_remove(d);
}

/* A two-level hierarchy: a root controller and a pass-through child. */
struct irq_chip root_chip = { .name = "root", .irq_mask = c_mask, .irq_unmask = c_unmask, .irq_eoi = c_eoi };
struct irq_chip child_chip = {
	.name = "child",
	.irq_mask = irq_chip_mask_parent,
	.irq_unmask = irq_chip_unmask_parent,
	.irq_eoi = irq_chip_eoi_parent,
};
struct irq_domain *root_domain;

int root_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	unsigned long hw = *(unsigned long *)arg + 100;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, hw + i, &root_chip, nullptr);
	return 0;
}
int child_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	unsigned long hw = *(unsigned long *)arg;
	if (hw == 99)
		return -28;
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, hw + i, &child_chip, nullptr, handle_fasteoi_irq, nullptr, nullptr);
	return 0;
}
int activations;
int root_activate(struct irq_domain *, struct irq_data *, bool)
{
	activations++;
	return 0;
}
const struct irq_domain_ops root_ops = { .alloc = root_alloc, .free = irq_domain_free_irqs_common, .activate = root_activate };
const struct irq_domain_ops child_ops = { .alloc = child_alloc, .free = irq_domain_free_irqs_top };

TEST_F(Irq, HierarchyAllocatesEveryLevelAndFreesThem)
{
	root_domain = irq_domain_create_tree(nullptr, &root_ops, nullptr);
	struct irq_domain *child = irq_domain_create_hierarchy(root_domain, 0, 0, nullptr, &child_ops, nullptr);
	ASSERT_NE(child, nullptr);
	EXPECT_TRUE(irq_domain_is_hierarchy(child));
	unsigned long hw = 7;
	int v = __irq_domain_alloc_irqs(child, -1, 2, 0, &hw, false, nullptr);
	ASSERT_GT(v, 0);
	struct irq_data *top = irq_get_irq_data((unsigned int)v + 1);
	ASSERT_NE(top->parent, nullptr);
	EXPECT_EQ(top->domain, child);
	EXPECT_EQ(top->hwirq, 8u);
	EXPECT_EQ(top->parent->domain, root_domain);
	EXPECT_EQ(top->parent->hwirq, 108u);
	EXPECT_EQ(irq_find_mapping(root_domain, 108), (unsigned int)v + 1);
	EXPECT_EQ(irq_find_mapping(child, 7), (unsigned int)v);

	/* Starting the line activates the hierarchy once; the child's chip
	 * reaches the root's. */
	ASSERT_EQ(request_irq((unsigned int)v, h_record, 0, "h", nullptr), 0);
	EXPECT_EQ(activations, 1);
	EXPECT_EQ(irq_domain_activate_irq(irq_get_irq_data((unsigned int)v), false), 0);
	EXPECT_EQ(activations, 1);
	calls.clear();
	EXPECT_EQ(generic_handle_domain_irq(root_domain, 107), 0);
	EXPECT_EQ(calls, (Seq{ "handler", "eoi" }));
	free_irq((unsigned int)v, nullptr);

	irq_domain_free_irqs((unsigned int)v, 2);
	EXPECT_EQ(irq_find_mapping(root_domain, 108), 0u);
	EXPECT_EQ(irq_to_desc((unsigned int)v), nullptr);
	EXPECT_EQ(root_domain->mapcount, 0u);
	/* A failing alloc leaves nothing behind. */
	int next = __irq_alloc_descs(-1, 1, 1, 0, nullptr, nullptr);
	irq_free_descs((unsigned int)next, 1);
	hw = 99;
	EXPECT_EQ(__irq_domain_alloc_irqs(child, -1, 1, 0, &hw, false, nullptr), -28);
	EXPECT_EQ(irq_to_desc((unsigned int)next), nullptr);
	irq_domain_remove(child);
	irq_domain_remove(root_domain);
}

TEST_F(Irq, SpuriousLineIsReportedAndDisabled)
{
	Line l(&rec_chip_eih, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, 0, "stuck", nullptr), 0);
	result = IRQ_UNHANDLED;
	/* 99900 unhandled in a window of 100000: kept. */
	for (int i = 0; i < 100000; i++) {
		result = i < 99900 ? IRQ_UNHANDLED : IRQ_HANDLED;
		l.desc()->handle_irq(l.desc());
	}
	EXPECT_FALSE(l.desc()->core_state & IRQS_SPURIOUS_OFF);
	host_log.clear();
	result = IRQ_UNHANDLED;
	for (int i = 0; i < 100000; i++)
		l.desc()->handle_irq(l.desc());
	EXPECT_TRUE(l.desc()->core_state & IRQS_SPURIOUS_OFF);
	std::string n = std::to_string(l.irq);
	EXPECT_NE(host_log.find("irq " + n + ": nobody cared (try booting with the \"irqpoll\" option)"),
		  std::string::npos);
	EXPECT_NE(host_log.find("Disabling IRQ #" + n), std::string::npos);
	EXPECT_NE(host_log.find("handlers:"), std::string::npos);
	EXPECT_EQ(l.desc()->depth, 1u);

	/* A bogus result is reported as such. */
	host_log.clear();
	result = 5;
	enable_irq(l.irq);
	l.desc()->core_state &= ~IRQS_SPURIOUS_OFF;
	l.desc()->handle_irq(l.desc());
	EXPECT_NE(host_log.find("irq event " + n + ": bogus return value 5"), std::string::npos);
	free_irq(l.irq, nullptr);
}

TEST_F(Irq, UnhandledInterruptsFarApartNeverAccumulate)
{
	Line l(&rec_chip_eih, handle_fasteoi_irq);
	ASSERT_EQ(request_irq(l.irq, h_record, 0, "rare", nullptr), 0);
	result = IRQ_UNHANDLED;
	for (int i = 0; i < 5; i++) {
		jiffies += 31;
		l.desc()->handle_irq(l.desc());
		EXPECT_EQ(l.desc()->unhandled_count, 1u);
	}
	free_irq(l.irq, nullptr);
}

/* ---- softirqs and tasklets -------------------------------------------------------- */

std::vector<int> softirq_order;
int self_raises;

TEST_F(Irq, SoftirqsRunOnInterruptExitLowestFirst)
{
	open_softirq(BLOCK_SOFTIRQ, [](struct softirq_action *) { softirq_order.push_back(BLOCK_SOFTIRQ); });
	open_softirq(TIMER_SOFTIRQ, [](struct softirq_action *) { softirq_order.push_back(TIMER_SOFTIRQ); });
	softirq_order.clear();
	unsigned int before = kstat_softirqs_cpu(TIMER_SOFTIRQ, 0);
	local_irq_disable();
	irq_enter();
	raise_softirq_irqoff(BLOCK_SOFTIRQ);
	raise_softirq_irqoff(TIMER_SOFTIRQ);
	EXPECT_EQ(local_softirq_pending(), (1u << BLOCK_SOFTIRQ) | (1u << TIMER_SOFTIRQ));
	EXPECT_TRUE(softirq_order.empty());
	irq_exit();
	local_irq_enable();
	EXPECT_EQ(softirq_order, (std::vector<int>{ TIMER_SOFTIRQ, BLOCK_SOFTIRQ }));
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_EQ(kstat_softirqs_cpu(TIMER_SOFTIRQ, 0), before + 1);
	EXPECT_EQ(preempt_count(), 0u);

	/* Bottom halves off: nothing runs until they are enabled again. */
	softirq_order.clear();
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	EXPECT_TRUE(softirq_order.empty());
	local_bh_enable();
	EXPECT_EQ(softirq_order, (std::vector<int>{ TIMER_SOFTIRQ }));

	/* A handler that raises itself runs at most ten times per exit. */
	open_softirq(NET_RX_SOFTIRQ, [](struct softirq_action *) {
		self_raises++;
		__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	});
	self_raises = 0;
	local_irq_disable();
	irq_enter();
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	irq_exit();
	EXPECT_EQ(self_raises, 10);
	EXPECT_TRUE(local_softirq_pending() & (1u << NET_RX_SOFTIRQ));
	/* Leave nothing behind for other tests. */
	open_softirq(NET_RX_SOFTIRQ, nullptr);
	irq_enter();
	irq_exit();
	local_irq_enable();
	EXPECT_EQ(local_softirq_pending(), 0u);

	/* An unbalanced handler is reported and repaired. */
	open_softirq(BLOCK_SOFTIRQ, [](struct softirq_action *) { preempt_count_set(preempt_count() + 1); });
	host_log.clear();
	raise_softirq(BLOCK_SOFTIRQ);
	local_irq_disable();
	irq_enter();
	irq_exit();
	local_irq_enable();
	EXPECT_NE(host_log.find("softirq: huh, entered softirq 4 BLOCK"), std::string::npos);
	EXPECT_EQ(preempt_count(), 0u);
}

int tasklet_runs;

TEST_F(Irq, TaskletsRunOnceAndWaitWhileDisabled)
{
	static struct tasklet_struct t;
	tasklet_setup(&t, [](struct tasklet_struct *) { tasklet_runs++; });
	tasklet_runs = 0;
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	local_irq_disable();
	irq_enter();
	irq_exit();
	local_irq_enable();
	EXPECT_EQ(tasklet_runs, 1);

	tasklet_disable_nosync(&t);
	tasklet_schedule(&t);
	local_irq_disable();
	irq_enter();
	irq_exit();
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_TRUE(local_softirq_pending() & (1u << TASKLET_SOFTIRQ));
	tasklet_enable(&t);
	irq_enter();
	irq_exit();
	local_irq_enable();
	EXPECT_EQ(tasklet_runs, 2);
	EXPECT_EQ(local_softirq_pending(), 0u);
	tasklet_kill(&t);
}

} // namespace
