/* The architected generic timer's counter as the early kernel uses it: one
 * place that reads CNTVCT_EL0 and CNTFRQ_EL0, and the busy-wait on it that
 * the log's time stamps, the panic path and the delay routines share.  It
 * runs from reset and needs no set-up, so it serves before any clock source
 * is registered. */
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
