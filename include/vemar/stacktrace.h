/* Stack traces saved into arrays of return addresses. */
#pragma once

#include <vemar/types.h>

struct task_struct;

__BEGIN_DECLS
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
/* Another task's trace without its scheduler frames; 0 when its stack is
 * already gone. */
unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
__END_DECLS
