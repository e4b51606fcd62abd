/* The architected generic timer: the one place that touches its system
 * registers.  The counters (CNTVCT_EL0, CNTPCT_EL0) and CNTFRQ_EL0 run from
 * reset and need no set-up, so the busy-waits of the panic path and the
 * delay routines use them before any clock source exists; the timer driver
 * (drivers/clocksource/arm_arch_timer.cpp) programs the per-CPU timers
 * through the accessors below. */
#pragma once

#include <vemar/types.h>
#include <asm/sysreg.h>
#include <asm/processor.h>

/* The counter, ordered after the instructions before it. */
static inline u64 __arch_counter_get_cntvct(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

/* Ticks per second, as the firmware programmed it (0 on a broken setup). */
static inline u64 arch_timer_get_cntfrq(void)
{
	return read_sysreg(cntfrq_el0);
}

static inline u64 __arch_counter_get_cntpct(void)
{
	isb();
	return read_sysreg(cntpct_el0);
}

/* Timer control bits (CNTx_CTL). */
#define ARCH_TIMER_CTRL_ENABLE (1U << 0)
#define ARCH_TIMER_CTRL_IT_MASK (1U << 1)
#define ARCH_TIMER_CTRL_IT_STAT (1U << 2)

/* Kernel control (CNTKCTL_EL1): user access and the event stream. */
#define ARCH_TIMER_USR_PCT_ACCESS_EN (1U << 0)
#define ARCH_TIMER_USR_VCT_ACCESS_EN (1U << 1)
#define ARCH_TIMER_VIRT_EVT_EN (1U << 2)
#define ARCH_TIMER_EVT_TRIGGER_SHIFT 4
#define ARCH_TIMER_EVT_TRIGGER_MASK (0xFU << ARCH_TIMER_EVT_TRIGGER_SHIFT)
#define ARCH_TIMER_USR_VT_ACCESS_EN (1U << 8)
#define ARCH_TIMER_USR_PT_ACCESS_EN (1U << 9)

enum arch_timer_kind { ARCH_TIMER_PHYS, ARCH_TIMER_VIRT };

static inline u32 arch_timer_get_ctrl(enum arch_timer_kind k)
{
	return (u32)(k == ARCH_TIMER_PHYS ? read_sysreg(cntp_ctl_el0) : read_sysreg(cntv_ctl_el0));
}

static inline void arch_timer_set_ctrl(enum arch_timer_kind k, u32 ctrl)
{
	if (k == ARCH_TIMER_PHYS)
		write_sysreg(ctrl, cntp_ctl_el0);
	else
		write_sysreg(ctrl, cntv_ctl_el0);
	isb();
}

static inline void arch_timer_set_tval(enum arch_timer_kind k, u32 tval)
{
	if (k == ARCH_TIMER_PHYS)
		write_sysreg(tval, cntp_tval_el0);
	else
		write_sysreg(tval, cntv_tval_el0);
	isb();
}

static inline u32 arch_timer_get_cntkctl(void)
{
	return (u32)read_sysreg(cntkctl_el1);
}

static inline void arch_timer_set_cntkctl(u32 cntkctl)
{
	write_sysreg(cntkctl, cntkctl_el1);
	isb();
}

__BEGIN_DECLS
/* The counter timekeeping and sched_clock read: physical or virtual, as the
 * timer driver chose (virtual until then). */
extern u64 (*arch_timer_read_counter)(void);
u32 arch_timer_get_rate(void);
bool arch_timer_evtstrm_available(void);
__END_DECLS

/* Spins until the counter has advanced by ticks; wrap-safe. */
static inline void arch_counter_spin(u64 ticks)
{
	u64 end = __arch_counter_get_cntvct() + ticks;
	while ((s64)(__arch_counter_get_cntvct() - end) < 0)
		cpu_relax();
}

static inline void arch_counter_spin_ms(unsigned int ms)
{
	arch_counter_spin(arch_timer_get_cntfrq() / 1000 * ms);
}
