// SPDX-License-Identifier: GPL-2.0
/* Seccomp at every system-call entry of a task with the work flag: the
 * description of the call from its saved registers, strict mode's four
 * calls, and the action the filter chain decides (kernel/seccomp.cpp). */
#include <vemar/seccomp.h>
#include <vemar/errno.h>
#include <vemar/exit.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/bug.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/stack_pointer.h>
#include "seccomp_internal.h"

namespace {

void populate_seccomp_data(struct seccomp_call_data *sd)
{
	struct pt_regs *regs = current_pt_regs();
	sd->nr = regs->syscall_nr;
	sd->arch = test_thread_flag(TIF_32BIT) ? AUDIT_ARCH_ARM : AUDIT_ARCH_AARCH64;
	sd->args[0] = regs->entry_x0;
	for (int i = 1; i < 6; i++)
		sd->args[i] = regs->regs[i];
	sd->instruction_pointer = regs->pc;
}

const int mode1_syscalls[] = { 63, 64, 93, 139, -1 };
const int mode1_syscalls_32[] = { 3, 4, 1, 173, -1 };

void __secure_computing_strict(int this_syscall)
{
	const int *allowed = test_thread_flag(TIF_32BIT) ? mode1_syscalls_32 : mode1_syscalls;
	for (; *allowed != -1; allowed++)
		if (*allowed == this_syscall)
			return;
	current->seccomp.mode = SECCOMP_MODE_DEAD;
	seccomp_log(this_syscall, SIGKILL, SECCOMP_RET_KILL_THREAD, true);
	do_exit(SIGKILL);
}

int __seccomp_filter(int this_syscall, const struct seccomp_call_data *sd, bool recheck_after_trace)
{
	struct seccomp_prog_link *match = nullptr;
	struct seccomp_call_data sd_local;
	struct pt_regs *regs = current_pt_regs();

	if (!sd) {
		populate_seccomp_data(&sd_local);
		sd = &sd_local;
	}
	u32 filter_ret = seccomp_run_filters(sd, &match);
	int data = (int)(filter_ret & SECCOMP_RET_DATA);
	u32 action = filter_ret & SECCOMP_RET_ACTION_FULL;

	switch (action) {
	case SECCOMP_RET_ERRNO:
		if (data > 4095)
			data = 4095;
		regs->regs[0] = (u64)(long)-data;
		goto skip;
	case SECCOMP_RET_TRAP:
		/* The signal frame shows the call's own first argument. */
		regs->regs[0] = regs->entry_x0;
		force_sig_seccomp(this_syscall, data, false);
		goto skip;
	case SECCOMP_RET_TRACE:
		if (recheck_after_trace)
			return 0;
		/* No tracer can ask for seccomp stops. */
		regs->regs[0] = (u64)(long)-ENOSYS;
		goto skip;
	case SECCOMP_RET_USER_NOTIF:
		/* No listener can exist. */
		regs->regs[0] = (u64)(long)-ENOSYS;
		goto skip;
	case SECCOMP_RET_LOG:
		seccomp_log(this_syscall, 0, action, true);
		return 0;
	case SECCOMP_RET_ALLOW:
		return 0;
	case SECCOMP_RET_KILL_THREAD:
	case SECCOMP_RET_KILL_PROCESS:
	default:
		current->seccomp.mode = SECCOMP_MODE_DEAD;
		seccomp_log(this_syscall, SIGSYS, action, true);
		if (action != SECCOMP_RET_KILL_THREAD || get_nr_threads(current) == 1) {
			/* Shown to the core dump as the call was made. */
			regs->regs[0] = regs->entry_x0;
			force_sig_seccomp(this_syscall, data, true);
		} else {
			do_exit(SIGSYS);
		}
		return -1;
	}
skip:
	seccomp_log(this_syscall, 0, action, match ? match->log : false);
	return -1;
}


} // namespace

int __secure_computing(const struct seccomp_call_data *sd)
{
	int mode = current->seccomp.mode;
	int this_syscall = sd ? sd->nr : current_pt_regs()->syscall_nr;
	switch (mode) {
	case SECCOMP_MODE_STRICT:
		__secure_computing_strict(this_syscall);
		return 0;
	case SECCOMP_MODE_FILTER:
		return __seccomp_filter(this_syscall, sd, false);
	case SECCOMP_MODE_DEAD:
		WARN_ON_ONCE(1);
		do_exit(SIGKILL);
	default:
		BUG();
	}
	return -1;
}

