/* The Arm architected timer: the system counter as the clock source
 * "arch_sys_counter" and the sched_clock counter, and each CPU's timer as its
 * clock-event device "arch_sys_timer", interrupting through a per-CPU
 * interrupt (PPI).  Found in the device tree as "arm,armv8-timer" or
 * "arm,armv7-timer". */
#include <asm/cpufeature.h>
#include <vemar/cpuhotplug.h>
#include <vemar/clocksource.h>
#include <vemar/clockchips.h>
#include <vemar/sched_clock.h>
#include <vemar/interrupt.h>
#include <vemar/irq.h>
#include <vemar/of.h>
#include <vemar/of_irq.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/printk.h>
#include <vemar/kstrtox.h>
#include <vemar/bitops.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <asm/arch_timer.h>
#include <asm/virt.h>

#undef pr_fmt
#define pr_fmt(fmt) "arch_timer: " fmt

__BEGIN_DECLS
int arch_timer_of_init(struct device_node *np);
__END_DECLS

u64 (*arch_timer_read_counter)(void) = __arch_counter_get_cntvct;

namespace {

enum arch_timer_ppi_nr {
	ARCH_TIMER_PHYS_SECURE_PPI,
	ARCH_TIMER_PHYS_NONSECURE_PPI,
	ARCH_TIMER_VIRT_PPI,
	ARCH_TIMER_HYP_PPI,
	ARCH_TIMER_HYP_VIRT_PPI,
	ARCH_TIMER_MAX_TIMER_PPI,
};

constexpr const char *arch_timer_ppi_names[ARCH_TIMER_MAX_TIMER_PPI] = {
	"sec-phys", "phys", "virt", "hyp-phys", "hyp-virt",
};

constexpr unsigned int ARCH_TIMER_TYPE_CP15 = 1U << 0;
constexpr unsigned int ARCH_TIMER_TYPE_MEM = 1U << 1;

u32 arch_timer_rate;
int arch_timer_ppi[ARCH_TIMER_MAX_TIMER_PPI];
enum arch_timer_ppi_nr arch_timer_uses_ppi = ARCH_TIMER_VIRT_PPI;
bool arch_timer_c3stop;
bool arch_counter_suspend_stop;
unsigned int arch_timers_present;
bool evtstrm_enable = true;
struct cpumask evtstrm_available;
bool arch_timer_irq_requested;

DEFINE_PER_CPU(struct clock_event_device, arch_timer_evt);

u64 arch_counter_read(struct clocksource *cs)
{
	return arch_timer_read_counter();
}

struct clocksource clocksource_counter = {
	.read = arch_counter_read,
	.mask = CLOCKSOURCE_MASK(56),
	.name = "arch_sys_counter",
	.rating = 400,
	.id = CSID_ARM_ARCH_COUNTER,
	.vdso_mode = VDSO_CLOCKMODE_ARCHTIMER,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

/* The hypervisor's view of the counter (for a guest's timers). */
u64 arch_counter_read_cc(const struct cyclecounter *cc)
{
	return arch_timer_read_counter();
}

struct cyclecounter cyclecounter = {
	.read = arch_counter_read_cc,
	.mask = CLOCKSOURCE_MASK(56),
};

struct timecounter arch_timer_timecounter;

inline enum arch_timer_kind timer_kind(void)
{
	return arch_timer_uses_ppi == ARCH_TIMER_VIRT_PPI || arch_timer_uses_ppi == ARCH_TIMER_HYP_VIRT_PPI
		       ? ARCH_TIMER_VIRT
		       : ARCH_TIMER_PHYS;
}

irqreturn_t timer_handler(enum arch_timer_kind k, struct clock_event_device *evt)
{
	u32 ctrl = arch_timer_get_ctrl(k);
	if (!(ctrl & ARCH_TIMER_CTRL_IT_STAT))
		return IRQ_UNHANDLED;
	/* Masked until the next event is programmed: the line is level. */
	arch_timer_set_ctrl(k, ctrl | ARCH_TIMER_CTRL_IT_MASK);
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

irqreturn_t arch_timer_handler_phys(int irq, void *dev_id)
{
	return timer_handler(ARCH_TIMER_PHYS, (struct clock_event_device *)dev_id);
}

irqreturn_t arch_timer_handler_virt(int irq, void *dev_id)
{
	return timer_handler(ARCH_TIMER_VIRT, (struct clock_event_device *)dev_id);
}

int timer_shutdown(enum arch_timer_kind k)
{
	arch_timer_set_ctrl(k, arch_timer_get_ctrl(k) & ~ARCH_TIMER_CTRL_ENABLE);
	return 0;
}

int arch_timer_shutdown_virt(struct clock_event_device *clk)
{
	return timer_shutdown(ARCH_TIMER_VIRT);
}

int arch_timer_shutdown_phys(struct clock_event_device *clk)
{
	return timer_shutdown(ARCH_TIMER_PHYS);
}

void set_next_event(enum arch_timer_kind k, unsigned long evt)
{
	u32 ctrl = arch_timer_get_ctrl(k);
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	arch_timer_set_tval(k, (u32)evt);
	arch_timer_set_ctrl(k, ctrl);
}

int arch_timer_set_next_event_virt(unsigned long evt, struct clock_event_device *clk)
{
	set_next_event(ARCH_TIMER_VIRT, evt);
	return 0;
}

int arch_timer_set_next_event_phys(unsigned long evt, struct clock_event_device *clk)
{
	set_next_event(ARCH_TIMER_PHYS, evt);
	return 0;
}

void arch_timer_configure_evtstream(void)
{
	/* A nominal 10 kHz stream: the divider is the power of two nearest
	 * to rate / 10000 / 2. */
	u32 div = arch_timer_rate / 10000 / 2;
	int lsb = div ? (int)__fls(div) : 0;
	if (lsb > 0 && (div & (1U << (lsb - 1))))
		lsb++;
	if (lsb > 15)
		lsb = 15;
	u32 cntkctl = arch_timer_get_cntkctl();
	cntkctl &= ~ARCH_TIMER_EVT_TRIGGER_MASK;
	cntkctl |= ARCH_TIMER_VIRT_EVT_EN | ((u32)lsb << ARCH_TIMER_EVT_TRIGGER_SHIFT);
	arch_timer_set_cntkctl(cntkctl);
	/* User programs learn of the stream from their hardware capabilities. */
	elf_hwcap |= 1UL << 2;
	compat_elf_hwcap |= 1U << 21;
	cpumask_set_cpu(smp_processor_id(), &evtstrm_available);
}

void arch_counter_set_user_access(void)
{
	u32 cntkctl = arch_timer_get_cntkctl();
	cntkctl &= ~(ARCH_TIMER_USR_PT_ACCESS_EN | ARCH_TIMER_USR_VT_ACCESS_EN | ARCH_TIMER_USR_PCT_ACCESS_EN |
		     ARCH_TIMER_VIRT_EVT_EN | ARCH_TIMER_USR_VCT_ACCESS_EN);
	cntkctl |= ARCH_TIMER_USR_VCT_ACCESS_EN;
	arch_timer_set_cntkctl(cntkctl);
}

void __arch_timer_setup(struct clock_event_device *clk)
{
	clk->features = CLOCK_EVT_FEAT_ONESHOT;
	if (arch_timer_c3stop)
		clk->features |= CLOCK_EVT_FEAT_C3STOP;
	clk->name = "arch_sys_timer";
	clk->rating = 450;
	clk->irq = arch_timer_ppi[arch_timer_uses_ppi];
	clk->cpumask = cpumask_of(smp_processor_id());
	if (timer_kind() == ARCH_TIMER_VIRT) {
		clk->set_state_shutdown = arch_timer_shutdown_virt;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_virt;
		clk->set_next_event = arch_timer_set_next_event_virt;
	} else {
		clk->set_state_shutdown = arch_timer_shutdown_phys;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_phys;
		clk->set_next_event = arch_timer_set_next_event_phys;
	}
	clk->set_state_shutdown(clk);
	clockevents_config_and_register(clk, arch_timer_rate, 0xf, 0x7fffffff);
}

int arch_timer_starting_cpu(unsigned int cpu)
{
	struct clock_event_device *clk = this_cpu_ptr(&arch_timer_evt);
	__arch_timer_setup(clk);

	unsigned int irq = (unsigned int)arch_timer_ppi[arch_timer_uses_ppi];
	struct irq_data *d = irq_get_irq_data(irq);
	u32 flags = d ? irqd_get_trigger_type(d) : 0;
	if (flags != TRIGGER_LEVEL_HIGH && flags != TRIGGER_LEVEL_LOW) {
		pr_warn("WARNING: Invalid trigger for IRQ%d, assuming level low\n", irq);
		pr_warn("WARNING: Please fix your firmware\n");
		flags = TRIGGER_LEVEL_LOW;
	}
	enable_percpu_irq(irq, flags);
	if (arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI && arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI] > 0)
		enable_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI], flags);

	arch_counter_set_user_access();
	if (evtstrm_enable)
		arch_timer_configure_evtstream();
	return 0;
}

int arch_timer_register(void)
{
	int err;
	unsigned int ppi = (unsigned int)arch_timer_ppi[arch_timer_uses_ppi];
	irq_handler_t handler = timer_kind() == ARCH_TIMER_VIRT ? arch_timer_handler_virt : arch_timer_handler_phys;

	err = request_percpu_irq(ppi, handler, "arch_timer", &arch_timer_evt);
	if (!err && arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI &&
	    arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI] > 0) {
		unsigned int ns = (unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI];
		err = request_percpu_irq(ns, handler, "arch_timer", &arch_timer_evt);
		if (err)
			free_percpu_irq(ppi, &arch_timer_evt);
	}
	if (err) {
		pr_err("can't register interrupt %d (%d)\n", ppi, err);
		return err;
	}
	arch_timer_irq_requested = true;
	/* The boot CPU starts its timer here; the others through their
	 * hot-plug starting step. */
	return arch_timer_starting_cpu(smp_processor_id());
}

int arch_timer_dying_cpu(unsigned int)
{
	unsigned int irq = (unsigned int)arch_timer_ppi[arch_timer_uses_ppi];
	disable_percpu_irq(irq);
	if (arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI && arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI] > 0)
		disable_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI]);
	struct clock_event_device *clk = this_cpu_ptr(&arch_timer_evt);
	timer_shutdown(timer_kind());
	(void)clk;
	return 0;
}

} // namespace

extern "C" int __init arch_timer_smp_init(void)
{
	if (!arch_timer_irq_requested)
		return 0;
	return cpuhp_setup_state_nocalls(CPUHP_AP_ARM_ARCH_TIMER_STARTING, "clockevents/arm/arch_timer:starting",
					 arch_timer_starting_cpu, arch_timer_dying_cpu);
}
early_initcall(arch_timer_smp_init);

namespace {

void arch_timer_common_init(void)
{
	u32 rate = arch_timer_rate;
	pr_info("%s%s%s timer(s) running at %lu.%02luMHz (%s%s%s).\n",
		(arch_timers_present & ARCH_TIMER_TYPE_CP15) ? "cp15" : "",
		(arch_timers_present == (ARCH_TIMER_TYPE_CP15 | ARCH_TIMER_TYPE_MEM)) ? " and " : "",
		(arch_timers_present & ARCH_TIMER_TYPE_MEM) ? "mmio" : "", (unsigned long)rate / 1000000,
		(unsigned long)(rate / 10000) % 100,
		(arch_timers_present & ARCH_TIMER_TYPE_CP15) ? (timer_kind() == ARCH_TIMER_VIRT ? "virt" : "phys") : "",
		"", "");

	if (is_hyp_mode_available() && timer_kind() != ARCH_TIMER_VIRT)
		arch_timer_read_counter = __arch_counter_get_cntpct;
	else
		arch_timer_read_counter = __arch_counter_get_cntvct;

	if (!arch_counter_suspend_stop)
		clocksource_counter.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;
	u64 start_count = arch_timer_read_counter();
	clocksource_register_hz(&clocksource_counter, rate);
	cyclecounter.mult = clocksource_counter.mult;
	cyclecounter.shift = clocksource_counter.shift;
	timecounter_init(&arch_timer_timecounter, &cyclecounter, start_count);
	sched_clock_register(arch_timer_read_counter, 56, rate);
}

int lookup_ppi(struct device_node *np, int i, bool by_name)
{
	if (by_name)
		return of_irq_get_byname(np, arch_timer_ppi_names[i]);
	return of_irq_get(np, i);
}

int __init early_evtstrm_cfg(char *buf)
{
	return kstrtobool(buf, &evtstrm_enable) == 0;
}

} // namespace

early_param("clocksource.arm_arch_timer.evtstrm", early_evtstrm_cfg);

u32 arch_timer_get_rate(void)
{
	return arch_timer_rate;
}

bool arch_timer_evtstrm_available(void)
{
	return cpumask_test_cpu(smp_processor_id(), &evtstrm_available);
}

int __init arch_timer_of_init(struct device_node *np)
{
	if (arch_timers_present & ARCH_TIMER_TYPE_CP15) {
		pr_warn("multiple nodes in dt, skipping\n");
		return 0;
	}
	arch_timers_present |= ARCH_TIMER_TYPE_CP15;

	bool by_name = of_find_property(np, "interrupt-names", nullptr) != nullptr;
	for (int i = ARCH_TIMER_PHYS_SECURE_PPI; i < ARCH_TIMER_MAX_TIMER_PPI; i++) {
		int irq = lookup_ppi(np, i, by_name);
		arch_timer_ppi[i] = irq > 0 ? irq : 0;
	}

	if (!arch_timer_rate) {
		u32 freq;
		if (of_property_read_u32_index(np, "clock-frequency", 0, &freq) == 0)
			arch_timer_rate = freq;
		else
			arch_timer_rate = (u32)arch_timer_get_cntfrq();
	}
	if (!arch_timer_rate)
		pr_warn("frequency not available\n");
	else if (arch_timer_rate < 1000000)
		pr_warn("frequency %u Hz is below 1 MHz\n", arch_timer_rate);

	arch_timer_c3stop = !of_find_property(np, "always-on", nullptr);

	if (is_kernel_in_hyp_mode())
		arch_timer_uses_ppi = ARCH_TIMER_HYP_PPI;
	else if (is_hyp_mode_available() || !arch_timer_ppi[ARCH_TIMER_VIRT_PPI])
		arch_timer_uses_ppi = ARCH_TIMER_PHYS_NONSECURE_PPI;
	else
		arch_timer_uses_ppi = ARCH_TIMER_VIRT_PPI;

	arch_counter_suspend_stop = of_find_property(np, "arm,no-tick-in-suspend", nullptr) != nullptr;

	if (!arch_timer_ppi[arch_timer_uses_ppi]) {
		pr_err("No interrupt available, giving up\n");
		return -EINVAL;
	}
	int ret = arch_timer_register();
	if (ret)
		return ret;
	arch_timer_common_init();
	return 0;
}
