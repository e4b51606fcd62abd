/* Host layer: a test process has no interrupts; masking is a no-op that
 * still tracks the state so code that asserts on it behaves. */
#pragma once

static thread_local unsigned long host_irq_flags;

static inline void local_irq_disable(void) { host_irq_flags = 1UL << 7; }
static inline void local_irq_enable(void) { host_irq_flags = 0; }
static inline unsigned long local_save_flags(void) { return host_irq_flags; }
static inline unsigned long local_irq_save(void)
{
	unsigned long f = host_irq_flags;
	local_irq_disable();
	return f;
}
static inline void local_irq_restore(unsigned long flags) { host_irq_flags = flags; }
static inline bool irqs_disabled_flags(unsigned long flags) { return flags & (1UL << 7); }
static inline bool irqs_disabled(void) { return irqs_disabled_flags(host_irq_flags); }
