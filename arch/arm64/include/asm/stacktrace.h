/* Kernel stack unwinding over frame records ({previous fp, return address},
 * pointed to by x29), and the stacks a record may lie on. */
#pragma once

#include <vemar/types.h>
#include <asm/ptrace.h>
#include <asm/memory.h>

struct task_struct;

enum stack_type {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK = 1,
	STACK_TYPE_IRQ = 2,
	STACK_TYPE_OVERFLOW = 3,
	__NR_STACK_TYPES
};

struct stack_info {
	unsigned long low;
	unsigned long high;
	enum stack_type type;
};

struct stackframe_state {
	unsigned long fp;
	unsigned long pc;
	unsigned long stacks_done; /* bitmap of stack kinds already left */
	unsigned long prev_fp;
	enum stack_type prev_type;
	int graph;
};

/* Removes a pointer-authentication code from a return address: bit 55
 * says whether the upper bits are all ones (kernel) or all zeroes. */
static inline unsigned long ptrauth_strip_insn_pac(unsigned long ptr)
{
	constexpr unsigned long mask = ~((1UL << VA_BITS) - 1);
	return (ptr & (1UL << 55)) ? (ptr | mask) : (ptr & ~mask);
}

__BEGIN_DECLS
void start_backtrace(struct stackframe_state *frame, unsigned long fp, unsigned long pc);
int unwind_frame(struct task_struct *tsk, struct stackframe_state *frame);
void walk_stackframe(struct task_struct *tsk, struct stackframe_state *frame,
		     bool (*fn)(void *, unsigned long), void *data);
void arch_stack_walk(bool (*consume_entry)(void *cookie, unsigned long addr), void *cookie,
		     struct task_struct *task, struct pt_regs *regs);
void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl);
void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl);
void *return_address(unsigned int level);
unsigned long profile_pc(struct pt_regs *regs);
unsigned long get_wchan(struct task_struct *p);
__END_DECLS

/* The user frame at the top of a task's stack. */
#define task_pt_regs(p) ((struct pt_regs *)((unsigned long)(p)->stack + THREAD_SIZE) - 1)
#define current_pt_regs() task_pt_regs(current)
