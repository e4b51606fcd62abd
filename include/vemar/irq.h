/* The generic interrupt layer as interrupt-controller drivers see it: the
 * per-level record irq_data, the chip operations table, the state, status
 * and trigger flags, the flow handlers and the setters that bind a chip and
 * a flow handler to an interrupt number.  Drivers include this; device
 * drivers that only request lines include <vemar/interrupt.h>. */
#pragma once

#include <vemar/types.h>
#include <vemar/cpumask.h>

struct irq_desc;
struct irq_domain;
struct irq_chip;
struct irq_handler_record;
struct msi_desc;
struct msi_msg;
struct device;
struct seq_file;
struct module;
struct pt_regs;

/* Trigger types: bits 0-3 of the state, the status and the request flags. */
#define TRIGGER_NONE 0x0U
#define TRIGGER_EDGE_RISING 0x1U
#define TRIGGER_EDGE_FALLING 0x2U
#define TRIGGER_EDGE_BOTH (TRIGGER_EDGE_FALLING | TRIGGER_EDGE_RISING)
#define TRIGGER_LEVEL_HIGH 0x4U
#define TRIGGER_LEVEL_LOW 0x8U
#define TRIGGER_LEVEL_MASK (TRIGGER_LEVEL_LOW | TRIGGER_LEVEL_HIGH)
#define TRIGGER_SENSE_MASK 0xfU
#define TRIGGER_PROBE 0x10U
static_assert(TRIGGER_EDGE_BOTH == 3 && TRIGGER_LEVEL_MASK == 0xc);

/* State flags (irq_shared_data.state). */
#define ST_TRIGGER_MASK 0xfU
#define ST_AFFINITY_PENDING (1U << 8)
#define ST_ACTIVATED (1U << 9)
#define ST_NO_BALANCING (1U << 10)
#define ST_PER_CPU (1U << 11)
#define ST_AFFINITY_SET (1U << 12)
#define ST_LEVEL (1U << 13)
#define ST_WAKEUP (1U << 14)
#define ST_MOVE_IN_CONTEXT (1U << 15)
#define ST_DISABLED (1U << 16)
#define ST_MASKED (1U << 17)
#define ST_IN_PROGRESS (1U << 18)
#define ST_WAKEUP_ARMED (1U << 19)
#define ST_VCPU_FORWARDED (1U << 20)
#define ST_MANAGED (1U << 21)
#define ST_STARTED (1U << 22)
#define ST_MANAGED_SHUTDOWN (1U << 23)
#define ST_SINGLE_TARGET (1U << 24)
#define ST_DEFAULT_TRIGGER_SET (1U << 25)
#define ST_CAN_RESERVE (1U << 26)
#define ST_MSI_NOMASK_QUIRK (1U << 27)
#define ST_ENFORCE_IRQ_CONTEXT (1U << 28)
#define ST_AFFINITY_ON_ACTIVATE (1U << 29)
#define ST_ENABLED_ON_SUSPEND (1U << 30)

/* Status flags (irq_desc.status): what a platform or driver sets. */
#define IRQ_TYPE_SENSE_MASK TRIGGER_SENSE_MASK
#define IRQ_LEVEL (1U << 8)
#define IRQ_PER_CPU (1U << 9)
#define IRQ_NOPROBE (1U << 10)
#define IRQ_NOREQUEST (1U << 11)
#define IRQ_NOAUTOEN (1U << 12)
#define IRQ_NOBALANCE (1U << 13)
#define IRQ_MOVE_IN_CONTEXT (1U << 14)
#define IRQ_NESTED (1U << 15)
#define IRQ_NOTHREAD (1U << 16)
#define IRQ_PERCPU_DEVID (1U << 17)
#define IRQ_POLLED (1U << 18)
#define IRQ_NOLAZY (1U << 19)
#define IRQ_HIDE (1U << 20)
#define IRQ_NODEBUG (1U << 21)
#define IRQF_MODIFY_MASK 0x1fff0fU
static_assert(IRQF_MODIFY_MASK == (TRIGGER_SENSE_MASK | IRQ_LEVEL | IRQ_PER_CPU | IRQ_NOPROBE | IRQ_NOREQUEST |
				   IRQ_NOAUTOEN | IRQ_NOBALANCE | IRQ_MOVE_IN_CONTEXT | IRQ_NESTED |
				   IRQ_NOTHREAD | IRQ_PERCPU_DEVID | IRQ_POLLED | IRQ_NOLAZY | IRQ_HIDE));

/* Core state flags (irq_desc.core_state). */
#define IRQS_AUTODETECT 0x1U
#define IRQS_SPURIOUS_OFF 0x2U
#define IRQS_POLLING 0x8U
#define IRQS_ONESHOT_MODE 0x20U
#define IRQS_REPLAY 0x40U
#define IRQS_WAITING 0x80U
#define IRQS_PENDING 0x200U
#define IRQS_SUSPEND 0x800U
#define IRQS_TIMING 0x1000U
#define IRQS_IS_NMI 0x2000U
#define IRQS_IN_SYSFS 0x4000U

/* Chip flags (irq_chip.flags). */
#define CHIP_SET_TYPE_MASKED (1UL << 0)
#define CHIP_EOI_IF_HANDLED (1UL << 1)
#define CHIP_MASK_ON_SUSPEND (1UL << 2)
#define CHIP_ONOFFLINE_ENABLED (1UL << 3)
#define CHIP_SKIP_SET_WAKE (1UL << 4)
#define CHIP_ONESHOT_SAFE (1UL << 5)
#define CHIP_EOI_THREADED (1UL << 6)
#define CHIP_LEVEL_MSI (1UL << 7)
#define CHIP_NMI (1UL << 8)
#define CHIP_WAKEUP_ON_SUSPEND (1UL << 9)
#define CHIP_AFFINITY_PRE_STARTUP (1UL << 10)

/* set_affinity / set_type results beyond 0. */
#define IRQ_SET_MASK_OK 0
#define IRQ_SET_MASK_OK_NOCOPY 1
#define IRQ_SET_MASK_OK_DONE 2

/* The state selector of get/set_irqchip_state. */
enum irqchip_irq_state : int {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

/* The part of an interrupt shared by all levels of its hierarchy. */
struct irq_shared_data {
	u32 state;
	u32 node;
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;
	struct cpumask effective_affinity;
	u32 ipi_first_cpu;
};

/* One level of a controller hierarchy for one interrupt. */
struct irq_data {
	u32 mask;
	u32 irq;
	unsigned long hwirq;
	struct irq_shared_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent;
	void *chip_data;
};

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

/* An interrupt controller's operations; every slot is optional. */
struct irq_chip {
	struct device *parent_device;
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_cpu_online)(struct irq_data *data);
	void (*irq_cpu_offline)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

/* The state word accessors every level shares. */
static inline u32 irqd_get_trigger_type(const struct irq_data *d) { return d->common->state & ST_TRIGGER_MASK; }
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	d->common->state = (d->common->state & ~ST_TRIGGER_MASK) | (type & ST_TRIGGER_MASK);
	d->common->state |= ST_DEFAULT_TRIGGER_SET;
}
static inline bool irqd_state(const struct irq_data *d, u32 bits) { return d->common->state & bits; }
static inline void irqd_set(struct irq_data *d, u32 bits) { d->common->state |= bits; }
static inline void irqd_clear(struct irq_data *d, u32 bits) { d->common->state &= ~bits; }
static inline bool irqd_is_forwarded_to_vcpu(const struct irq_data *d) { return irqd_state(d, ST_VCPU_FORWARDED); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_state(d, ST_LEVEL); }
static inline unsigned long irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline void *irq_data_get_irq_chip_data(const struct irq_data *d) { return d->chip_data; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}

__BEGIN_DECLS
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;
extern int nr_irqs;
/* /proc/interrupts: the line printer of a position, and the architecture's
 * lines after the last interrupt (prec: the width of the number column). */
int show_interrupts(struct seq_file *p, void *v);
void arch_show_interrupts(struct seq_file *p, int prec);
extern unsigned long irq_err_count;

/* Flow handlers. */
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_level_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_fasteoi_ack_irq(struct irq_desc *desc);
void handle_fasteoi_mask_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);
void handle_bad_irq(struct irq_desc *desc);

/* Setters (0 or -22 when the number has no descriptor). */
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_msi_desc_off(unsigned int base, unsigned int offset, struct msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
struct irq_data *irq_get_irq_data(unsigned int irq);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

/* Line control; the caller holds the descriptor lock. */
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
int irq_startup(struct irq_desc *desc, bool resend, bool force);
void irq_shutdown(struct irq_desc *desc);
void irq_shutdown_and_deactivate(struct irq_desc *desc);
int irq_activate(struct irq_desc *desc);
int irq_activate_and_startup(struct irq_desc *desc, bool resend);
void irq_cpu_online(void);
void irq_cpu_offline(void);

/* Forwarding to the parent level of a hierarchy. */
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

/* IPIs through the chip's send operations. */
int ipi_send_single(unsigned int virq, unsigned int cpu);
int ipi_send_mask(unsigned int virq, const struct cpumask *dest);
int __ipi_send_single(struct irq_desc *desc, unsigned int cpu);
int __ipi_send_mask(struct irq_desc *desc, const struct cpumask *dest);

/* The architecture's root handler and its IPI range (set by the GIC). */
int set_handle_irq(void (*handle_irq)(struct pt_regs *));
int set_handle_fiq(void (*handle_fiq)(struct pt_regs *));
void set_smp_ipi_range(int ipi_base, int nr_ipi);
__END_DECLS

static inline int irq_set_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
	return 0;
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
