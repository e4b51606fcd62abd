/* The preemption counter of the running task and the execution-context
 * tests built on it: bits 0-7 count preemption disables, 8-15 softirq
 * disables (bit 8 is set while softirqs are being served), 16-19 hard
 * interrupt nesting, 20-23 NMI nesting.
 *
 * The 64-bit word in thread_info pairs that 32-bit count with a 32-bit
 * word that is 0 when a reschedule is needed and 1 otherwise, so the whole
 * word reads 0 exactly when the count is zero and a reschedule is due: the
 * voluntary preemption point tests one word.  The kernel has no
 * involuntary preemption, so preempt_enable never schedules; it only marks
 * where a section that must not sleep ends (might_sleep and schedule check
 * the count). */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <asm/current.h>
#include <asm/thread_info.h>
#include <asm/irqflags.h>

#define PREEMPT_MASK 0x000000ffUL
#define SOFTIRQ_OFFSET 0x00000100UL
#define SOFTIRQ_MASK 0x0000ff00UL
#define HARDIRQ_OFFSET 0x00010000UL
#define HARDIRQ_MASK 0x000f0000UL
#define NMI_OFFSET 0x00100000UL
#define NMI_MASK 0x00f00000UL
#define PREEMPT_OFFSET 1UL
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

/* The word with count 0 and no reschedule pending. */
#define PREEMPT_NEED_RESCHED_BIT 32
#define PREEMPT_ENABLED (1ULL << PREEMPT_NEED_RESCHED_BIT)
#define INIT_PREEMPT_COUNT PREEMPT_ENABLED

/* thread_info is the first member of task_struct. */
static __always_inline struct thread_info *current_preempt_info(void)
{
	return (struct thread_info *)current;
}

static __always_inline unsigned long preempt_count(void)
{
	return (u32)READ_ONCE(current_preempt_info()->preempt_count);
}

/* Sets the count, keeping the reschedule half. */
static __always_inline void preempt_count_set(unsigned long pc)
{
	u32 *count = (u32 *)&current_preempt_info()->preempt_count;
	WRITE_ONCE(*count, (u32)pc);
}

static __always_inline void preempt_count_add(unsigned long v)
{
	u32 *count = (u32 *)&current_preempt_info()->preempt_count;
	WRITE_ONCE(*count, *count + (u32)v);
}
static __always_inline void preempt_count_sub(unsigned long v)
{
	u32 *count = (u32 *)&current_preempt_info()->preempt_count;
	WRITE_ONCE(*count, *count - (u32)v);
}

/* The inverted reschedule half of the word, for the scheduler. */
static __always_inline void set_preempt_need_resched(void)
{
	u32 *half = (u32 *)&current_preempt_info()->preempt_count + 1;
	WRITE_ONCE(*half, 0U);
}
static __always_inline void clear_preempt_need_resched(void)
{
	u32 *half = (u32 *)&current_preempt_info()->preempt_count + 1;
	WRITE_ONCE(*half, 1U);
}
/* True when the count is zero and a reschedule is due. */
static __always_inline bool should_resched_word(void)
{
	return READ_ONCE(current_preempt_info()->preempt_count) == 0;
}

static __always_inline bool need_resched(void)
{
	return READ_ONCE(current_preempt_info()->flags) & (1UL << TIF_NEED_RESCHED);
}

#define preempt_disable()                  \
	do {                               \
		preempt_count_add(1);      \
		barrier();                 \
	} while (0)
#define preempt_enable()                   \
	do {                               \
		barrier();                 \
		preempt_count_sub(1);      \
	} while (0)
#define preempt_enable_no_resched() preempt_enable()

static __always_inline bool arch_irqs_masked(void)
{
	return irqs_disabled();
}

static inline bool in_hardirq(void) { return preempt_count() & HARDIRQ_MASK; }
static inline bool in_serving_softirq(void) { return preempt_count() & SOFTIRQ_OFFSET; }
static inline bool in_nmi(void) { return preempt_count() & NMI_MASK; }
/* Any interrupt context: hard or soft interrupt, NMI, or softirqs off. */
static inline bool in_interrupt(void) { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
static inline bool in_atomic(void) { return preempt_count() != 0; }

__BEGIN_DECLS
/* Reports a sleeping call from atomic context or with interrupts masked. */
void __might_sleep(const char *file, int line);
int __cond_resched(void);
__END_DECLS

/* The checks are expanded in line and call out only when they find work:
 * a sleeping call in atomic context, or a reschedule due. */
#define might_sleep()                                                    \
	do {                                                             \
		if (unlikely(preempt_count() != 0 || arch_irqs_masked())) \
			__might_sleep(__FILE__, __LINE__);               \
	} while (0)
static __always_inline int cond_resched(void)
{
	return unlikely(should_resched_word()) ? __cond_resched() : 0;
}
#define might_resched() cond_resched()
