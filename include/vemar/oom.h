/* What the out-of-memory rules give the rest of the system: the badness
 * score of a task and the thread of a group that still has an address
 * space. */
#pragma once

#include <vemar/types.h>

struct task_struct;

/* The score of a task that must never be chosen. */
#define OOM_NEVER_KILL (-0x7fffffffffffffffL - 1)
#define OOM_SCORE_ADJ_MIN (-1000)
#define OOM_SCORE_ADJ_MAX 1000
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15
#define OOM_DISABLE (-17)

__BEGIN_DECLS
/* A thread of p's group with an address space, returned with its task
 * lock held; none when every thread has dropped its own. */
struct task_struct *find_lock_task_mm(struct task_struct *p);
long oom_badness(struct task_struct *p, unsigned long totalpages);
__END_DECLS
