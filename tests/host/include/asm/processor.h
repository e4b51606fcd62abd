/* Host layer: a busy-wait loop lets other test threads run. */
#pragma once

/* The C library's yield, declared alone: its <sched.h> would bring in the
 * scheduler calls the kernel defines under the same names. */
extern "C" int sched_yield(void) noexcept;

static inline void cpu_relax(void)
{
	sched_yield();
}

/* Host layer: waiting for a location to change lets other threads run. */
template <typename T>
static inline void __cmpwait_relaxed(volatile T *ptr, T val)
{
	(void)ptr;
	(void)val;
	sched_yield();
}

static inline void prefetchw(const void *p)
{
	__builtin_prefetch(p, 1);
}

/* Host layer: the architecture's user-thread calls, declared as on the
 * target (the host has no user mode; tests that reach them give their own). */
#include <vemar/types.h>
struct task_struct;
struct pt_regs;
struct bprm;
__BEGIN_DECLS
void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp);
void flush_thread(void);
void arch_setup_new_exec(void);
int arch_setup_additional_pages(struct bprm *bprm, int uses_interp);
void tls_preserve_current_state(void);
__END_DECLS
