/* Cost of an interrupt round trip: an SGI sent to this CPU, taken through
 * the vector, the entry code, the GIC's root handler, the domain lookup,
 * the per-CPU flow handler and a handler that only counts, and back.  The
 * cost of sending is measured alone (interrupts masked, so the SGI stays
 * pending) and taken off.  Under "-icount shift=0" the counter
 * deltas are exact instruction counts; the case checks only delivery. */
#include <vemar/ktest.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/percpu.h>
#include <asm/sysreg.h>
#include <asm/irqflags.h>

namespace {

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

} // namespace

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
