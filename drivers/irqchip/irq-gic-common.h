/* What the GICv2 and GICv3 drivers share: register offsets common to both
 * distributors, the default priority, and the configuration routines. */
#pragma once

#include <vemar/types.h>

struct device_node;

#define GIC_DIST_CTRL 0x000
#define GIC_DIST_CTR 0x004
#define GIC_DIST_IIDR 0x008
#define GIC_DIST_IGROUP 0x080
#define GIC_DIST_ENABLE_SET 0x100
#define GIC_DIST_ENABLE_CLEAR 0x180
#define GIC_DIST_PENDING_SET 0x200
#define GIC_DIST_PENDING_CLEAR 0x280
#define GIC_DIST_ACTIVE_SET 0x300
#define GIC_DIST_ACTIVE_CLEAR 0x380
#define GIC_DIST_PRI 0x400
#define GIC_DIST_TARGET 0x800
#define GIC_DIST_CONFIG 0xc00
#define GIC_DIST_SOFTINT 0xf00

#define GICD_INT_DEF_PRI 0xa0U
#define GICD_INT_DEF_PRI_X4 0xa0a0a0a0U
#define GICD_INT_EN_CLR_X32 0xffffffffU
#define GICD_INT_ACTLOW_LVLTRIG 0x0U
#define GICC_PRIO_MASK 0xf0U

struct gic_quirk {
	const char *desc;
	const char *compatible;
	bool (*init)(void *data);
	u32 iidr;
	u32 mask;
};

int gic_configure_irq(unsigned int irq, unsigned int type, void *base, void (*sync_access)(void));
void gic_dist_config(void *base, int gic_irqs, void (*sync_access)(void));
void gic_cpu_config(void *base, int nr, void (*sync_access)(void));
void gic_enable_quirks(u32 iidr, const struct gic_quirk *quirks, void *data);
void gic_enable_of_quirks(const struct device_node *np, const struct gic_quirk *quirks, void *data);
