/* The preemption counter of the running task and the execution-context
 * tests built on it: bits 0-7 count preemption disables, 8-15 softirq
 * disables (bit 8 is set while softirqs are being served), 16-19 hard
 * interrupt nesting, 20-23 NMI nesting. */
#pragma once

#include <vemar/types.h>
#include <asm/current.h>
#include <asm/thread_info.h>

#define PREEMPT_MASK 0x000000ffUL
#define SOFTIRQ_OFFSET 0x00000100UL
#define SOFTIRQ_MASK 0x0000ff00UL
#define HARDIRQ_OFFSET 0x00010000UL
#define HARDIRQ_MASK 0x000f0000UL
#define NMI_OFFSET 0x00100000UL
#define NMI_MASK 0x00f00000UL

/* thread_info is the first member of task_struct. */
static inline unsigned long preempt_count(void)
{
	return (unsigned long)READ_ONCE(((const struct thread_info *)current)->preempt_count);
}

static inline void preempt_count_set(unsigned long pc)
{
	WRITE_ONCE(((struct thread_info *)current)->preempt_count, pc);
}

static inline bool in_hardirq(void) { return preempt_count() & HARDIRQ_MASK; }
static inline bool in_serving_softirq(void) { return preempt_count() & SOFTIRQ_OFFSET; }
static inline bool in_nmi(void) { return preempt_count() & NMI_MASK; }
/* Any interrupt context: hard or soft interrupt, NMI, or softirqs off. */
static inline bool in_interrupt(void) { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
