/* Halt, power-off and restart of the machine.  Each masks interrupts and
 * stops the other CPUs first, so nothing runs on after the request. */
#include <vemar/printk.h>
#include <vemar/smp.h>
#include <vemar/reboot.h>
#include <asm/irqflags.h>

/* Installed by the firmware code that can turn the machine off. */
__weak void (*pm_power_off)(void);

namespace {

[[noreturn]] void spin_forever()
{
	for (;;)
		__asm__ volatile("wfi");
}

void stop_other_cpus(void)
{
	smp_send_stop();
}

} // namespace

void machine_halt(void)
{
	local_irq_disable();
	stop_other_cpus();
	spin_forever();
}

void machine_power_off(void)
{
	local_irq_disable();
	stop_other_cpus();
	if (pm_power_off)
		pm_power_off();
}

void machine_restart(char *cmd)
{
	local_irq_disable();
	stop_other_cpus();
	/* No EFI run-time services: the restart handlers (PSCI's among them). */
	do_kernel_restart(cmd);
	pr_emerg("Reboot failed -- System halted\n");
	spin_forever();
}

/* ---- thread state and the context switch ---------------------------- */

#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/task.h>
#include <vemar/clone_flags.h>
#include <asm/ptrace.h>
#include <asm/exception.h>
#include <asm/processor.h>
#include <asm/fpsimd.h>
#include <asm/pointer_auth.h>

namespace {

inline bool is_compat_thread(const struct task_struct *t)
{
	return t->thread_info.flags & (1UL << TIF_32BIT);
}

inline unsigned long read_tpidr_el0()
{
	unsigned long v;
	__asm__ volatile("mrs %0, tpidr_el0" : "=r"(v));
	return v;
}

inline void write_tpidr_el0(unsigned long v)
{
	__asm__ volatile("msr tpidr_el0, %0" ::"r"(v));
}

inline void write_tpidrro_el0(unsigned long v)
{
	__asm__ volatile("msr tpidrro_el0, %0" ::"r"(v));
}

/* The slot TPIDR_EL0 belongs in: tls_value of a 64-bit task, tls2_value
 * of a 32-bit one. */
inline unsigned long *task_user_tls(struct task_struct *t)
{
	return is_compat_thread(t) ? &t->thread.tls2_value : &t->thread.tls_value;
}

void tls_thread_switch(struct task_struct *next)
{
	tls_preserve_current_state();
	/* The read-only register carries a 32-bit task's TLS and is cleared
	 * for everyone else, so nothing leaks between tasks. */
	write_tpidrro_el0(is_compat_thread(next) ? next->thread.tls_value : 0);
	write_tpidr_el0(*task_user_tls(next));
}

} // namespace

void tls_preserve_current_state(void)
{
	*task_user_tls(current) = read_tpidr_el0();
}

/* A new task resumes in ret_from_fork on a frame at the top of its stack.
 * A user task (the child of fork or clone) gets a copy of the parent's
 * user frame with x0 = 0, the parent's TLS unless CL_SET_TLS gives one,
 * and the new stack if one was given.  A kernel thread gets an empty frame
 * whose PSTATE (EL1h with the illegal-return bit) faults if it is ever
 * returned to, and its function and argument in x19 and x20. */
int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz, struct task_struct *p,
		unsigned long tls)
{
	struct pt_regs *childregs = task_pt_regs(p);
	memset(&p->cpu_context, 0, sizeof(p->cpu_context));
	fpsimd_copy_thread(p);
	/* Every task signs its kernel return addresses with a key of its own;
	 * the user keys stay the parent's until exec. */
	ptrauth_keys_init_kernel(&p->thread.keys_kernel);

	if (!(p->flags & (PF_KTHREAD | PF_IO_WORKER))) {
		*childregs = *current_pt_regs();
		childregs->regs[0] = 0;
		*task_user_tls(p) = read_tpidr_el0();
		if (stack_start) {
			if (is_compat_thread(p))
				childregs->regs[13] = stack_start;
			else
				childregs->sp = stack_start;
		}
		if (clone_flags & CL_SET_TLS)
			p->thread.tls_value = tls;
	} else {
		memset(childregs, 0, sizeof(*childregs));
		childregs->pstate = PSR_MODE_EL1h | 0x00100000;
		p->cpu_context.x19 = stack_start;
		p->cpu_context.x20 = stk_sz;
	}
	p->cpu_context.pc = (unsigned long)ret_from_fork;
	p->cpu_context.sp = (unsigned long)childregs;
	p->cpu_context.fp = (unsigned long)&childregs->frame_record;
	return 0;
}

/* Exec: the new program starts with every register zero except the
 * system-call number (the exec call's, for its restart and tracer
 * rules), at pc with stack sp, in 64-bit user mode. */
void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp)
{
	s32 syscall_nr = regs->syscall_nr;
	memset(regs, 0, sizeof(*regs));
	regs->syscall_nr = syscall_nr;
	regs->pc = pc;
	regs->sp = sp;
	regs->pstate = PSR_MODE_EL0t;
}

/* Exec: nothing of the old program's FP state or TLS survives. */
void flush_thread(void)
{
	fpsimd_flush_thread();
	write_tpidr_el0(0);
	current->thread.tls_value = 0;
	current->thread.tls2_value = 0;
	if (is_compat_thread(current))
		write_tpidrro_el0(0);
	__atomic_fetch_and(&current->thread_info.flags, ~(1UL << TIF_TAGGED_ADDR), __ATOMIC_RELAXED);
}

/* Registers a task may return to user mode with (ptrace and sigreturn).
 * PSTATE.SS follows the task's single-step flag; a 64-bit task keeps only
 * the user-settable bits and must be in EL0t with D, A, I, F clear, a
 * 32-bit task in user mode with A, I, F clear.  Invalid registers are
 * forced to a safe PSTATE and reported. */
bool valid_user_regs(struct user_pt_regs *regs, struct task_struct *task)
{
	if (task->thread_info.flags & (1UL << TIF_SINGLESTEP))
		regs->pstate |= PSR_SS_BIT;
	else
		regs->pstate &= ~(u64)PSR_SS_BIT;
	if (is_compat_thread(task)) {
		constexpr u64 AA32_RES0 = (1UL << 20) | (1UL << 22);
		constexpr u64 AA32_MODE_USR = 0x10;
		regs->pstate &= ~AA32_RES0;
		u64 mmfr0;
		__asm__("mrs %0, id_aa64mmfr0_el1" : "=r"(mmfr0));
		bool mixed_endian = ((mmfr0 >> 8) & 0xf) == 1 || ((mmfr0 >> 16) & 0xf) == 1;
		if (!mixed_endian)
			regs->pstate &= ~(u64)PSR_AA32_E_BIT;
		if ((regs->pstate & PSR_MODE32_BIT) && (regs->pstate & 0x1f) == AA32_MODE_USR &&
		    !(regs->pstate & (PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)))
			return true;
		regs->pstate = (regs->pstate & 0xfe0ffe20UL) | AA32_MODE_USR;
		return false;
	}
	regs->pstate &= 0xf3201fdfUL;
	if ((regs->pstate & (PSR_MODE32_BIT | PSR_MODE_MASK)) == PSR_MODE_EL0t &&
	    !(regs->pstate & (PSR_D_BIT | PSR_A_BIT | PSR_I_BIT | PSR_F_BIT)))
		return true;
	regs->pstate &= PSR_N_BIT | PSR_Z_BIT | PSR_C_BIT | PSR_V_BIT;
	return false;
}

/* Exec: new pointer-authentication keys, all address keys enabled (no
 * tags or per-exec mitigation state exist to reset). */
void arch_setup_new_exec(void)
{
	ptrauth_thread_init_user();
}

__sched struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next)
{
	fpsimd_thread_switch(next);
	tls_thread_switch(next);
	/* The entry code finds the task here. */
	__this_cpu_write(__entry_task, next);
	/* Key A changes in cpu_switch_to and on the way to user mode. */
	ptrauth_thread_switch_user(next);
	/* Maintenance issued on this CPU completes before the task may run
	 * elsewhere. */
	__asm__ volatile("dsb ish" ::: "memory");
	if (prev->thread.sctlr_user != next->thread.sctlr_user)
		update_sctlr_el1(next->thread.sctlr_user);
	return cpu_switch_to(prev, next);
}

/* The default idle instruction: returns with interrupts unmasked, at once
 * if one is pending. */
void arch_cpu_idle(void)
{
	__asm__ volatile("dsb sy\n\twfi" ::: "memory");
	local_irq_enable();
}
