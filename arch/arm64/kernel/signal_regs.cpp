// SPDX-License-Identifier: GPL-2.0
/* The user registers the signal code reads of the current task: the stack
 * pointer (x13 for a 32-bit task) and the program counter, and the register
 * report of a fatal signal. */
#include <vemar/signal.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>

unsigned long current_user_stack_pointer(void)
{
	return user_stack_pointer(current_pt_regs());
}

unsigned long current_user_pc(void)
{
	return current_pt_regs()->pc;
}

void show_user_regs_of_current(void)
{
	__show_regs(current_pt_regs());
}
