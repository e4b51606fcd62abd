/* Masking of IRQ and FIQ on the local CPU (DAIF.I and DAIF.F). */
#pragma once

#include <vemar/types.h>

static __always_inline void local_irq_disable(void)
{
	__asm__ volatile("msr daifset, #3" ::: "memory");
}
static __always_inline void local_irq_enable(void)
{
	__asm__ volatile("msr daifclr, #3" ::: "memory");
}
static __always_inline unsigned long local_save_flags(void)
{
	unsigned long flags;
	__asm__ volatile("mrs %0, daif" : "=r"(flags)::"memory");
	return flags;
}
static __always_inline unsigned long local_irq_save(void)
{
	unsigned long flags = local_save_flags();
	local_irq_disable();
	return flags;
}
static __always_inline void local_irq_restore(unsigned long flags)
{
	__asm__ volatile("msr daif, %0" ::"r"(flags) : "memory");
}
static __always_inline bool irqs_disabled_flags(unsigned long flags)
{
	return flags & (1UL << 7);
}
static __always_inline bool irqs_disabled(void)
{
	return irqs_disabled_flags(local_save_flags());
}
