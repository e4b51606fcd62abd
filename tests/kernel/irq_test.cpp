/* Interrupts on the machine: the GIC probed from the device tree owns the
 * wired domain; an SGI sent to this CPU reaches a handler requested on it
 * and is counted; the root handler ignores the spurious number; bad
 * device-tree specifiers and refused trigger types leave nothing behind. */
#include <vemar/ktest.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/percpu.h>
#include <vemar/console.h>
#include <vemar/string.h>
#include <vemar/kernel_stat.h>
#include <asm/exception.h>
#include <asm/irqflags.h>

namespace {

struct irq_domain *gic_domain(void)
{
	static const char *const compats[] = { "arm,gic-v3", "arm,cortex-a15-gic", "arm,gic-400" };
	for (const char *c : compats) {
		struct device_node *np = of_find_compatible_node(nullptr, nullptr, c);
		if (np)
			return irq_find_matching_fwnode(&np->fwnode, DOMAIN_BUS_ANY);
	}
	return nullptr;
}

char captured[4096];
unsigned captured_len;

void capture_write(struct console *, const char *s, unsigned int n)
{
	for (unsigned i = 0; i < n && captured_len < sizeof(captured) - 1; i++)
		captured[captured_len++] = s[i];
	captured[captured_len] = 0;
}

struct console capture_console = {
	.name = "irqcap",
	.write = capture_write,
	.flags = CONSOLE_FLAG_ENABLED,
	.index = 0,
};

bool contains(const char *text, const char *what)
{
	size_t len = strlen(what);
	for (; *text; text++)
		if (!strncmp(text, what, len))
			return true;
	return false;
}

volatile int sgi_hits;
irqreturn_t count_sgi(int, void *cookie)
{
	(*(int *)cookie)++;
	sgi_hits = sgi_hits + 1;
	return IRQ_HANDLED;
}

u64 total_irqs(void)
{
	u64 sum = 0;
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++)
		sum += kstat_irqs_usr(i);
	return sum;
}

unsigned int allocated_descs(void)
{
	unsigned int n = 0;
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++)
		n += irq_to_desc(i) != nullptr;
	return n;
}

} // namespace

KTEST(irq, gic_owns_the_wired_domain)
{
	struct irq_domain *d = gic_domain();
	KT_ASSERT(d != nullptr);
	/* SGIs 0-7 were mapped for the IPIs at probe time, per-CPU lines. */
	for (unsigned int sgi = 0; sgi < 8; sgi++) {
		unsigned int irq = irq_find_mapping(d, sgi);
		KT_EXPECT(irq != 0);
		KT_EXPECT(irq_is_percpu_devid(irq_to_desc(irq)));
	}
	/* The architected timer's PPIs map through the same domain. */
	struct device_node *timer = of_find_compatible_node(nullptr, nullptr, "arm,armv8-timer");
	if (timer) {
		unsigned int irq = irq_of_parse_and_map(timer, 1);
		KT_EXPECT(irq != 0);
		KT_EXPECT_EQ(irq_get_irq_data(irq)->hwirq, 30);
		KT_EXPECT(irq_is_percpu_devid(irq_to_desc(irq)));
	}
}

KTEST(irq, sgi_to_self_reaches_its_handler)
{
	struct irq_domain *d = gic_domain();
	KT_ASSERT(d != nullptr);
	/* SGI 7 is allocated for the IPIs but never requested. */
	unsigned int irq = irq_find_mapping(d, 7);
	KT_ASSERT(irq != 0);
	int *cookie = alloc_percpu(int);
	KT_ASSERT(cookie != nullptr);
	KT_ASSERT(request_percpu_irq(irq, count_sgi, "ktest-sgi", cookie) == 0);
	enable_percpu_irq(irq, 0);
	unsigned int cpu = smp_processor_id();
	unsigned int before = kstat_irqs_cpu(irq, (int)cpu);
	struct cpumask self;
	cpumask_clear(&self);
	cpumask_set_cpu(cpu, &self);
	sgi_hits = 0;
	unsigned long flags = local_irq_save();
	KT_EXPECT_EQ(__ipi_send_mask(irq_to_desc(irq), &self), 0);
	local_irq_enable();
	for (int spin = 0; spin < 1000000 && !sgi_hits; spin++)
		__asm__ volatile("" ::: "memory");
	local_irq_restore(flags);
	KT_EXPECT_EQ(sgi_hits, 1);
	KT_EXPECT_EQ(*this_cpu_ptr(cookie), 1);
	KT_EXPECT_EQ(kstat_irqs_cpu(irq, (int)cpu), before + 1);
	KT_EXPECT_EQ(preempt_count(), 0);
	disable_percpu_irq(irq);
	free_percpu_irq(irq, cookie);
	KT_EXPECT(!irq_has_action(irq));
}

KTEST(irq, spurious_number_is_ignored)
{
	/* Nothing pending: the acknowledge reads the spurious INTID 1023 and
	 * the root handler returns without counting or ending anything. */
	struct pt_regs regs = {};
	u64 before = total_irqs();
	unsigned long errs = irq_err_count;
	unsigned long flags = local_irq_save();
	handle_arch_irq(&regs);
	local_irq_restore(flags);
	KT_EXPECT_EQ(total_irqs(), before);
	KT_EXPECT_EQ(irq_err_count, errs);
}

KTEST(irq, bad_specifiers_map_nothing)
{
	struct irq_domain *d = gic_domain();
	KT_ASSERT(d != nullptr);
	unsigned int descs = allocated_descs();
	struct irq_fwspec spec = {};
	spec.fwnode = d->fwnode;
	unsigned long hwirq;
	unsigned int type;
	/* Two cells where the GIC needs three, and an unknown range in cell 0,
	 * are refused by the translation (the domain search would warn once). */
	spec.param_count = 2;
	spec.param[0] = 0;
	spec.param[1] = 10;
	KT_EXPECT_EQ(d->ops->translate(d, &spec, &hwirq, &type), -22);
	spec.param_count = 3;
	spec.param[0] = 7;
	spec.param[2] = TRIGGER_LEVEL_HIGH;
	KT_EXPECT_EQ(d->ops->translate(d, &spec, &hwirq, &type), -22);
	/* (1, 7, 4) is PPI 7: INTID 23, high level. */
	spec.param[0] = 1;
	spec.param[1] = 7;
	KT_EXPECT_EQ(d->ops->translate(d, &spec, &hwirq, &type), 0);
	KT_EXPECT_EQ(hwirq, 23);
	KT_EXPECT_EQ(type, TRIGGER_LEVEL_HIGH);
	/* SPI 988 is INTID 1020: a reserved number. */
	spec.param[0] = 0;
	spec.param[1] = 988;
	KT_EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0);
	KT_EXPECT_EQ(allocated_descs(), descs);

	/* Falling edge maps, but the line refuses it when requested. */
	spec.param[1] = 10;
	spec.param[2] = TRIGGER_EDGE_FALLING;
	unsigned int irq = irq_create_fwspec_mapping(&spec);
	KT_ASSERT(irq != 0);
	captured_len = 0;
	register_console(&capture_console);
	captured_len = 0;
	int ret = request_irq(irq, count_sgi, 0, "ktest-falling", &captured_len);
	unregister_console(&capture_console);
	KT_EXPECT_EQ(ret, -22);
	KT_EXPECT(contains(captured, "genirq: Setting trigger mode 2 for irq "));
	KT_EXPECT(!irq_has_action(irq));
	irq_dispose_mapping(irq);
	KT_EXPECT_EQ(allocated_descs(), descs);
}
