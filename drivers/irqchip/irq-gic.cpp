/* The Arm GICv2 interrupt controller (and the older GICs with its
 * programming model): a memory-mapped distributor and per-CPU interface.
 * The root controller of machines without a GICv3: root handler, the wired
 * domain for SGIs, PPIs and SPIs, and the eight SGIs used as IPIs. */
#include <vemar/cpuhotplug.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/irqchip.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/ioport.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/sysreg.h>
#include "irq-gic-common.h"

__BEGIN_DECLS
extern u32 __boot_cpu_mode[2];
__END_DECLS

namespace {

constexpr u32 GIC_CPU_CTRL = 0x00, GIC_CPU_PRIMASK = 0x04, GIC_CPU_INTACK = 0x0c, GIC_CPU_EOI = 0x10,
	      GIC_CPU_ACTIVEPRIO = 0xd0, GIC_CPU_IDENT = 0xfc, GIC_CPU_DEACTIVATE = 0x1000;
constexpr u32 GICC_ENABLE = 0x1, GICC_DIS_BYPASS_MASK = 0x1e0, GIC_CPU_CTRL_EOImodeNS = 1U << 9;
constexpr u32 GICC_IAR_INT_ID_MASK = 0x3ff;
constexpr unsigned int NR_GIC_CPU_IF = 8;
constexpr unsigned long SZ_4K = 0x1000, SZ_8K = 0x2000, SZ_64K_ = 0x10000, SZ_128K_ = 0x20000;

struct gic_chip_data {
	struct irq_chip chip;
	char *raw_dist_base;
	char *raw_cpu_base;
	u32 percpu_offset;
	char *dist_base;
	char *cpu_base;
	struct irq_domain *domain;
	unsigned int gic_irqs;
};

struct gic_chip_data gic_data;
u8 gic_cpu_map[NR_GIC_CPU_IF] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
bool supports_deactivate = true;
bool needs_rmw_access;
DEFINE_RAW_SPINLOCK(rmw_lock);
DEFINE_RAW_SPINLOCK(cpu_map_lock);
DEFINE_PER_CPU(u32, sgi_intid);
bool gicv2_force_probe;
int gic_cnt;

inline char *gic_dist_base(struct irq_data *) { return gic_data.dist_base; }
inline char *gic_cpu_base(struct irq_data *) { return gic_data.cpu_base; }
inline unsigned int gic_irq(struct irq_data *d) { return (unsigned int)d->hwirq; }

bool is_hyp_mode_available(void)
{
	return __boot_cpu_mode[0] == BOOT_CPU_MODE_EL2 && __boot_cpu_mode[1] == BOOT_CPU_MODE_EL2;
}

void gic_poke_irq(struct irq_data *d, u32 offset)
{
	u32 mask = 1U << (gic_irq(d) % 32);
	writel_relaxed(mask, gic_dist_base(d) + offset + (gic_irq(d) / 32) * 4);
}

bool gic_peek_irq(struct irq_data *d, u32 offset)
{
	u32 mask = 1U << (gic_irq(d) % 32);
	return readl_relaxed(gic_dist_base(d) + offset + (gic_irq(d) / 32) * 4) & mask;
}

void gic_mask_irq(struct irq_data *d) { gic_poke_irq(d, GIC_DIST_ENABLE_CLEAR); }

void gic_eoimode1_mask_irq(struct irq_data *d)
{
	gic_mask_irq(d);
	if (irqd_is_forwarded_to_vcpu(d))
		gic_poke_irq(d, GIC_DIST_ACTIVE_CLEAR);
}

void gic_unmask_irq(struct irq_data *d) { gic_poke_irq(d, GIC_DIST_ENABLE_SET); }

/* An SGI's end needs the acknowledge value back, source CPU included. */
u32 eoi_value(struct irq_data *d)
{
	u32 hwirq = gic_irq(d);
	return hwirq < 16 ? this_cpu_read(sgi_intid) : hwirq;
}

void gic_eoi_irq(struct irq_data *d) { writel_relaxed(eoi_value(d), gic_cpu_base(d) + GIC_CPU_EOI); }

void gic_eoimode1_eoi_irq(struct irq_data *d)
{
	if (irqd_is_forwarded_to_vcpu(d))
		return;
	writel_relaxed(eoi_value(d), gic_cpu_base(d) + GIC_CPU_DEACTIVATE);
}

int gic_irq_set_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool val)
{
	u32 reg;
	if (gic_irqchip_state_write_reg(which, val, &reg))
		return -EINVAL;
	gic_poke_irq(d, reg);
	return 0;
}

int gic_irq_get_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool *val)
{
	u32 reg;
	bool inverted;
	if (gic_irqchip_state_read_reg(which, &reg, &inverted))
		return -EINVAL;
	*val = gic_peek_irq(d, reg) != inverted;
	return 0;
}

int gic_set_type(struct irq_data *d, unsigned int type)
{
	unsigned int gicirq = gic_irq(d);
	if (gicirq < 16)
		return type != TRIGGER_EDGE_RISING ? -EINVAL : 0;
	if (gicirq >= 32 && type != TRIGGER_LEVEL_HIGH && type != TRIGGER_EDGE_RISING)
		return -EINVAL;
	int ret = gic_configure_irq(gicirq, type, gic_dist_base(d) + GIC_DIST_CONFIG, nullptr);
	if (ret && gicirq < 32) {
		pr_warn("GIC: PPI%d is secure or misconfigured\n", gicirq - 16);
		ret = 0;
	}
	return ret;
}

int gic_irq_set_vcpu_affinity(struct irq_data *d, void *vcpu)
{
	if (gic_irq(d) < 16 || d->common->handler_data)
		return -EINVAL;
	if (vcpu)
		irqd_set(d, ST_VCPU_FORWARDED);
	else
		irqd_clear(d, ST_VCPU_FORWARDED);
	return 0;
}

int gic_retrigger(struct irq_data *d)
{
	gic_poke_irq(d, GIC_DIST_PENDING_SET);
	return 1;
}

int gic_set_affinity(struct irq_data *d, const struct cpumask *mask_val, bool force)
{
	unsigned int cpu = force ? cpumask_first(mask_val) : cpumask_next_and(-1, mask_val, cpu_online_mask);
	if (cpu >= NR_GIC_CPU_IF || cpu >= nr_cpu_ids)
		return -EINVAL;
	char *reg = gic_dist_base(d) + GIC_DIST_TARGET + gic_irq(d);
	if (needs_rmw_access) {
		char *word = (char *)((unsigned long)reg & ~3UL);
		unsigned int shift = ((unsigned long)reg & 3) * 8;
		unsigned long flags;
		raw_spin_lock_irqsave(&rmw_lock, flags);
		u32 val = readl_relaxed(word);
		val = (val & ~(0xffU << shift)) | ((u32)gic_cpu_map[cpu] << shift);
		writel_relaxed(val, word);
		raw_spin_unlock_irqrestore(&rmw_lock, flags);
	} else {
		writeb_relaxed(gic_cpu_map[cpu], reg);
	}
	struct cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(d, &one);
	return IRQ_SET_MASK_OK_DONE;
}

void gic_ipi_send_mask(struct irq_data *d, const struct cpumask *mask)
{
	if (num_possible_cpus() == 1) {
		/* One CPU id in the system: "to this CPU only" needs no map (a
		 * uniprocessor GIC may report no CPU-interface mask at all). */
		writel_relaxed(0x2000000U | (u32)d->hwirq, gic_data.dist_base + GIC_DIST_SOFTINT);
		return;
	}
	u32 map = 0;
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		map |= cpu < NR_GIC_CPU_IF ? gic_cpu_map[cpu] : 0;
	/* What the target reads must be visible before it takes the SGI. */
	__asm__ volatile("dmb ishst" ::: "memory");
	writel_relaxed(map << 16 | (u32)d->hwirq, gic_data.dist_base + GIC_DIST_SOFTINT);
}

} // namespace

/* Local, under its plain name in the symbol table ("Root IRQ handler: %ps"). */
static void gic_handle_irq(struct pt_regs *regs) __asm__("gic_handle_irq");
static void gic_handle_irq(struct pt_regs *regs)
{
	char *cpu_base = gic_data.cpu_base;
	for (;;) {
		u32 irqstat = readl_relaxed(cpu_base + GIC_CPU_INTACK);
		u32 irqnr = irqstat & GICC_IAR_INT_ID_MASK;
		if (unlikely(irqnr >= 1020))
			break;
		if (supports_deactivate)
			writel_relaxed(irqstat, cpu_base + GIC_CPU_EOI);
		isb();
		if (irqnr <= 15) {
			__asm__ volatile("dmb ishld" ::: "memory");
			this_cpu_write(sgi_intid, irqstat);
		}
		handle_domain_irq(gic_data.domain, irqnr, regs);
	}
}

namespace {

int gic_irq_domain_map(struct irq_domain *d, unsigned int irq, unsigned long hw)
{
	struct irq_data *irqd = irq_desc_get_irq_data(irq_to_desc(irq));
	if (hw < 32) {
		irq_set_percpu_devid(irq);
		irq_domain_set_info(d, irq, hw, &gic_data.chip, d->host_data, handle_percpu_devid_irq, nullptr, nullptr);
	} else {
		irq_domain_set_info(d, irq, hw, &gic_data.chip, d->host_data, handle_fasteoi_irq, nullptr, nullptr);
		irq_set_probe(irq);
		irqd_set(irqd, ST_SINGLE_TARGET);
	}
	irqd_set(irqd, ST_ENFORCE_IRQ_CONTEXT);
	return 0;
}

int gic_irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
			     unsigned int *type)
{
	int ret = gic_translate_common(fwspec, hwirq, type, "");
	if (ret != 1)
		return ret;
	if (fwspec->param_count < 3)
		return -EINVAL;
	switch (fwspec->param[0]) {
	case 0: *hwirq = fwspec->param[1] + 32; break;
	case 1: *hwirq = fwspec->param[1] + 16; break;
	default: return -EINVAL;
	}
	*type = fwspec->param[2] & TRIGGER_SENSE_MASK;
	WARN_ON(*type == TRIGGER_NONE);
	return 0;
}

int gic_irq_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	unsigned long hwirq;
	unsigned int type;
	int ret = gic_irq_domain_translate(domain, (struct irq_fwspec *)arg, &hwirq, &type);
	if (ret)
		return ret;
	/* Interrupt numbers above the implemented lines have no register. */
	if (hwirq + nr_irqs > gic_data.gic_irqs)
		return -EINVAL;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = gic_irq_domain_map(domain, virq + i, hwirq + i);
		if (ret)
			return ret;
	}
	return 0;
}

const struct irq_domain_ops gic_irq_domain_hierarchy_ops = {
	.alloc = gic_irq_domain_alloc,
	.free = irq_domain_free_irqs_top,
	.translate = gic_irq_domain_translate,
};

u8 gic_get_cpumask(void)
{
	u32 mask = 0;
	for (int i = 0; i < 32; i += 4) {
		mask = readl_relaxed(gic_data.dist_base + GIC_DIST_TARGET + i);
		mask |= mask >> 16;
		mask |= mask >> 8;
		if (mask)
			break;
	}
	if (!mask && cpumask_weight(cpu_possible_mask) > 1)
		pr_crit("GIC CPU mask not found - kernel will fail to boot.\n");
	return (u8)mask;
}

bool gic_check_gicv2(char *base)
{
	u32 val = readl_relaxed(base + GIC_CPU_IDENT);
	return (val & 0xff0fff) == 0x02043b;
}

void gic_cpu_if_up(void)
{
	char *cpu_base = gic_data.cpu_base;
	if (gic_check_gicv2(cpu_base))
		for (int i = 0; i < 4; i++)
			writel_relaxed(0, cpu_base + GIC_CPU_ACTIVEPRIO + i * 4);
	u32 bypass = readl(cpu_base + GIC_CPU_CTRL) & GICC_DIS_BYPASS_MASK;
	u32 mode = supports_deactivate ? GIC_CPU_CTRL_EOImodeNS : 0;
	writel_relaxed(bypass | mode | GICC_ENABLE, cpu_base + GIC_CPU_CTRL);
}

int gic_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();
	if (WARN_ON(cpu >= NR_GIC_CPU_IF))
		return -EINVAL;
	/* ID_AA64PFR0_EL1.GIC says whether the system registers exist at all;
	 * reading ICC_SRE_EL1 without them is undefined. */
	if (((read_sysreg(id_aa64pfr0_el1) >> 24) & 0xf) && (read_sysreg(s3_0_c12_c12_5) & 1))
		WARN_ONCE(1, "GICv3 system registers enabled, broken firmware!\n");
	u8 cpu_mask = gic_get_cpumask();
	{
		unsigned long flags;
		raw_spin_lock_irqsave(&cpu_map_lock, flags);
		gic_cpu_map[cpu] = cpu_mask;
		for (unsigned int i = 0; i < NR_GIC_CPU_IF; i++)
			if (i != cpu)
				gic_cpu_map[i] &= (u8)~cpu_mask;
		raw_spin_unlock_irqrestore(&cpu_map_lock, flags);
	}
	gic_cpu_config(gic_data.dist_base, 32, nullptr);
	writel_relaxed(GICC_PRIO_MASK, gic_data.cpu_base + GIC_CPU_PRIMASK);
	gic_cpu_if_up();
	return 0;
}

void gic_dist_init(void)
{
	char *base = gic_data.dist_base;
	unsigned int gic_irqs = gic_data.gic_irqs;
	writel_relaxed(0, base + GIC_DIST_CTRL);
	u32 cpumask = gic_get_cpumask();
	cpumask |= cpumask << 8;
	cpumask |= cpumask << 16;
	for (unsigned int i = 32; i < gic_irqs; i += 4)
		writel_relaxed(cpumask, base + GIC_DIST_TARGET + i * 4 / 4);
	gic_dist_config(base, (int)gic_irqs, nullptr);
	writel_relaxed(1, base + GIC_DIST_CTRL);
}

bool gic_enable_rmw_access(void *)
{
	if (of_machine_is_compatible("renesas,emev2")) {
		needs_rmw_access = true;
		return true;
	}
	return false;
}

const struct gic_quirk gic_quirks[] = {
	{ .desc = "broken byte access", .compatible = "arm,pl390", .init = gic_enable_rmw_access, .iidr = 0, .mask = 0 },
	{ .desc = nullptr, .compatible = nullptr, .init = nullptr, .iidr = 0, .mask = 0 },
};

int gic_init_bases(struct fwnode_handle *handle)
{
	if (WARN_ON(gic_data.domain))
		return -EINVAL;
	gic_data.chip.name = supports_deactivate ? "GICv2" : "GIC-0";
	gic_data.chip.irq_mask = supports_deactivate ? gic_eoimode1_mask_irq : gic_mask_irq;
	gic_data.chip.irq_unmask = gic_unmask_irq;
	gic_data.chip.irq_eoi = supports_deactivate ? gic_eoimode1_eoi_irq : gic_eoi_irq;
	gic_data.chip.irq_set_type = gic_set_type;
	gic_data.chip.irq_retrigger = gic_retrigger;
	gic_data.chip.irq_get_irqchip_state = gic_irq_get_irqchip_state;
	gic_data.chip.irq_set_irqchip_state = gic_irq_set_irqchip_state;
	gic_data.chip.irq_set_affinity = gic_set_affinity;
	gic_data.chip.ipi_send_mask = gic_ipi_send_mask;
	if (supports_deactivate)
		gic_data.chip.irq_set_vcpu_affinity = gic_irq_set_vcpu_affinity;
	gic_data.chip.flags = CHIP_SET_TYPE_MASKED | CHIP_SKIP_SET_WAKE | CHIP_MASK_ON_SUSPEND;

	if (gic_data.percpu_offset)
		pr_warn("GIC_NON_BANKED not enabled, ignoring %08x offset!", gic_data.percpu_offset);
	gic_data.dist_base = gic_data.raw_dist_base;
	gic_data.cpu_base = gic_data.raw_cpu_base;

	unsigned int gic_irqs = (readl_relaxed(gic_data.dist_base + GIC_DIST_CTR) & 0x1f);
	gic_irqs = (gic_irqs + 1) * 32;
	if (gic_irqs > 1020)
		gic_irqs = 1020;
	gic_data.gic_irqs = gic_irqs;
	gic_data.domain = irq_domain_create_linear(handle, gic_irqs, &gic_irq_domain_hierarchy_ops, &gic_data);
	if (WARN_ON(!gic_data.domain))
		return -ENODEV;
	set_handle_irq(gic_handle_irq);
	if (supports_deactivate)
		pr_info("GIC: Using split EOI/Deactivate mode\n");
	gic_dist_init();
	int ret = gic_cpu_init();
	if (ret)
		return ret;
	/* Power-management save areas come with CPU power management. */
	struct irq_fwspec sgi_fwspec = {};
	sgi_fwspec.fwnode = handle;
	sgi_fwspec.param_count = 1;
	sgi_fwspec.param[0] = 0;
	int base_sgi = __irq_domain_alloc_irqs(gic_data.domain, -1, 8, NUMA_NO_NODE, &sgi_fwspec, false, nullptr);
	if (!WARN_ON(base_sgi <= 0))
		set_smp_ipi_range(base_sgi, 8);
	return 0;
}

bool gic_check_eoimode(struct device_node *node, char **base)
{
	struct resource cpuif_res;
	of_address_to_resource(node, 1, &cpuif_res);
	if (!is_hyp_mode_available())
		return false;
	unsigned long size = (unsigned long)(cpuif_res.end - cpuif_res.start + 1);
	if (size < SZ_8K) {
		if (!gic_check_gicv2(*base))
			return false;
		if (!gicv2_force_probe) {
			pr_warn("GIC: GICv2 detected, but range too small and irqchip.gicv2_force_probe not set\n");
			return false;
		}
		char *alt = (char *)ioremap(cpuif_res.start, SZ_8K);
		if (!alt)
			return false;
		if (!gic_check_gicv2(alt + SZ_4K)) {
			pr_warn("GIC: GICv2 at %pa, but range is too small (broken DT?), assuming 8kB\n", &cpuif_res.start);
			*base = alt;
			return true;
		}
		alt = (char *)ioremap(cpuif_res.start, SZ_128K_);
		if (!alt)
			return false;
		pr_warn("GIC: Aliased GICv2 at %pa, trying to find the canonical range over 128kB\n", &cpuif_res.start);
		cpuif_res.end = cpuif_res.start + SZ_128K_ - 1;
		*base = alt;
		size = SZ_128K_;
	}
	if (size == SZ_128K_) {
		if (!gic_check_gicv2(*base) || !gic_check_gicv2(*base + 0xf000))
			return false;
		*base += 0xf000;
		cpuif_res.start += 0xf000;
		pr_warn("GIC: Adjusting CPU interface base to %pa\n", &cpuif_res.start);
	}
	(void)SZ_64K_;
	return true;
}

int __init gic_of_init(struct device_node *node, struct device_node *parent)
{
	if (WARN_ON(!node))
		return -ENODEV;
	if (WARN_ON(gic_cnt >= 1))
		return -EINVAL;
	gic_data.raw_dist_base = (char *)of_iomap(node, 0);
	if (WARN(!gic_data.raw_dist_base, "unable to map gic dist registers\n"))
		return -ENOMEM;
	gic_data.raw_cpu_base = (char *)of_iomap(node, 1);
	if (WARN(!gic_data.raw_cpu_base, "unable to map gic cpu registers\n"))
		return -ENOMEM;
	if (gic_cnt == 0 && !gic_check_eoimode(node, &gic_data.raw_cpu_base))
		supports_deactivate = false;
	u32 off;
	if (of_property_read_u32_index(node, "cpu-offset", 0, &off))
		off = 0;
	gic_data.percpu_offset = off;
	gic_enable_of_quirks(node, gic_quirks, &gic_data);
	int ret = gic_init_bases(&node->fwnode);
	if (ret)
		return ret;
	/* A cascaded GIC and the virtualisation hand-off are not driven here. */
	gic_cnt++;
	return 0;
}

int __init gicv2_force_probe_cfg(char *buf)
{
	return kstrtobool(buf, &gicv2_force_probe);
}

} // namespace

early_param("irqchip.gicv2_force_probe", gicv2_force_probe_cfg);
IRQCHIP_DECLARE(gic_400, "arm,gic-400", gic_of_init);
IRQCHIP_DECLARE(arm11mp_gic, "arm,arm11mp-gic", gic_of_init);
IRQCHIP_DECLARE(arm1176jzf_dc_gic, "arm,arm1176jzf-devchip-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a15_gic, "arm,cortex-a15-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a9_gic, "arm,cortex-a9-gic", gic_of_init);
IRQCHIP_DECLARE(cortex_a7_gic, "arm,cortex-a7-gic", gic_of_init);
IRQCHIP_DECLARE(msm_8660_qgic, "qcom,msm-8660-qgic", gic_of_init);
IRQCHIP_DECLARE(msm_qgic2, "qcom,msm-qgic2", gic_of_init);
IRQCHIP_DECLARE(pl390, "arm,pl390", gic_of_init);

/* Per-CPU bring-up of a CPU that comes online (the hot-plug starting step). */
int gicv2_starting_cpu(unsigned int)
{
	gic_cpu_init();
	return 0;
}

/* Secondary CPUs set up their CPU interface as they come up. */
extern "C" int __init gicv2_smp_init(void)
{
	if (!gic_data.domain)
		return 0;
	return cpuhp_setup_state_nocalls(CPUHP_AP_IRQ_GIC_STARTING, "irqchip/arm/gic:starting", gicv2_starting_cpu,
					 nullptr);
}
early_initcall(gicv2_smp_init);
