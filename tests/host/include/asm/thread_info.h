/* Host layer: the per-task architecture state, laid out as on the target. */
#pragma once

#include <vemar/types.h>

struct thread_info {
	unsigned long flags;
	u64 preempt_count;
	u32 cpu;
	u32 __pad;
};
static_assert(sizeof(struct thread_info) == 24);

/* The thread flags the generic code tests, numbered as on the target. */
#define TIF_SIGPENDING 0
#define TIF_NEED_RESCHED 1
#define TIF_NOTIFY_RESUME 2
#define TIF_NOTIFY_SIGNAL 6
#define TIF_RESTORE_SIGMASK 20
#define TIF_SINGLESTEP 21
#define TIF_32BIT 22
