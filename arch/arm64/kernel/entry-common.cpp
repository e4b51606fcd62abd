/* Exception class dispatch: one handler per vector, called by entry.S with
 * the frame.  Each reads the syndrome, picks the routine by exception class,
 * sets the interrupt mask the routine runs with, keeps the preemption count
 * and RCU informed of the context, and on the way back to user mode runs the
 * task's pending work with everything masked.  Nothing here may be traced. */
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/panic.h>
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/bug.h>
#include <vemar/syscalls.h>
#include <asm/fpsimd.h>
#include <asm/signal.h>
#include <asm/exception.h>
#include <asm/esr.h>
#include <asm/memory.h>

#define __noinstr __section(".noinstr.text") notrace

/* Services of later subsystems.  Until they exist the references stay
 * empty and each call site does what the system does without them. */
__BEGIN_DECLS
void rcu_irq_enter(void) __weak;
void rcu_irq_exit(void) __weak;
void rcu_nmi_enter(void) __weak;
void rcu_nmi_exit(void) __weak;
void do_el0_svc_compat(struct pt_regs *regs) __weak;
__END_DECLS

/* The overflow stack, one per CPU; entry.S switches to its top. */
DEFINE_PER_CPU(unsigned long[OVERFLOW_STACK_SIZE / sizeof(long)], overflow_stack) __aligned(16);
/* The task a user entry loads into SP_EL0; the context switch keeps it. */
DEFINE_PER_CPU(struct task_struct *, __entry_task) = &init_task;

namespace {

/* ---- context tracking ------------------------------------------------ */

void enter_from_kernel_mode(struct pt_regs *regs)
{
	regs->rcu_exit_needed = 0;
	/* pid 0 is the idle task: RCU ignores an idle CPU until told. */
	if (current->pid == 0 && rcu_irq_enter) {
		rcu_irq_enter();
		regs->rcu_exit_needed = 1;
	}
}

void exit_to_kernel_mode(struct pt_regs *regs)
{
	if (regs->rcu_exit_needed && rcu_irq_exit)
		rcu_irq_exit();
}

void enter_el1_dbg(struct pt_regs *regs)
{
	regs->irq_trace_state = 0;
	if (rcu_nmi_enter)
		rcu_nmi_enter();
}

void exit_el1_dbg(struct pt_regs *regs)
{
	if (rcu_nmi_exit)
		rcu_nmi_exit();
}

void exit_to_user_mode(struct pt_regs *regs)
{
	local_daif_mask();
	unsigned long flags = READ_ONCE(current->thread_info.flags);
	if (flags & _TIF_WORK_MASK)
		do_notify_resume(regs, flags);
}

/* ---- EL1 ------------------------------------------------------------- */

template <typename Fn>
void el1_routine(struct pt_regs *regs, Fn routine)
{
	enter_from_kernel_mode(regs);
	local_daif_inherit(regs);
	routine();
	local_daif_mask();
	exit_to_kernel_mode(regs);
}

void el1_dbg(struct pt_regs *regs, unsigned long esr)
{
	unsigned long far = read_far();
	enter_el1_dbg(regs);
	do_debug_exception(far, esr, regs);
	exit_el1_dbg(regs);
}

void el1_interrupt(struct pt_regs *regs, void (*handler)(struct pt_regs *))
{
	local_daif_restore(DAIF_PROCCTX_NOIRQ);
	enter_from_kernel_mode(regs);
	do_interrupt_handler(regs, handler);
	exit_to_kernel_mode(regs);
}

/* ---- EL0 ------------------------------------------------------------- */

template <typename Fn>
void el0_routine(struct pt_regs *regs, Fn routine)
{
	local_daif_restore(DAIF_PROCCTX);
	routine();
	exit_to_user_mode(regs);
}

void el0_dbg(struct pt_regs *regs, unsigned long esr)
{
	do_debug_exception(read_far(), esr, regs);
	local_daif_restore(DAIF_PROCCTX);
	exit_to_user_mode(regs);
}

void el0_svc_compat(struct pt_regs *regs)
{
	if (do_el0_svc_compat)
		do_el0_svc_compat(regs);
	else
		regs->regs[0] = (u32)-38;
	exit_to_user_mode(regs);
}

/* FP/SIMD and SVE traps (asm/fpsimd.h). */
void el0_fp(struct pt_regs *regs, unsigned long esr, void (*routine)(unsigned long, struct pt_regs *))
{
	el0_routine(regs, [&] { routine(esr, regs); });
}

void el0_interrupt(struct pt_regs *regs, void (*handler)(struct pt_regs *))
{
	local_daif_restore(DAIF_PROCCTX_NOIRQ);
	do_interrupt_handler(regs, handler);
	exit_to_user_mode(regs);
}

void el0_error(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	local_daif_restore(DAIF_ERRCTX);
	arm64_enter_nmi(regs);
	do_serror(regs, esr);
	arm64_exit_nmi(regs);
	local_daif_restore(DAIF_PROCCTX);
	exit_to_user_mode(regs);
}

[[noreturn]] void default_handle_irq(struct pt_regs *regs)
{
	panic("IRQ taken without a root IRQ handler\n");
}

[[noreturn]] void default_handle_fiq(struct pt_regs *regs)
{
	panic("FIQ taken without a root FIQ handler\n");
}

} // namespace

void (*handle_arch_irq)(struct pt_regs *) = default_handle_irq;
void (*handle_arch_fiq)(struct pt_regs *) = default_handle_fiq;

int set_handle_irq(void (*handle_irq)(struct pt_regs *))
{
	if (handle_arch_irq != default_handle_irq)
		return -16;
	handle_arch_irq = handle_irq;
	pr_info("Root IRQ handler: %ps\n", (void *)handle_irq);
	return 0;
}

int set_handle_fiq(void (*handle_fiq)(struct pt_regs *))
{
	if (handle_arch_fiq != default_handle_fiq)
		return -16;
	handle_arch_fiq = handle_fiq;
	return 0;
}

void do_interrupt_handler(struct pt_regs *regs, void (*handler)(struct pt_regs *))
{
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	unsigned long base = (unsigned long)current->stack;
	if (sp - base < THREAD_SIZE)
		call_on_irq_stack(regs, handler);
	else
		handler(regs);
}

/* ---- NMI-like contexts (SError, unhandled exceptions, overflow) ------- */

void arm64_enter_nmi(struct pt_regs *regs)
{
	regs->irq_trace_state = 0;
	struct thread_info *ti = &current->thread_info;
	/* All four NMI count bits set: nesting beyond what can be counted. */
	if ((ti->preempt_count & NMI_MASK) == NMI_MASK)
		BUG();
	ti->preempt_count += NMI_OFFSET + HARDIRQ_OFFSET;
	barrier();
	if (rcu_nmi_enter)
		rcu_nmi_enter();
}

void arm64_exit_nmi(struct pt_regs *regs)
{
	if (rcu_nmi_exit)
		rcu_nmi_exit();
	struct thread_info *ti = &current->thread_info;
	if (!(ti->preempt_count & NMI_MASK))
		BUG();
	barrier();
	ti->preempt_count -= NMI_OFFSET + HARDIRQ_OFFSET;
}

/* ---- the handlers ----------------------------------------------------- */

extern "C" {

__noinstr void el1t_64_sync_handler(struct pt_regs *regs)
{
	__panic_unhandled(regs, "64-bit el1t sync", read_esr());
}
__noinstr void el1t_64_irq_handler(struct pt_regs *regs)
{
	__panic_unhandled(regs, "64-bit el1t irq", read_esr());
}
__noinstr void el1t_64_fiq_handler(struct pt_regs *regs)
{
	__panic_unhandled(regs, "64-bit el1t fiq", read_esr());
}
__noinstr void el1t_64_error_handler(struct pt_regs *regs)
{
	__panic_unhandled(regs, "64-bit el1t error", read_esr());
}

__noinstr void el1h_64_sync_handler(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	switch (ESR_ELx_EC(esr)) {
	case ESR_ELx_EC_DABT_CUR:
	case ESR_ELx_EC_IABT_CUR: {
		unsigned long far = read_far();
		el1_routine(regs, [&] { do_mem_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_PC_ALIGN: {
		unsigned long far = read_far();
		el1_routine(regs, [&] { do_sp_pc_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_SYS64:
	case ESR_ELx_EC_UNKNOWN:
		el1_routine(regs, [&] { do_undefinstr(regs); });
		break;
	case ESR_ELx_EC_BREAKPT_CUR:
	case ESR_ELx_EC_SOFTSTP_CUR:
	case ESR_ELx_EC_WATCHPT_CUR:
	case ESR_ELx_EC_BRK64:
		el1_dbg(regs, esr);
		break;
	case ESR_ELx_EC_FPAC:
		el1_routine(regs, [&] { do_ptrauth_fault(regs, esr); });
		break;
	default:
		__panic_unhandled(regs, "64-bit el1h sync", esr);
	}
}

__noinstr void el1h_64_irq_handler(struct pt_regs *regs)
{
	el1_interrupt(regs, handle_arch_irq);
}

__noinstr void el1h_64_fiq_handler(struct pt_regs *regs)
{
	el1_interrupt(regs, handle_arch_fiq);
}

__noinstr void el1h_64_error_handler(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	local_daif_restore(DAIF_ERRCTX);
	arm64_enter_nmi(regs);
	do_serror(regs, esr);
	arm64_exit_nmi(regs);
}

} // extern "C"

namespace {

/* Every class of el0t_64_sync_handler but the system call. */
__noinstr void el0t_64_sync_other(struct pt_regs *regs, unsigned long esr)
{
	switch (ESR_ELx_EC(esr)) {
	case ESR_ELx_EC_DABT_LOW:
	case ESR_ELx_EC_IABT_LOW: {
		unsigned long far = read_far();
		el0_routine(regs, [&] { do_mem_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_FP_ASIMD:
		el0_fp(regs, esr, do_fpsimd_acc);
		break;
	case ESR_ELx_EC_SVE:
		el0_fp(regs, esr, do_sve_acc);
		break;
	case ESR_ELx_EC_FP_EXC64:
		el0_fp(regs, esr, do_fpsimd_exc);
		break;
	case ESR_ELx_EC_SYS64:
	case ESR_ELx_EC_WFx:
		el0_routine(regs, [&] { do_sysinstr(esr, regs); });
		break;
	case ESR_ELx_EC_SP_ALIGN:
		el0_routine(regs, [&] { do_sp_pc_abort(regs->sp, esr, regs); });
		break;
	case ESR_ELx_EC_PC_ALIGN: {
		unsigned long far = read_far();
		el0_routine(regs, [&] { do_sp_pc_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_UNKNOWN:
		el0_routine(regs, [&] { do_undefinstr(regs); });
		break;
	case ESR_ELx_EC_BTI:
		el0_routine(regs, [&] { do_bti(regs); });
		break;
	case ESR_ELx_EC_BREAKPT_LOW:
	case ESR_ELx_EC_SOFTSTP_LOW:
	case ESR_ELx_EC_WATCHPT_LOW:
	case ESR_ELx_EC_BRK64:
		el0_dbg(regs, esr);
		break;
	case ESR_ELx_EC_FPAC:
		el0_routine(regs, [&] { do_ptrauth_fault(regs, esr); });
		break;
	default:
		el0_routine(regs, [&] { bad_el0_sync(regs, 0, esr); });
	}
}

} // namespace

extern "C" {

/* System calls go straight through, without a frame of their own here:
 * el0_svc (syscall.cpp) does the return-to-user work itself, and the
 * registers are all reloaded from the exception frame after this returns,
 * so none need clearing. */
__noinstr __attribute__((zero_call_used_regs("skip"))) void el0t_64_sync_handler(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	if (__builtin_expect(ESR_ELx_EC(esr) == ESR_ELx_EC_SVC64, 1))
		el0_svc(regs);
	else
		el0t_64_sync_other(regs, esr);
}

__noinstr void el0t_64_irq_handler(struct pt_regs *regs)
{
	el0_interrupt(regs, handle_arch_irq);
}
__noinstr void el0t_64_fiq_handler(struct pt_regs *regs)
{
	el0_interrupt(regs, handle_arch_fiq);
}
__noinstr void el0t_64_error_handler(struct pt_regs *regs)
{
	el0_error(regs);
}

__noinstr void el0t_32_sync_handler(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	switch (ESR_ELx_EC(esr)) {
	case ESR_ELx_EC_SVC32:
		el0_svc_compat(regs);
		break;
	case ESR_ELx_EC_DABT_LOW:
	case ESR_ELx_EC_IABT_LOW: {
		unsigned long far = read_far();
		el0_routine(regs, [&] { do_mem_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_FP_ASIMD:
		el0_fp(regs, esr, do_fpsimd_acc);
		break;
	case ESR_ELx_EC_FP_EXC32:
		el0_fp(regs, esr, do_fpsimd_exc);
		break;
	case ESR_ELx_EC_PC_ALIGN: {
		unsigned long far = read_far();
		el0_routine(regs, [&] { do_sp_pc_abort(far, esr, regs); });
		break;
	}
	case ESR_ELx_EC_UNKNOWN:
	case ESR_ELx_EC_CP14_MR:
	case ESR_ELx_EC_CP14_LS:
	case ESR_ELx_EC_CP14_64:
		el0_routine(regs, [&] { do_undefinstr(regs); });
		break;
	case ESR_ELx_EC_CP15_32:
	case ESR_ELx_EC_CP15_64:
		el0_routine(regs, [&] { do_cp15instr(esr, regs); });
		break;
	case ESR_ELx_EC_BREAKPT_LOW:
	case ESR_ELx_EC_SOFTSTP_LOW:
	case ESR_ELx_EC_WATCHPT_LOW:
	case ESR_ELx_EC_BKPT32:
		el0_dbg(regs, esr);
		break;
	default:
		el0_routine(regs, [&] { bad_el0_sync(regs, 0, esr); });
	}
}

__noinstr void el0t_32_irq_handler(struct pt_regs *regs)
{
	el0_interrupt(regs, handle_arch_irq);
}
__noinstr void el0t_32_fiq_handler(struct pt_regs *regs)
{
	el0_interrupt(regs, handle_arch_fiq);
}
__noinstr void el0t_32_error_handler(struct pt_regs *regs)
{
	el0_error(regs);
}

__noinstr void asm_exit_to_user_mode(struct pt_regs *regs)
{
	exit_to_user_mode(regs);
}

__noinstr void handle_bad_stack(struct pt_regs *regs)
{
	unsigned long esr = read_esr();
	unsigned long far = read_far();
	arm64_enter_nmi(regs);
	panic_bad_stack(regs, esr, far);
}

} // extern "C"
