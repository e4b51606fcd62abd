/* Routines shared by the GIC drivers: trigger configuration (ICFGR) and the
 * reset state of the distributor's shared lines and a CPU's private ones,
 * and the workaround tables. */
#include "irq-gic-common.h"
#include <vemar/irq.h>
#include <vemar/spinlock.h>
#include <vemar/printk.h>
#include <vemar/of.h>
#include <vemar/errno.h>
#include <asm/io.h>

namespace {
DEFINE_RAW_SPINLOCK(irq_controller_lock);
} // namespace

int gic_configure_irq(unsigned int irq, unsigned int type, void *base, void (*sync_access)(void))
{
	u32 confmask = 0x2U << ((irq % 16) * 2);
	u32 confoff = (irq / 16) * 4;
	int ret = 0;
	unsigned long flags;
	raw_spin_lock_irqsave(&irq_controller_lock, flags);
	u32 val = readl_relaxed((char *)base + confoff);
	u32 oldval = val;
	if (type & TRIGGER_LEVEL_MASK)
		val &= ~confmask;
	else if (type & TRIGGER_EDGE_BOTH)
		val |= confmask;
	if (val != oldval) {
		writel_relaxed(val, (char *)base + confoff);
		if (readl_relaxed((char *)base + confoff) != val)
			ret = -EINVAL;
	}
	raw_spin_unlock_irqrestore(&irq_controller_lock, flags);
	if (sync_access)
		sync_access();
	return ret;
}

void gic_dist_config(void *base, int gic_irqs, void (*sync_access)(void))
{
	char *b = (char *)base;
	/* Every shared line level triggered, active low is not a GIC notion. */
	for (int i = 32; i < gic_irqs; i += 16)
		writel_relaxed(GICD_INT_ACTLOW_LVLTRIG, b + GIC_DIST_CONFIG + i / 4);
	for (int i = 32; i < gic_irqs; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i);
	for (int i = 32; i < gic_irqs; i += 32) {
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ACTIVE_CLEAR + i / 8);
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR + i / 8);
	}
	if (sync_access)
		sync_access();
}

void gic_cpu_config(void *base, int nr, void (*sync_access)(void))
{
	char *b = (char *)base;
	for (int i = 0; i < nr; i += 32) {
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ACTIVE_CLEAR + i / 8);
		writel_relaxed(GICD_INT_EN_CLR_X32, b + GIC_DIST_ENABLE_CLEAR + i / 8);
	}
	for (int i = 0; i < nr; i += 4)
		writel_relaxed(GICD_INT_DEF_PRI_X4, b + GIC_DIST_PRI + i * 4 / 4);
	if (sync_access)
		sync_access();
}

void gic_enable_quirks(u32 iidr, const struct gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (quirks->compatible || quirks->iidr != (iidr & quirks->mask))
			continue;
		if (quirks->init(data))
			pr_info("GIC: enabling workaround for %s\n", quirks->desc);
	}
}

void gic_enable_of_quirks(const struct device_node *np, const struct gic_quirk *quirks, void *data)
{
	for (; quirks->desc; quirks++) {
		if (!quirks->compatible || !of_device_is_compatible(np, quirks->compatible))
			continue;
		if (quirks->init(data))
			pr_info("GIC: enabling workaround for %s\n", quirks->desc);
	}
}
