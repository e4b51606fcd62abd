/* The Arm GICv3 interrupt controller: one distributor for the shared lines,
 * one redistributor per CPU for its private lines, and the system-register
 * CPU interface.  It is the root interrupt controller: it installs the root
 * handler, owns the wired domain every GIC interrupt of the device tree
 * resolves through, and provides the SGIs the IPIs are made of. */
#include <vemar/cpuhotplug.h>
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/irqchip.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/slab.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/delay.h>
#include <vemar/ratelimit.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/kernel.h>
#include <vemar/ioport.h>
#include <asm/arch_gicv3.h>
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/processor.h>
#include "irq-gic-common.h"

#undef pr_fmt
#define pr_fmt(fmt) "GICv3: " fmt

__BEGIN_DECLS
extern u64 __cpu_logical_map[NR_CPUS];
extern u32 __boot_cpu_mode[2];
__END_DECLS

namespace {

/* Distributor registers. */
constexpr u32 GICD_CTLR = 0x0, GICD_TYPER = 0x4, GICD_IIDR = 0x8, GICD_TYPER2 = 0xc;
constexpr u32 GICD_IGROUPR = 0x80, GICD_ISENABLER = 0x100, GICD_ICENABLER = 0x180, GICD_ISPENDR = 0x200,
	      GICD_ICPENDR = 0x280, GICD_ISACTIVER = 0x300, GICD_ICACTIVER = 0x380, GICD_IPRIORITYR = 0x400,
	      GICD_ICFGR = 0xc00, GICD_IGROUPRnE = 0x1000, GICD_ICENABLERnE = 0x1400, GICD_ICACTIVERnE = 0x1c00,
	      GICD_IPRIORITYRnE = 0x2000, GICD_ICFGRnE = 0x3000, GICD_IROUTER = 0x6000, GICD_IROUTERnE = 0x8000,
	      GICD_PIDR2 = 0xffe8;
constexpr u32 GICD_CTLR_RWP = 1U << 31, GICD_CTLR_ENABLE_G1 = 1U << 0, GICD_CTLR_ENABLE_G1A = 1U << 1,
	      GICD_CTLR_ARE_NS = 1U << 4, GICD_CTLR_nASSGIreq = 1U << 8;
/* Redistributor registers. */
constexpr u32 GICR_CTLR = 0x0, GICR_TYPER = 0x8, GICR_WAKER = 0x14, GICR_PIDR2 = 0xffe8;
constexpr u32 GICR_VPROPBASER = 0x20070, GICR_VPENDBASER = 0x20078;
constexpr u32 GICR_CTLR_RWP = 1U << 3, GICR_WAKER_ProcessorSleep = 1U << 1, GICR_WAKER_ChildrenAsleep = 1U << 2;
constexpr u64 GICR_TYPER_VLPIS = 1ULL << 1, GICR_TYPER_DIRTY = 1ULL << 2, GICR_TYPER_DirectLPIS = 1ULL << 3,
	      GICR_TYPER_LAST = 1ULL << 4, GICR_TYPER_RVPEID = 1ULL << 7;
constexpr unsigned long FRAME_64K = 0x10000;

constexpr u32 ICC_CTLR_EL1_EOImode_drop = 1U << 1, ICC_CTLR_EL1_RSS = 1U << 18, ICC_CTLR_EL1_ExtRange = 1U << 19;

struct redist_region {
	char *redist_base;
	phys_addr_t phys_base;
	bool single_redist;
};

struct rdist {
	raw_spinlock_t rd_lock;
	char *rd_base;
	phys_addr_t phys_base;
};

struct gic_chip_data {
	struct fwnode_handle *fwnode;
	char *dist_base;
	struct redist_region *redist_regions;
	struct rdist *rdist; /* per CPU */
	u64 typer;
	u32 gicd_typer;
	u32 gicd_typer2;
	bool has_vlpis, has_rvpeid, has_direct_lpi, has_vpend_valid_dirty;
	struct irq_domain *domain;
	u64 redist_stride;
	u32 nr_redist_regions;
	u64 flags;
	bool has_rss;
	unsigned int ppi_nr;
	unsigned int irq_nr;
};

constexpr u64 FLAGS_WORKAROUND_GICR_WAKER_MSM8996 = 1ULL << 0;
constexpr u64 FLAGS_WORKAROUND_CAVIUM_ERRATUM_38539 = 1ULL << 1;

struct gic_chip_data gic_data;
bool supports_deactivate = true;
DEFINE_PER_CPU(bool, has_rss);

inline struct rdist *this_rdist() { return this_cpu_ptr(gic_data.rdist); }
inline char *rdist_base() { return this_rdist()->rd_base; }
inline char *rdist_sgi_base() { return rdist_base() + FRAME_64K; }

/* ---- INTID ranges ------------------------------------------------------------ */

enum gic_intid_range { SGI_RANGE, PPI_RANGE, SPI_RANGE, EPPI_RANGE, ESPI_RANGE, LPI_RANGE, __INVALID_RANGE__ };

gic_intid_range __get_intid_range(unsigned long hwirq)
{
	if (hwirq < 16)
		return SGI_RANGE;
	if (hwirq < 32)
		return PPI_RANGE;
	if (hwirq < 1020)
		return SPI_RANGE;
	if (hwirq >= 1056 && hwirq < 1120)
		return EPPI_RANGE;
	if (hwirq >= 4096 && hwirq < 5120)
		return ESPI_RANGE;
	if (hwirq >= 8192 && hwirq < (1UL << 24))
		return LPI_RANGE;
	return __INVALID_RANGE__;
}

inline gic_intid_range get_intid_range(struct irq_data *d) { return __get_intid_range(d->hwirq); }
inline unsigned int gic_irq(struct irq_data *d) { return (unsigned int)d->hwirq; }
inline bool gic_irq_in_rdist(struct irq_data *d)
{
	gic_intid_range r = get_intid_range(d);
	return r == SGI_RANGE || r == PPI_RANGE || r == EPPI_RANGE;
}
DEFINE_RATELIMIT_STATE(rwp_rs, 1500, 5);

void gic_do_wait_for_rwp(char *base, u32 bit)
{
	u32 count = 1000000;
	while (readl_relaxed(base + GICD_CTLR) & bit) {
		if (!--count) {
			if (__ratelimit(&rwp_rs))
				pr_err("RWP timeout, gone fishing\n");
			return;
		}
		cpu_relax();
		udelay(1);
	}
}

void gic_dist_wait_for_rwp(void) { gic_do_wait_for_rwp(gic_data.dist_base, GICD_CTLR_RWP); }
void gic_redist_wait_for_rwp(void) { gic_do_wait_for_rwp(rdist_base(), GICR_CTLR_RWP); }

bool is_hyp_mode_available(void)
{
	return __boot_cpu_mode[0] == BOOT_CPU_MODE_EL2 && __boot_cpu_mode[1] == BOOT_CPU_MODE_EL2;
}

/* ---- register access by INTID -------------------------------------------------- */

u32 convert_offset_index(struct irq_data *d, u32 offset, u32 *index)
{
	switch (get_intid_range(d)) {
	case SGI_RANGE:
	case PPI_RANGE:
	case SPI_RANGE:
		*index = (u32)d->hwirq;
		return offset;
	case EPPI_RANGE:
		*index = (u32)d->hwirq - 1024;
		return offset;
	case ESPI_RANGE:
		*index = (u32)d->hwirq - 4096;
		switch (offset) {
		case GICD_ISENABLER: return 0x1200;
		case GICD_ICENABLER: return 0x1400;
		case GICD_ISPENDR: return 0x1600;
		case GICD_ICPENDR: return 0x1800;
		case GICD_ISACTIVER: return 0x1a00;
		case GICD_ICACTIVER: return 0x1c00;
		case GICD_IPRIORITYR: return 0x2000;
		case GICD_ICFGR: return 0x3000;
		case GICD_IROUTER: return 0x8000;
		default: break;
		}
		break;
	default:
		break;
	}
	WARN_ON_ONCE(1);
	*index = (u32)d->hwirq;
	return offset;
}

bool gic_peek_irq(struct irq_data *d, u32 offset)
{
	u32 index;
	offset = convert_offset_index(d, offset, &index);
	u32 mask = 1U << (index % 32);
	char *base = gic_irq_in_rdist(d) ? rdist_sgi_base() : gic_data.dist_base;
	return readl_relaxed(base + offset + (index / 32) * 4) & mask;
}

void gic_poke_irq(struct irq_data *d, u32 offset)
{
	u32 index;
	offset = convert_offset_index(d, offset, &index);
	u32 mask = 1U << (index % 32);
	bool rd = gic_irq_in_rdist(d);
	char *base = rd ? rdist_sgi_base() : gic_data.dist_base;
	writel_relaxed(mask, base + offset + (index / 32) * 4);
	if (rd)
		gic_redist_wait_for_rwp();
	else
		gic_dist_wait_for_rwp();
}

/* ---- chip operations ------------------------------------------------------------------ */

void gic_mask_irq(struct irq_data *d) { gic_poke_irq(d, GICD_ICENABLER); }

void gic_eoimode1_mask_irq(struct irq_data *d)
{
	gic_mask_irq(d);
	if (irqd_is_forwarded_to_vcpu(d))
		gic_poke_irq(d, GICD_ICACTIVER);
}

void gic_unmask_irq(struct irq_data *d) { gic_poke_irq(d, GICD_ISENABLER); }

void gic_eoi_irq(struct irq_data *d) { gic_write_eoir(gic_irq(d)); }

void gic_eoimode1_eoi_irq(struct irq_data *d)
{
	/* LPIs have no active state; forwarded lines are the guest's to end. */
	if (gic_irq(d) >= 8192 || irqd_is_forwarded_to_vcpu(d))
		return;
	gic_write_dir(gic_irq(d));
}

int gic_set_type(struct irq_data *d, unsigned int type)
{
	gic_intid_range range = get_intid_range(d);
	unsigned int irq = gic_irq(d);
	if (range == SGI_RANGE)
		return type != TRIGGER_EDGE_RISING ? -EINVAL : 0;
	if ((range == SPI_RANGE || range == ESPI_RANGE) && type != TRIGGER_LEVEL_HIGH && type != TRIGGER_EDGE_RISING)
		return -EINVAL;
	u32 index;
	u32 offset = convert_offset_index(d, GICD_ICFGR, &index);
	bool rd = gic_irq_in_rdist(d);
	char *base = rd ? rdist_sgi_base() : gic_data.dist_base;
	int ret = gic_configure_irq(index, type, base + offset, nullptr);
	if (ret && (range == PPI_RANGE || range == EPPI_RANGE)) {
		pr_warn("GIC: PPI INTID%d is secure or misconfigured\n", irq);
		ret = 0;
	}
	return ret;
}

int gic_retrigger(struct irq_data *d)
{
	if (gic_irq(d) >= 8192)
		return 0;
	gic_poke_irq(d, GICD_ISPENDR);
	return 1;
}

int gic_irq_set_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool val)
{
	if (d->hwirq >= 8192)
		return -EINVAL;
	u32 reg;
	if (gic_irqchip_state_write_reg(which, val, &reg))
		return -EINVAL;
	gic_poke_irq(d, reg);
	return 0;
}

int gic_irq_get_irqchip_state(struct irq_data *d, enum irqchip_irq_state which, bool *val)
{
	if (d->hwirq >= 8192)
		return -EINVAL;
	u32 reg;
	bool inverted;
	if (gic_irqchip_state_read_reg(which, &reg, &inverted))
		return -EINVAL;
	*val = gic_peek_irq(d, reg) != inverted;
	return 0;
}

int gic_irq_set_vcpu_affinity(struct irq_data *d, void *vcpu)
{
	if (get_intid_range(d) == SGI_RANGE)
		return -EINVAL;
	if (vcpu)
		irqd_set(d, ST_VCPU_FORWARDED);
	else
		irqd_clear(d, ST_VCPU_FORWARDED);
	return 0;
}

int gic_irq_nmi_setup(struct irq_data *) { return -EINVAL; }
void gic_irq_nmi_teardown(struct irq_data *) {}

u64 gic_cpu_to_affinity(int cpu)
{
	u64 mpidr = __cpu_logical_map[cpu];
	u64 aff = (mpidr & 0xffffffUL) | ((mpidr >> 32 & 0xff) << 32);
	return aff;
}

int gic_set_affinity(struct irq_data *d, const struct cpumask *mask_val, bool force)
{
	unsigned int cpu = force ? cpumask_first(mask_val) : cpumask_next_and(-1, mask_val, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	if (gic_irq_in_rdist(d))
		return -EINVAL;
	bool enabled = gic_peek_irq(d, GICD_ISENABLER);
	if (enabled)
		gic_mask_irq(d);
	u32 index;
	u32 offset = convert_offset_index(d, GICD_IROUTER, &index);
	writeq_relaxed(gic_cpu_to_affinity((int)cpu), gic_data.dist_base + offset + index * 8);
	if (enabled)
		gic_unmask_irq(d);
	else
		gic_dist_wait_for_rwp();
	struct cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(d, &one);
	return IRQ_SET_MASK_OK_DONE;
}

/* ---- SGIs ----------------------------------------------------------------------------- */

u16 gic_compute_target_list(int *base_cpu, const struct cpumask *mask, u64 cluster_id)
{
	int cpu = *base_cpu;
	u64 mpidr = __cpu_logical_map[cpu];
	u16 tlist = 0;
	while ((unsigned int)cpu < nr_cpu_ids) {
		tlist |= 1U << (mpidr & 0xf);
		unsigned int next = cpumask_next(cpu, mask);
		if (next >= nr_cpu_ids)
			break;
		cpu = (int)next;
		mpidr = __cpu_logical_map[cpu];
		if (cluster_id != (mpidr & ~0xfUL)) {
			cpu--;
			break;
		}
	}
	*base_cpu = cpu;
	return tlist;
}

constexpr u64 MPIDR_AFF(u64 mpidr, int level)
{
	return (mpidr >> (level == 3 ? 32 : level * 8)) & 0xff;
}

void gic_send_sgi(u64 cluster_id, u16 tlist, unsigned int irq)
{
	u64 val = (MPIDR_AFF(cluster_id, 3) << 48) | (MPIDR_AFF(cluster_id, 2) << 32) | ((u64)irq << 24) |
		  (MPIDR_AFF(cluster_id, 1) << 16) | (((cluster_id >> 4) & 0xf) << 44) | tlist;
	gic_write_sgi1r(val);
}

void gic_ipi_send_mask(struct irq_data *d, const struct cpumask *mask)
{
	if (WARN_ON(d->hwirq >= 16))
		return;
	/* The data the target reads must be visible before it takes the SGI. */
	__asm__ volatile("dsb ishst" ::: "memory");
	unsigned int c;
	for_each_cpu(c, mask) {
		int cpu = (int)c;
		u64 cluster_id = __cpu_logical_map[cpu] & ~0xfUL;
		u16 tlist = gic_compute_target_list(&cpu, mask, cluster_id);
		gic_send_sgi(cluster_id, tlist, (unsigned int)d->hwirq);
		c = (unsigned int)cpu;
	}
	isb();
}

struct irq_chip gic_chip = {
	.name = "GICv3",
	.irq_mask = gic_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_eoi = gic_eoi_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_retrigger = gic_retrigger,
	.irq_set_type = gic_set_type,
	.irq_get_irqchip_state = gic_irq_get_irqchip_state,
	.irq_set_irqchip_state = gic_irq_set_irqchip_state,
	.ipi_send_mask = gic_ipi_send_mask,
	.irq_nmi_setup = gic_irq_nmi_setup,
	.irq_nmi_teardown = gic_irq_nmi_teardown,
	.flags = CHIP_SET_TYPE_MASKED | CHIP_SKIP_SET_WAKE | CHIP_MASK_ON_SUSPEND,
};

struct irq_chip gic_eoimode1_chip = {
	.name = "GICv3",
	.irq_mask = gic_eoimode1_mask_irq,
	.irq_unmask = gic_unmask_irq,
	.irq_eoi = gic_eoimode1_eoi_irq,
	.irq_set_affinity = gic_set_affinity,
	.irq_retrigger = gic_retrigger,
	.irq_set_type = gic_set_type,
	.irq_get_irqchip_state = gic_irq_get_irqchip_state,
	.irq_set_irqchip_state = gic_irq_set_irqchip_state,
	.irq_set_vcpu_affinity = gic_irq_set_vcpu_affinity,
	.ipi_send_mask = gic_ipi_send_mask,
	.irq_nmi_setup = gic_irq_nmi_setup,
	.irq_nmi_teardown = gic_irq_nmi_teardown,
	.flags = CHIP_SET_TYPE_MASKED | CHIP_SKIP_SET_WAKE | CHIP_MASK_ON_SUSPEND,
};

/* ---- the root handler ------------------------------------------------------------------- */

} // namespace

/* Local, under its plain name in the symbol table ("Root IRQ handler: %ps"). */
static void gic_handle_irq(struct pt_regs *regs) __asm__("gic_handle_irq");
static void gic_handle_irq(struct pt_regs *regs)
{
	u32 irqnr = gic_read_iar();
	/* 1020-1023: spurious or special, nothing to acknowledge. */
	if (unlikely(irqnr >= 1020 && irqnr <= 1023))
		return;
	if (supports_deactivate)
		gic_write_eoir(irqnr);
	else
		isb();
	if (handle_domain_irq(gic_data.domain, irqnr, regs)) {
		WARN_ONCE(true, "Unexpected interrupt received!\n");
		if (supports_deactivate) {
			if (irqnr < 8192)
				gic_write_dir(irqnr);
		} else {
			gic_write_eoir(irqnr);
		}
	}
}

namespace {

/* ---- the domain ------------------------------------------------------------------------------ */

int gic_irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *hwirq,
			     unsigned int *type)
{
	int ret = gic_translate_common(fwspec, hwirq, type, "GICv3: ");
	if (ret != 1)
		return ret;
	if (fwspec->param_count < 3)
		return -EINVAL;
	switch (fwspec->param[0]) {
	case 0: *hwirq = fwspec->param[1] + 32; break;
	case 1: *hwirq = fwspec->param[1] + 16; break;
	case 2: *hwirq = fwspec->param[1] + 4096; break;
	case 3: *hwirq = fwspec->param[1] + 1056; break;
	case 0xa110c8ed: *hwirq = fwspec->param[1]; break;
	case 0xa110c8ee:
		*hwirq = fwspec->param[1] < 16 ? fwspec->param[1] + 16 : fwspec->param[1] + 1040;
		break;
	default:
		return -EINVAL;
	}
	*type = fwspec->param[2] & TRIGGER_SENSE_MASK;
	WARN_ON(*type == TRIGGER_NONE && fwspec->param[0] != 0xa110c8ee);
	return 0;
}

int gic_irq_domain_map(struct irq_domain *d, unsigned int irq, unsigned long hw)
{
	struct irq_chip *chip = supports_deactivate ? &gic_eoimode1_chip : &gic_chip;
	struct irq_data *irqd = irq_desc_get_irq_data(irq_to_desc(irq));
	switch (__get_intid_range(hw)) {
	case SGI_RANGE:
	case PPI_RANGE:
	case EPPI_RANGE:
		irq_set_percpu_devid(irq);
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_percpu_devid_irq, nullptr, nullptr);
		break;
	case SPI_RANGE:
	case ESPI_RANGE:
		irq_domain_set_info(d, irq, hw, chip, d->host_data, handle_fasteoi_irq, nullptr, nullptr);
		irq_set_probe(irq);
		irqd_set(irqd, ST_SINGLE_TARGET);
		break;
	default:
		/* LPIs need the ITS, which is not driven here. */
		return -EPERM;
	}
	irqd_set(irqd, ST_ENFORCE_IRQ_CONTEXT);
	return 0;
}

int gic_irq_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_fwspec *fwspec = (struct irq_fwspec *)arg;
	unsigned long hwirq;
	unsigned int type;
	int ret = gic_irq_domain_translate(domain, fwspec, &hwirq, &type);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = gic_irq_domain_map(domain, virq + i, hwirq + i);
		if (ret)
			return ret;
	}
	return 0;
}

void gic_irq_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		irq_set_handler(virq + i, nullptr);
		irq_domain_reset_irq_data(d);
	}
}

int gic_irq_domain_select(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	if (fwspec->fwnode != d->fwnode)
		return 0;
	if (!to_of_node(fwspec->fwnode))
		return 1;
	unsigned long hwirq;
	unsigned int type;
	int ret = gic_irq_domain_translate(d, fwspec, &hwirq, &type);
	if (WARN_ON_ONCE(ret))
		return 0;
	/* PPI partitions are not driven: every specifier is the wired domain's. */
	return d == gic_data.domain;
}

const struct irq_domain_ops gic_irq_domain_ops = {
	.select = gic_irq_domain_select,
	.alloc = gic_irq_domain_alloc,
	.free = gic_irq_domain_free,
	.translate = gic_irq_domain_translate,
};

/* ---- redistributors ------------------------------------------------------------------------------- */

template <typename Fn>
int gic_iterate_rdists(Fn fn)
{
	int ret = -ENODEV;
	for (u32 i = 0; i < gic_data.nr_redist_regions; i++) {
		char *ptr = gic_data.redist_regions[i].redist_base;
		u32 reg = readl_relaxed(ptr + GICR_PIDR2) & 0xf0;
		if (reg != 0x30 && reg != 0x40) {
			pr_warn("No redistributor present @%p\n", ptr);
			break;
		}
		u64 typer;
		do {
			typer = readq_relaxed(ptr + GICR_TYPER);
			ret = fn(&gic_data.redist_regions[i], ptr);
			if (!ret)
				return 0;
			if (gic_data.redist_regions[i].single_redist)
				break;
			if (gic_data.redist_stride) {
				ptr += gic_data.redist_stride;
			} else {
				ptr += FRAME_64K * 2;
				if (typer & GICR_TYPER_VLPIS)
					ptr += FRAME_64K * 2;
			}
		} while (!(typer & GICR_TYPER_LAST));
	}
	return ret ? -ENODEV : 0;
}

int __gic_populate_rdist(struct redist_region *region, char *ptr)
{
	u64 mpidr = __cpu_logical_map[smp_processor_id()];
	u32 aff = (u32)(MPIDR_AFF(mpidr, 3) << 24 | MPIDR_AFF(mpidr, 2) << 16 | MPIDR_AFF(mpidr, 1) << 8 |
			MPIDR_AFF(mpidr, 0));
	u64 typer = readq_relaxed(ptr + GICR_TYPER);
	if ((typer >> 32) == aff) {
		u64 offset = (u64)(ptr - region->redist_base);
		raw_spin_lock_init(&this_rdist()->rd_lock);
		this_rdist()->rd_base = ptr;
		this_rdist()->phys_base = region->phys_base + offset;
		u32 idx = (u32)(region - gic_data.redist_regions);
		pr_info("CPU%d: found redistributor %lx region %d:%pa\n", (int)smp_processor_id(),
			(unsigned long)mpidr, idx, &this_rdist()->phys_base);
		return 0;
	}
	return 1;
}

int gic_populate_rdist(void)
{
	if (gic_iterate_rdists(__gic_populate_rdist) == 0)
		return 0;
	WARN(true, "CPU%d: mpidr %lx has no re-distributor!\n", (int)smp_processor_id(),
	     (unsigned long)__cpu_logical_map[smp_processor_id()]);
	return -ENODEV;
}

int __gic_update_rdist_properties(struct redist_region *, char *ptr)
{
	u64 typer = readq_relaxed(ptr + GICR_TYPER);
	u32 ctlr = readl_relaxed(ptr + GICR_CTLR);
	(void)ctlr;
	if ((typer & GICR_TYPER_VLPIS) && (typer & GICR_TYPER_RVPEID)) {
		u64 val = readq_relaxed(ptr + GICR_VPENDBASER);
		if (val & (1ULL << 63))
			writeq_relaxed(1ULL << 61, ptr + GICR_VPENDBASER);
		val = readq_relaxed(ptr + GICR_VPROPBASER);
		writeq_relaxed(val & ~(1ULL << 63), ptr + GICR_VPROPBASER);
	}
	gic_data.has_vlpis &= !!(typer & GICR_TYPER_VLPIS);
	gic_data.has_rvpeid &= !!(typer & GICR_TYPER_RVPEID);
	gic_data.has_direct_lpi &= !!(typer & GICR_TYPER_DirectLPIS) || !!(typer & GICR_TYPER_RVPEID);
	gic_data.has_vpend_valid_dirty &= !!(typer & GICR_TYPER_DIRTY);
	if (WARN_ON(gic_data.has_rvpeid && !gic_data.has_vlpis)) {
		gic_data.has_vlpis = false;
		gic_data.has_rvpeid = false;
		gic_data.has_direct_lpi = false;
	}
	u32 code = (u32)(typer >> 27) & 0x1f;
	unsigned int ppi = code == 1 ? 48 : code == 2 ? 80 : 16;
	if (ppi < gic_data.ppi_nr)
		gic_data.ppi_nr = ppi;
	return 1;
}

void gic_update_rdist_properties(void)
{
	gic_data.ppi_nr = UINT_MAX;
	gic_iterate_rdists(__gic_update_rdist_properties);
	if (WARN_ON(gic_data.ppi_nr == UINT_MAX))
		gic_data.ppi_nr = 0;
	pr_info("%d PPIs implemented\n", gic_data.ppi_nr);
	if (gic_data.has_vlpis)
		pr_info("GICv4 features: %s%s%s\n", gic_data.has_direct_lpi ? "DirectLPI " : "",
			gic_data.has_rvpeid ? "RVPEID " : "", gic_data.has_vpend_valid_dirty ? "Valid+Dirty " : "");
}

DEFINE_RATELIMIT_STATE(redist_rs, 1500, 5);

void gic_enable_redist(bool enable)
{
	if (gic_data.flags & FLAGS_WORKAROUND_GICR_WAKER_MSM8996)
		return;
	char *rbase = rdist_base();
	u32 val = readl_relaxed(rbase + GICR_WAKER);
	if (enable)
		val &= ~GICR_WAKER_ProcessorSleep;
	else
		val |= GICR_WAKER_ProcessorSleep;
	writel_relaxed(val, rbase + GICR_WAKER);
	if (!enable) {
		val = readl_relaxed(rbase + GICR_WAKER);
		if (!(val & GICR_WAKER_ProcessorSleep))
			return;
	}
	u32 count = 1000000;
	while (--count) {
		val = readl_relaxed(rbase + GICR_WAKER);
		if (enable ^ (bool)(val & GICR_WAKER_ChildrenAsleep))
			break;
		cpu_relax();
		udelay(1);
	}
	if (!count && __ratelimit(&redist_rs))
		pr_err("redistributor failed to %s...\n", enable ? "wakeup" : "sleep");
}

/* ---- CPU interface -------------------------------------------------------------------------------- */

void gic_cpu_sys_reg_init(void)
{
	if (!(gic_read_sre() & 1)) {
		gic_write_sre(gic_read_sre() | 1);
		if (!(gic_read_sre() & 1))
			pr_err("GIC: unable to set SRE (disabled at EL2), panic ahead\n");
	}
	u32 pribits = ((gic_read_ctlr() >> 8) & 0x7) + 1;
	u32 old = gic_read_pmr();
	gic_write_pmr(1U << (8 - pribits));
	bool group0 = gic_read_pmr() != 0;
	gic_write_pmr(old);
	gic_write_pmr(GICC_PRIO_MASK);
	gic_write_bpr1(0);
	gic_write_ctlr(supports_deactivate ? ICC_CTLR_EL1_EOImode_drop : 0);
	if (group0) {
		switch (pribits) {
		case 8:
		case 7:
			write_sysreg(0, SYS_ICC_AP0R3_EL1);
			write_sysreg(0, SYS_ICC_AP0R2_EL1);
			[[fallthrough]];
		case 6:
			write_sysreg(0, SYS_ICC_AP0R1_EL1);
			[[fallthrough]];
		case 5:
		case 4:
			write_sysreg(0, SYS_ICC_AP0R0_EL1);
		}
		isb();
	}
	switch (pribits) {
	case 8:
	case 7:
		write_sysreg(0, SYS_ICC_AP1R3_EL1);
		write_sysreg(0, SYS_ICC_AP1R2_EL1);
		[[fallthrough]];
	case 6:
		write_sysreg(0, SYS_ICC_AP1R1_EL1);
		[[fallthrough]];
	case 5:
	case 4:
		write_sysreg(0, SYS_ICC_AP1R0_EL1);
	}
	isb();
	gic_write_grpen1(1);

	/* Range selectors, needed to reach CPUs with Aff0 above 15. */
	unsigned int this_cpu = smp_processor_id();
	per_cpu(has_rss, this_cpu) = gic_read_ctlr() & ICC_CTLR_EL1_RSS;
	bool need_rss = false;
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		bool have_rss = per_cpu(has_rss, cpu) && per_cpu(has_rss, this_cpu);
		need_rss |= (__cpu_logical_map[cpu] & 0xf0) != 0;
		if (need_rss && !have_rss)
			pr_crit("CPU%d (%lx) can't SGI CPU%d (%lx), no RSS\n", this_cpu,
				(unsigned long)__cpu_logical_map[this_cpu], cpu, (unsigned long)__cpu_logical_map[cpu]);
	}
	static bool rss_reported;
	if (need_rss && !gic_data.has_rss && !rss_reported) {
		rss_reported = true;
		pr_crit("RSS is required but GICD doesn't support it\n");
	}
}

void gic_cpu_init(void)
{
	if (gic_populate_rdist())
		return;
	gic_enable_redist(true);
	if ((gic_data.ppi_nr > 16 || (gic_data.gicd_typer & (1U << 8))) && !(gic_read_ctlr() & ICC_CTLR_EL1_ExtRange))
		WARN(1, "Distributor has extended ranges, but CPU%d doesn't\n", (int)smp_processor_id());
	char *rbase = rdist_sgi_base();
	unsigned int nr = 16 + gic_data.ppi_nr;
	for (unsigned int i = 0; i < nr; i += 32)
		writel_relaxed(~0U, rbase + GICD_IGROUPR + i / 8);
	gic_cpu_config(rbase, (int)nr, gic_redist_wait_for_rwp);
	gic_cpu_sys_reg_init();
}

/* ---- the distributor ---------------------------------------------------------------------------------- */

u32 espi_lines(void)
{
	if (!(gic_data.gicd_typer & (1U << 8)))
		return 0;
	return (((gic_data.gicd_typer >> 27) & 0x1f) + 1) * 32;
}

void gic_dist_init(void)
{
	char *base = gic_data.dist_base;
	writel_relaxed(0, base + GICD_CTLR);
	gic_dist_wait_for_rwp();
	for (unsigned int i = 32; i < gic_data.irq_nr; i += 32)
		writel_relaxed(~0U, base + GICD_IGROUPR + i / 8);
	u32 espi = espi_lines();
	for (u32 i = 0; i < espi; i += 32) {
		writel_relaxed(~0U, base + GICD_ICENABLERnE + i / 8);
		writel_relaxed(~0U, base + GICD_ICACTIVERnE + i / 8);
		writel_relaxed(~0U, base + GICD_IGROUPRnE + i / 8);
	}
	for (u32 i = 0; i < espi; i += 16)
		writel_relaxed(0, base + GICD_ICFGRnE + i / 4);
	for (u32 i = 0; i < espi; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, base + GICD_IPRIORITYRnE + i);
	gic_dist_config(base, (int)gic_data.irq_nr, gic_dist_wait_for_rwp);
	u32 val = GICD_CTLR_ARE_NS | GICD_CTLR_ENABLE_G1A | GICD_CTLR_ENABLE_G1;
	if (gic_data.gicd_typer2 & (1U << 8)) {
		pr_info("Enabling SGIs without active state\n");
		val |= GICD_CTLR_nASSGIreq;
	}
	writel_relaxed(val, base + GICD_CTLR);
	gic_dist_wait_for_rwp();
	u64 affinity = gic_cpu_to_affinity((int)smp_processor_id());
	for (unsigned int i = 32; i < gic_data.irq_nr; i++)
		writeq_relaxed(affinity, base + GICD_IROUTER + i * 8);
	for (u32 i = 0; i < espi; i++)
		writeq_relaxed(affinity, base + GICD_IROUTERnE + i * 8);
}

bool gic_enable_quirk_msm8996(void *data)
{
	((struct gic_chip_data *)data)->flags |= FLAGS_WORKAROUND_GICR_WAKER_MSM8996;
	return true;
}

bool gic_enable_quirk_hip06_07(void *data)
{
	auto *d = (struct gic_chip_data *)data;
	if (d->gicd_typer & (1U << 8)) {
		d->gicd_typer &= ~(3U << 8);
		return true;
	}
	return false;
}

bool gic_enable_quirk_cavium_38539(void *data)
{
	((struct gic_chip_data *)data)->flags |= FLAGS_WORKAROUND_CAVIUM_ERRATUM_38539;
	return true;
}

const struct gic_quirk gic_quirks[] = {
	{ .desc = "GICv3: Qualcomm MSM8996 broken firmware", .compatible = "qcom,msm8996-gic-v3",
	  .init = gic_enable_quirk_msm8996, .iidr = 0, .mask = 0 },
	{ .desc = "GICv3: HIP06 erratum 161010803", .compatible = nullptr, .init = gic_enable_quirk_hip06_07,
	  .iidr = 0x0204043b, .mask = 0xffffffff },
	{ .desc = "GICv3: HIP07 erratum 161010803", .compatible = nullptr, .init = gic_enable_quirk_hip06_07,
	  .iidr = 0x00000000, .mask = 0xffffffff },
	{ .desc = "GICv3: Cavium erratum 38539", .compatible = nullptr, .init = gic_enable_quirk_cavium_38539,
	  .iidr = 0xa000034c, .mask = 0xe8f00fff },
	{ .desc = nullptr, .compatible = nullptr, .init = nullptr, .iidr = 0, .mask = 0 },
};

bool gicv3_nolpi;

int __init gicv3_nolpi_cfg(char *buf)
{
	return kstrtobool(buf, &gicv3_nolpi);
}

int gic_init_bases(char *dist_base, struct redist_region *rdist_regs, u32 nr_redist_regions, u64 redist_stride,
		   struct fwnode_handle *handle)
{
	if (!is_hyp_mode_available())
		supports_deactivate = false;
	if (supports_deactivate)
		pr_info("GIC: Using split EOI/Deactivate mode\n");
	gic_data.fwnode = handle;
	gic_data.dist_base = dist_base;
	gic_data.redist_regions = rdist_regs;
	gic_data.nr_redist_regions = nr_redist_regions;
	gic_data.redist_stride = redist_stride;

	gic_data.gicd_typer = readl_relaxed(dist_base + GICD_TYPER);
	gic_enable_quirks(readl_relaxed(dist_base + GICD_IIDR), gic_quirks, &gic_data);
	unsigned int lines = ((gic_data.gicd_typer & 0x1f) + 1) * 32;
	gic_data.irq_nr = lines > 1020 ? 1020 : lines;
	pr_info("%d SPIs implemented\n", gic_data.irq_nr - 32);
	pr_info("%d Extended SPIs implemented\n", espi_lines());
	if (!(gic_data.flags & FLAGS_WORKAROUND_CAVIUM_ERRATUM_38539))
		gic_data.gicd_typer2 = readl_relaxed(dist_base + GICD_TYPER2);

	gic_data.domain = irq_domain_create_tree(handle, &gic_irq_domain_ops, &gic_data);
	gic_data.rdist = alloc_percpu(struct rdist);
	gic_data.has_vlpis = gic_data.has_rvpeid = gic_data.has_direct_lpi = gic_data.has_vpend_valid_dirty = true;
	if (WARN_ON(!gic_data.domain) || WARN_ON(!gic_data.rdist)) {
		if (gic_data.domain)
			irq_domain_remove(gic_data.domain);
		free_percpu(gic_data.rdist);
		return -ENOMEM;
	}
	irq_domain_update_bus_token(gic_data.domain, DOMAIN_BUS_WIRED);
	gic_data.has_rss = gic_data.gicd_typer & (1U << 26);
	pr_info("Distributor has %sRange Selector support\n", gic_data.has_rss ? "" : "no ");
	/* Message-based SPIs need the MSI layer, which is not built. */
	set_handle_irq(gic_handle_irq);
	gic_update_rdist_properties();
	gic_dist_init();
	gic_cpu_init();

	/* SGIs 0-7 become the IPIs; SGI 7 is allocated but never requested. */
	struct irq_fwspec sgi_fwspec = {};
	sgi_fwspec.fwnode = gic_data.fwnode;
	sgi_fwspec.param_count = 1;
	sgi_fwspec.param[0] = 0;
	int base_sgi = __irq_domain_alloc_irqs(gic_data.domain, -1, 8, NUMA_NO_NODE, &sgi_fwspec, false, nullptr);
	if (!WARN_ON_ONCE(base_sgi <= 0))
		set_smp_ipi_range(base_sgi, 8);
	/* LPIs and the ITS, and the GICv2m frames, come with the MSI layer. */
	return 0;
}

int __init gic_of_init(struct device_node *node, struct device_node *parent)
{
	char *dist_base = (char *)of_iomap(node, 0);
	if (!dist_base) {
		pr_err("%pOF: unable to map gic dist registers\n", node);
		return -ENXIO;
	}
	u32 reg = readl_relaxed(dist_base + GICD_PIDR2) & 0xf0;
	if (reg != 0x30 && reg != 0x40) {
		pr_err("%pOF: no distributor detected, giving up\n", node);
		return -ENODEV;
	}
	u32 nr_redist_regions;
	if (of_property_read_u32_index(node, "#redistributor-regions", 0, &nr_redist_regions))
		nr_redist_regions = 1;
	auto *rdist_regs = (struct redist_region *)kcalloc(nr_redist_regions, sizeof(struct redist_region), GFP_KERNEL);
	if (!rdist_regs)
		return -ENOMEM;
	for (u32 i = 0; i < nr_redist_regions; i++) {
		struct resource res;
		int ret = of_address_to_resource(node, (int)(1 + i), &res);
		rdist_regs[i].redist_base = (char *)of_iomap(node, (int)(1 + i));
		if (ret || !rdist_regs[i].redist_base) {
			pr_err("%pOF: couldn't map region %d\n", node, i);
			kfree(rdist_regs);
			return -ENODEV;
		}
		rdist_regs[i].phys_base = res.start;
	}
	u64 redist_stride;
	if (of_property_read_u64(node, "redistributor-stride", &redist_stride))
		redist_stride = 0;
	gic_enable_of_quirks(node, gic_quirks, &gic_data);
	int err = gic_init_bases(dist_base, rdist_regs, nr_redist_regions, redist_stride, &node->fwnode);
	if (err) {
		kfree(rdist_regs);
		return err;
	}
	/* PPI partitions and the virtualisation hand-off belong to parts not
	 * built (the partition domains, KVM). */
	return 0;
}

} // namespace

early_param("irqchip.gicv3_nolpi", gicv3_nolpi_cfg);
IRQCHIP_DECLARE(gic_v3, "arm,gic-v3", gic_of_init);

/* Per-CPU bring-up of a CPU that comes online (the hot-plug starting step). */
int gic_starting_cpu(unsigned int)
{
	gic_cpu_init();
	return 0;
}

/* Secondary CPUs set up their redistributor and CPU interface as they come
 * up; the boot CPU did at probe time. */
extern "C" int __init gic_smp_init(void)
{
	if (!gic_data.domain)
		return 0;
	return cpuhp_setup_state_nocalls(CPUHP_AP_IRQ_GIC_STARTING, "irqchip/arm/gicv3:starting", gic_starting_cpu,
					 nullptr);
}
early_initcall(gic_smp_init);

bool gic_dist_supports_lpis(void)
{
	return (gic_data.gicd_typer & (1U << 17)) && !gicv3_nolpi;
}
