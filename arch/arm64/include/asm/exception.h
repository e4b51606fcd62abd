/* The C side of exception handling: the per-vector handlers the entry
 * assembly calls (entry-common.cpp), the trap and fault routines they
 * dispatch to (traps.cpp, mm/fault.cpp, debug-monitors.cpp) and the stacks
 * the entry code switches between. */
#pragma once

#include <vemar/types.h>
#include <asm/ptrace.h>
#include <asm/stack_pointer.h>

struct task_struct;

__BEGIN_DECLS
/* Vector handlers (entry.S calls each with its frame). */
void el1t_64_sync_handler(struct pt_regs *regs);
void el1t_64_irq_handler(struct pt_regs *regs);
void el1t_64_fiq_handler(struct pt_regs *regs);
void el1t_64_error_handler(struct pt_regs *regs);
void el1h_64_sync_handler(struct pt_regs *regs);
void el1h_64_irq_handler(struct pt_regs *regs);
void el1h_64_fiq_handler(struct pt_regs *regs);
void el1h_64_error_handler(struct pt_regs *regs);
void el0t_64_sync_handler(struct pt_regs *regs);
void el0t_64_irq_handler(struct pt_regs *regs);
void el0t_64_fiq_handler(struct pt_regs *regs);
void el0t_64_error_handler(struct pt_regs *regs);
void el0t_32_sync_handler(struct pt_regs *regs);
void el0t_32_irq_handler(struct pt_regs *regs);
void el0t_32_fiq_handler(struct pt_regs *regs);
void el0t_32_error_handler(struct pt_regs *regs);
void handle_bad_stack(struct pt_regs *regs) __noreturn;
void asm_exit_to_user_mode(struct pt_regs *regs);
/* SVC from a 64-bit task with the return-to-user work (syscall.cpp). */
void el0_svc(struct pt_regs *regs);
void call_on_irq_stack(struct pt_regs *regs, void (*func)(struct pt_regs *));
void do_interrupt_handler(struct pt_regs *regs, void (*handler)(struct pt_regs *));

extern const char vectors[];
extern void (*handle_arch_irq)(struct pt_regs *);
extern void (*handle_arch_fiq)(struct pt_regs *);
int set_handle_irq(void (*handle_irq)(struct pt_regs *));
int set_handle_fiq(void (*handle_fiq)(struct pt_regs *));

/* Routines (traps.cpp). */
void do_undefinstr(struct pt_regs *regs);
void do_cp15instr(unsigned long esr, struct pt_regs *regs);
void do_sysinstr(unsigned long esr, struct pt_regs *regs);
void do_bti(struct pt_regs *regs);
void do_ptrauth_fault(struct pt_regs *regs, unsigned long esr);
void bad_el0_sync(struct pt_regs *regs, int reason, unsigned long esr);
void do_serror(struct pt_regs *regs, unsigned long esr);
void panic_bad_stack(struct pt_regs *regs, unsigned long esr, unsigned long far) __noreturn;
void __panic_unhandled(struct pt_regs *regs, const char *vector, unsigned long esr) __noreturn;
bool arm64_is_fatal_ras_serror(struct pt_regs *regs, unsigned long esr);
void arm64_serror_panic(struct pt_regs *regs, unsigned long esr) __noreturn;
void arm64_enter_nmi(struct pt_regs *regs);
void arm64_exit_nmi(struct pt_regs *regs);

/* Memory aborts and debug exceptions (mm/fault.cpp). */
void do_mem_abort(unsigned long far, unsigned long esr, struct pt_regs *regs);
void do_sp_pc_abort(unsigned long addr, unsigned long esr, struct pt_regs *regs);
void do_debug_exception(unsigned long addr_if_watchpoint, unsigned long esr, struct pt_regs *regs);
void hook_debug_fault_code(int nr, int (*fn)(unsigned long, unsigned long, struct pt_regs *), int sig,
			   int code, const char *name);

/* Stacks the entry code knows (16 KiB interrupt stack, 4 KiB overflow
 * stack, per CPU), and the task each CPU runs for user entries. */
extern unsigned long overflow_stack[OVERFLOW_STACK_SIZE / sizeof(long)];
extern unsigned long *irq_stack_ptr;
extern struct task_struct *__entry_task;
__END_DECLS

static inline unsigned long read_esr(void)
{
	unsigned long v;
	__asm__ volatile("mrs %0, esr_el1" : "=r"(v));
	return v;
}
static inline unsigned long read_far(void)
{
	unsigned long v;
	__asm__ volatile("mrs %0, far_el1" : "=r"(v));
	return v;
}
static __always_inline void local_daif_restore(unsigned long flags)
{
	__asm__ volatile("msr daif, %0" ::"r"(flags) : "memory");
}
static __always_inline void local_daif_mask(void)
{
	__asm__ volatile("msr daifset, #0xf" ::: "memory");
}
static __always_inline void local_daif_inherit(const struct pt_regs *regs)
{
	local_daif_restore(regs->pstate & DAIF_MASK);
}
