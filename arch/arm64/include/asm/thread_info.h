/* Per-task architecture state at the start of task_struct. */
#pragma once

#include <vemar/types.h>
#include <asm/stack_pointer.h>

struct thread_info {
	unsigned long flags;	/* return-to-user and system-call work bits */
	u64 preempt_count;
	u32 cpu;
	u32 __pad;
};
static_assert(sizeof(struct thread_info) == 24);
