/* The task descriptor.  Only what start-up needs so far; the process and
 * scheduler code extend it.  The offsets pinned below are read by assembly
 * and by the compiler's stack protector. */
#pragma once

#include <vemar/types.h>
#include <asm/thread_info.h>
#include <asm/current.h>
#include <asm/memory.h>

#define STACK_END_MAGIC 0x57ac6e9dUL

struct task_struct {
	struct thread_info thread_info;
	unsigned long stack_canary;
	void *stack;
	unsigned int __state;
	int pid;
	char comm[16];
};
static_assert(__builtin_offsetof(struct task_struct, stack_canary) == TSK_STACK_CANARY);
static_assert(__builtin_offsetof(struct task_struct, stack) == TSK_STACK);
static_assert(__builtin_offsetof(struct task_struct, thread_info.cpu) == TSK_TI_CPU);

__BEGIN_DECLS
extern struct task_struct init_task;
extern unsigned long init_stack[THREAD_SIZE / sizeof(unsigned long)];
void set_task_stack_end_magic(struct task_struct *tsk);
__END_DECLS

static inline unsigned long *end_of_stack(const struct task_struct *p)
{
	return (unsigned long *)p->stack;
}
