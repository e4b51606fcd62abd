/* The call a blocked task is in, from the user registers saved at the top
 * of its stack. */
#include <vemar/syscall_info.h>
#include <vemar/sched.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

int task_current_syscall(struct task_struct *target, struct syscall_info *info)
{
	if (target == current || task_is_running(target))
		return 1;
	unsigned long switches = READ_ONCE(target->nr_voluntary_switches) + READ_ONCE(target->nr_involuntary_switches);
	struct pt_regs *regs = task_pt_regs(target);
	info->nr = regs->syscall_nr;
	info->sp = regs->sp;
	info->pc = regs->pc;
	/* x0 is overwritten by the result: the entry keeps the first argument. */
	info->args[0] = regs->entry_x0;
	for (int i = 1; i < 6; i++)
		info->args[i] = regs->regs[i];
	barrier();
	/* It ran in between: what was read may mix two states. */
	if (task_is_running(target) ||
	    switches != READ_ONCE(target->nr_voluntary_switches) + READ_ONCE(target->nr_involuntary_switches))
		return 1;
	return 0;
}
