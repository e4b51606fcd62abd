/* Stack traces saved into arrays of return addresses. */
#pragma once

#include <vemar/types.h>

struct task_struct;
struct pt_regs;

__BEGIN_DECLS
/* The architecture's walker: consume_entry gets each return address until
 * it returns false. */
void arch_stack_walk(bool (*consume_entry)(void *cookie, unsigned long addr), void *cookie,
		     struct task_struct *task, struct pt_regs *regs);
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
/* Another task's trace without its scheduler frames; 0 when its stack is
 * already gone. */
unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
__END_DECLS
