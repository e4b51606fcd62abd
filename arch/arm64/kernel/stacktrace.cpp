/* Stack unwinding over frame records and the call traces of reports.  The
 * stacks a record may lie on: the task's 16 KiB stack, and for the running
 * task also this CPU's interrupt and overflow stacks. */
#include <vemar/printk.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/percpu.h>
#include <asm/stacktrace.h>
#include <asm/exception.h>
#include "unwind_core.h"

namespace {

unwind_core::stacks stacks_of(struct task_struct *tsk)
{
	unwind_core::stacks s{};
	unsigned long task_low = (unsigned long)tsk->stack;
	s.r[s.count++] = { task_low, task_low + THREAD_SIZE, unwind_core::STACK_TASK };
	if (tsk == current) {
		unsigned long irq = (unsigned long)irq_stack_ptr;
		if (irq)
			s.r[s.count++] = { irq, irq + IRQ_STACK_SIZE, unwind_core::STACK_IRQ };
		unsigned long ovf = (unsigned long)this_cpu_ptr(&overflow_stack);
		s.r[s.count++] = { ovf, ovf + OVERFLOW_STACK_SIZE, unwind_core::STACK_OVERFLOW };
	}
	s.final_fp = (unsigned long)task_pt_regs(tsk)->frame_record;
	return s;
}

} // namespace

void start_backtrace(struct stackframe_state *frame, unsigned long fp, unsigned long pc)
{
	*frame = {};
	frame->fp = fp;
	frame->pc = pc;
}

int unwind_frame(struct task_struct *tsk, struct stackframe_state *frame)
{
	if (!tsk)
		tsk = current;
	unwind_core::stacks s = stacks_of(tsk);
	unwind_core::state st = { frame->fp, frame->pc, frame->stacks_done, frame->prev_fp,
				  (int)frame->prev_type };
	int ret = unwind_core::step(st, s, [](unsigned long a) { return *(const unsigned long *)a; });
	if (ret)
		return ret;
	/* Function-graph return addresses are replaced with the tracer. */
	frame->fp = st.fp;
	frame->pc = st.pc;
	frame->stacks_done = st.stacks_done;
	frame->prev_fp = st.prev_fp;
	frame->prev_type = (enum stack_type)st.prev_type;
	return 0;
}

void walk_stackframe(struct task_struct *tsk, struct stackframe_state *frame,
		     bool (*fn)(void *, unsigned long), void *data)
{
	for (;;) {
		if (!fn(data, frame->pc))
			break;
		if (unwind_frame(tsk, frame))
			break;
	}
}

noinline void arch_stack_walk(bool (*consume_entry)(void *cookie, unsigned long addr), void *cookie,
			      struct task_struct *task, struct pt_regs *regs)
{
	struct stackframe_state frame;
	if (regs)
		start_backtrace(&frame, regs->regs[29], regs->pc);
	else if (!task || task == current)
		/* The caller's frame pointer is saved in this function's record. */
		start_backtrace(&frame, *(unsigned long *)__builtin_frame_address(0),
				(unsigned long)__builtin_return_address(0));
	else
		/* A blocked task resumes where the context switch saved it. */
		start_backtrace(&frame, task->cpu_context.fp, task->cpu_context.pc);
	walk_stackframe(task, &frame, consume_entry, cookie);
}

noinline void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl)
{
	struct stackframe_state frame;
	bool skip = regs != nullptr;
	if (regs && user_mode(regs))
		return;
	if (!tsk)
		tsk = current;
	if (tsk != current)
		return; /* blocked tasks: with the context switch */
	start_backtrace(&frame, (unsigned long)__builtin_frame_address(0), (unsigned long)dump_backtrace);
	printk("%sCall trace:\n", loglvl);
	do {
		if (skip) {
			/* Until the exception's own record: the frame's PC is the
			 * interrupted instruction, the record's is a return. */
			if (frame.fp != regs->regs[29])
				continue;
			skip = false;
			printk("%s %pSb\n", loglvl, (void *)regs->pc);
			continue;
		}
		printk("%s %pSb\n", loglvl, (void *)frame.pc);
	} while (!unwind_frame(tsk, &frame));
}

void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl)
{
	dump_backtrace(nullptr, tsk, loglvl);
	barrier();
}

namespace {
struct return_address_data {
	unsigned int level;
	void *addr;
};

bool save_return_addr(void *d, unsigned long pc)
{
	auto *data = (struct return_address_data *)d;
	if (!data->level) {
		data->addr = (void *)pc;
		return false;
	}
	--data->level;
	return true;
}
} // namespace

noinline void *return_address(unsigned int level)
{
	struct return_address_data data = { level + 2, nullptr };
	struct stackframe_state frame;
	start_backtrace(&frame, (unsigned long)__builtin_frame_address(0), (unsigned long)return_address);
	walk_stackframe(current, &frame, save_return_addr, &data);
	return data.level ? nullptr : data.addr;
}

unsigned long profile_pc(struct pt_regs *regs)
{
	/* No lock functions are set apart yet: the PC is the PC. */
	return instruction_pointer(regs);
}

extern "C" char __sched_text_start[], __sched_text_end[];

/* The scheduler's own code and the sleeping paths of the waits and locks,
 * gathered in one section: a sleeping task's wait channel is the first
 * caller outside it. */
bool in_sched_functions(unsigned long addr)
{
	return addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end;
}

unsigned long get_wchan(struct task_struct *p)
{
	if (!p || p == current || task_is_running(p))
		return 0;
	if (!try_get_task_stack(p))
		return 0;
	/* From the context switch's saved record up through the callers;
	 * the records lie on the task's own stack, which the unwinder checks,
	 * so a task woken meanwhile gives a wrong answer, never a bad read. */
	struct stackframe_state frame;
	unsigned long ret = 0;
	start_backtrace(&frame, p->cpu_context.fp, p->cpu_context.pc);
	for (int count = 0; count < 17; count++) {
		if (unwind_frame(p, &frame))
			break;
		if (!in_sched_functions(frame.pc)) {
			ret = frame.pc;
			break;
		}
	}
	put_task_stack(p);
	return ret;
}
