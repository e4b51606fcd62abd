/* The architecture half of per-CPU data: this CPU's offset lives in
 * TPIDR_EL1, and the CPU number in the running task's thread_info. */
#pragma once

#include <vemar/types.h>
#include <asm/current.h>
#include <asm/thread_info.h>

static __always_inline unsigned long __my_cpu_offset(void)
{
	unsigned long off;
	/* Not volatile, so repeated reads in one section merge; but the read
	 * names the stack as an input, so it is not reused across a call (the
	 * context switch among them: a task may resume on another CPU). */
	__asm__("mrs %0, tpidr_el1" : "=r"(off) : "Q"(*(const unsigned long *)__builtin_frame_address(0)));
	return off;
}

/* Switches the running CPU to another per-CPU area (its own unit, once the
 * per-CPU allocator has built the units). */
static __always_inline void set_my_cpu_offset(unsigned long off)
{
	__asm__ volatile("msr tpidr_el1, %0" ::"r"(off) : "memory");
}

static __always_inline unsigned int raw_smp_processor_id(void)
{
	return ((const struct thread_info *)get_current())->cpu;
}

/* Static per-CPU variables go in their own section; the boot CPU's copy is
 * the link-time image and every CPU is reached through its offset. */
#define __PCPU_ATTRS __section(".data..percpu")
