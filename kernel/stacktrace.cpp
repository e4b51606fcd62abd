/* Stack traces into arrays of return addresses, over the architecture's
 * walker. */
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/stacktrace.h>

namespace {
struct stacktrace_cookie {
	unsigned long *store;
	unsigned int size;
	unsigned int skip;
	unsigned int len;
};

bool stack_trace_consume_entry(void *cookie, unsigned long addr)
{
	auto *c = (struct stacktrace_cookie *)cookie;
	if (c->len >= c->size)
		return false;
	if (c->skip > 0) {
		c->skip--;
		return true;
	}
	c->store[c->len++] = addr;
	return c->len < c->size;
}

/* A sleeping task's trace starts in the scheduler: leave that out. */
bool stack_trace_consume_entry_nosched(void *cookie, unsigned long addr)
{
	if (in_sched_functions(addr))
		return true;
	return stack_trace_consume_entry(cookie, addr);
}
} // namespace

noinline unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	struct stacktrace_cookie c = { store, size, skipnr + 1, 0 };
	arch_stack_walk(stack_trace_consume_entry, &c, current, nullptr);
	return c.len;
}

noinline unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
					   unsigned int skipnr)
{
	struct stacktrace_cookie c = { store, size, skipnr + (current == tsk), 0 };
	if (!try_get_task_stack(tsk))
		return 0;
	arch_stack_walk(stack_trace_consume_entry_nosched, &c, tsk, nullptr);
	put_task_stack(tsk);
	return c.len;
}
