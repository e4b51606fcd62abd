/* Processor hints for busy-wait loops.  cpu_relax (the YIELD hint) is
 * defined with the I/O accessors; this is the header spin loops outside
 * drivers include for it. */
#pragma once

#include <asm/io.h>

/* Waits, without polling, for the location to stop holding val: the
 * exclusive load arms the monitor and a store by another CPU ends the WFE.
 * May return early (any event ends the wait); callers re-check. */
#define __CMPWAIT_CASE(name, sz, ty, w)                                                           \
	static __always_inline void name(volatile void *ptr, unsigned long val)                   \
	{                                                                                          \
		unsigned long tmp;                                                                 \
		__asm__ volatile("sevl\n\twfe\n\tldxr" sz " %" w "0, %1\n\teor %" w "0, %" w "0, %" w \
				 "2\n\tcbnz %" w "0, 1f\n\twfe\n1:"                                   \
				 : "=&r"(tmp), "+Q"(*(volatile ty *)ptr)                              \
				 : "r"(val)                                                           \
				 : "memory");                                                         \
	}
__CMPWAIT_CASE(__cmpwait_1, "b", u8, "w")
__CMPWAIT_CASE(__cmpwait_2, "h", u16, "w")
__CMPWAIT_CASE(__cmpwait_4, "", u32, "w")
__CMPWAIT_CASE(__cmpwait_8, "", u64, "x")
#undef __CMPWAIT_CASE

template <typename T>
static __always_inline void __cmpwait_relaxed(volatile T *ptr, T val)
{
	unsigned long v = 0;
	__builtin_memcpy(&v, &val, sizeof(T));
	if constexpr (sizeof(T) == 1)
		__cmpwait_1(ptr, v);
	else if constexpr (sizeof(T) == 2)
		__cmpwait_2(ptr, v);
	else if constexpr (sizeof(T) == 4)
		__cmpwait_4(ptr, v);
	else
		__cmpwait_8(ptr, v);
}

/* A write-intent prefetch of the line a CPU is about to hand a lock to. */
static __always_inline void prefetchw(const void *p)
{
	__asm__ volatile("prfm pstl1keep, %a0" ::"p"(p));
}

/* ---- user tasks ------------------------------------------------------- */

#include <vemar/types.h>
#include <asm/stack_pointer.h>

struct task_struct;
struct pt_regs;
struct bprm;

/* The user frame of a task: the top of its kernel stack. */
#define task_pt_regs(p) ((struct pt_regs *)((unsigned long)(p)->stack + THREAD_SIZE) - 1)
#define current_pt_regs() task_pt_regs(current)

__BEGIN_DECLS
/* Exec: the new program's registers (all zero but the system-call number;
 * pc, sp, 64-bit user mode), the architecture's reset of the task's
 * thread state, and its part after the new image is set up. */
void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp);
void flush_thread(void);
void arch_setup_new_exec(void);
/* Maps "[vvar]" and "[vdso]" into the new address space of a 64-bit
 * program and records the vDSO base (mm->context.vdso, auxiliary entry
 * AT_SYSINFO_EHDR); 0 or a negative error. */
int arch_setup_additional_pages(struct bprm *bprm, int uses_interp);
struct user_pt_regs;
/* Whether regs may be returned to; invalid ones are made safe first. */
bool valid_user_regs(struct user_pt_regs *regs, struct task_struct *task);
/* Saves the live TPIDR_EL0 into the current task's TLS slot. */
void tls_preserve_current_state(void);
__END_DECLS
