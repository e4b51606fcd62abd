/* Interrupts on the machine: the GIC probed from the device tree owns the
 * wired domain; an SGI sent to this CPU reaches a handler requested on it
 * and is counted; the root handler ignores the spurious number; bad
 * device-tree specifiers and refused trigger types leave nothing behind;
 * and the cost of the round trip. */
#include <vemar/tick.h>
#include <vemar/clockchips.h>
#include <vemar/ktest.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/percpu.h>
#include <vemar/string.h>
#include <vemar/kernel_stat.h>
#include <asm/exception.h>
#include <asm/sysreg.h>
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

volatile int sgi_hits;
irqreturn_t count_sgi(int, void *cookie)
{
	(*(int *)cookie)++;
	sgi_hits = sgi_hits + 1;
	return IRQ_HANDLED;
}

/* What this CPU has taken: the other CPUs' ticks and IPIs go on meanwhile. */
u64 this_cpu_irqs(void)
{
	u64 sum = 0;
	int cpu = (int)smp_processor_id();
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++)
		if (irq_to_desc(i))
			sum += kstat_irqs_cpu(i, cpu);
	return sum;
}

unsigned int allocated_descs(void)
{
	unsigned int n = 0;
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++)
		n += irq_to_desc(i) != nullptr;
	return n;
}

/* ---- the round-trip benchmark ---- */


constexpr int kRounds = 1000;
volatile int hits;

irqreturn_t count(int, void *)
{
	hits = hits + 1;
	return IRQ_HANDLED;
}

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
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
	/* The tick's timer line is the one source that can be pending: keep
	 * it off for the check. */
	struct clock_event_device *tick = tick_get_device((int)smp_processor_id())->evtdev;
	unsigned long flags = local_irq_save();
	if (tick && tick->irq > 0)
		disable_percpu_irq((unsigned int)tick->irq);
	u64 before = this_cpu_irqs();
	unsigned long errs = irq_err_count;
	handle_arch_irq(&regs);
	u64 after = this_cpu_irqs();
	if (tick && tick->irq > 0)
		enable_percpu_irq((unsigned int)tick->irq, 0);
	local_irq_restore(flags);
	KT_EXPECT_EQ(after, before);
	KT_EXPECT_EQ(irq_err_count, errs);
}

KTEST(irq, bad_specifiers_map_nothing)
{
	struct irq_domain *d = gic_domain();
	KT_ASSERT(d != nullptr);
	unsigned int descs = allocated_descs();
	struct irq_fwspec fws = {};
	fws.fwnode = d->fwnode;
	unsigned long hwirq;
	unsigned int type;
	/* Two cells where the GIC needs three, and an unknown range in cell 0,
	 * are refused by the translation (the domain search would warn once). */
	fws.param_count = 2;
	fws.param[0] = 0;
	fws.param[1] = 10;
	KT_EXPECT_EQ(d->ops->translate(d, &fws, &hwirq, &type), -22);
	fws.param_count = 3;
	fws.param[0] = 7;
	fws.param[2] = TRIGGER_LEVEL_HIGH;
	KT_EXPECT_EQ(d->ops->translate(d, &fws, &hwirq, &type), -22);
	/* (1, 7, 4) is PPI 7: INTID 23, high level. */
	fws.param[0] = 1;
	fws.param[1] = 7;
	KT_EXPECT_EQ(d->ops->translate(d, &fws, &hwirq, &type), 0);
	KT_EXPECT_EQ(hwirq, 23);
	KT_EXPECT_EQ(type, TRIGGER_LEVEL_HIGH);
	/* SPI 988 is INTID 1020: a reserved number. */
	fws.param[0] = 0;
	fws.param[1] = 988;
	KT_EXPECT_EQ(irq_create_fwspec_mapping(&fws), 0);
	KT_EXPECT_EQ(allocated_descs(), descs);

	/* Falling edge maps, but the line refuses it when requested. */
	fws.param[1] = 10;
	fws.param[2] = TRIGGER_EDGE_FALLING;
	unsigned int irq = irq_create_fwspec_mapping(&fws);
	KT_ASSERT(irq != 0);
	static int dev;
	ktest_capture_start();
	int ret = request_irq(irq, count_sgi, 0, "ktest-falling", &dev);
	const char *captured = ktest_capture_stop();
	KT_EXPECT_EQ(ret, -22);
	KT_EXPECT(ktest_text_contains(captured, "genirq: Setting trigger mode 2 for irq "));
	KT_EXPECT(!irq_has_action(irq));
	irq_dispose_mapping(irq);
	KT_EXPECT_EQ(allocated_descs(), descs);
}

/* Cost of an interrupt round trip: an SGI sent to this CPU, taken through
 * the vector, the entry code, the GIC's root handler, the domain lookup,
 * the per-CPU flow handler and a handler that only counts, and back.  The
 * cost of sending is measured alone (interrupts masked, so the SGI stays
 * pending) and taken off.  Under "-icount shift=0" the counter
 * deltas are exact instruction counts; the case checks only delivery. */
KTEST(bench, irq_sgi_round_trip)
{
	struct irq_domain *d = gic_domain();
	KT_ASSERT(d != nullptr);
	unsigned int irq = irq_find_mapping(d, 7);
	KT_ASSERT(irq != 0);
	int *cookie = alloc_percpu(int);
	KT_ASSERT(request_percpu_irq(irq, count, "bench-sgi", cookie) == 0);
	struct irq_desc *desc = irq_to_desc(irq);
	struct cpumask self;
	cpumask_clear(&self);
	cpumask_set_cpu(smp_processor_id(), &self);
	unsigned long flags = local_irq_save();
	local_irq_enable();

	enable_percpu_irq(irq, 0);
	hits = 0;
	u64 t0 = now();
	for (int i = 0; i < kRounds; i++) {
		__ipi_send_mask(desc, &self);
		for (int spin = 0; spin < 100000 && hits <= i; spin++)
			__asm__ volatile("" ::: "memory");
	}
	u64 t1 = now();
	int delivered = hits;

	/* The same sends with interrupts masked: nothing is taken (the SGI
	 * stays pending once, and is taken when they are unmasked). */
	local_irq_disable();
	u64 t2 = now();
	for (int i = 0; i < kRounds; i++)
		__ipi_send_mask(desc, &self);
	u64 t3 = now();
	int leaked = hits - delivered;
	local_irq_enable();
	for (int spin = 0; spin < 100000 && hits == delivered; spin++)
		__asm__ volatile("" ::: "memory");
	disable_percpu_irq(irq);
	local_irq_restore(flags);
	free_percpu_irq(irq, cookie);

	u64 freq = read_sysreg(cntfrq_el0);
	u64 with = freq ? (t1 - t0) * 1000000000ULL / freq : 0;
	u64 sends = freq ? (t3 - t2) * 1000000000ULL / freq : 0;
	u64 insns = with > sends ? with - sends : 0;
	ktest_printf("bench: irq_sgi_round_trip %d interrupts %llu instructions (%llu instructions/interrupt)\n",
		     kRounds, (unsigned long long)insns, (unsigned long long)(insns / kRounds));
	KT_EXPECT_EQ(delivered, kRounds);
	KT_EXPECT_EQ(leaked, 0);
	KT_EXPECT_EQ(hits, kRounds + 1);
}
