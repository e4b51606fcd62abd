/* The deadline CPU heap of a root domain: where to send a deadline task.
 * A CPU with no deadline task is free and best; otherwise the CPU whose
 * earliest queued deadline is the latest, which a new task preempts with
 * the least harm.  The CPUs with deadline tasks sit in a max-heap keyed by
 * that deadline (slot 0 the latest); the free ones in a mask. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>
#include <vemar/cpumask.h>

struct task_struct;

/* Slot i of the heap holds (dl, cpu); element c's idx is CPU c's slot, or
 * -1 while CPU c is not in the heap. */
struct cpudl_item {
	u64 dl;
	int cpu;
	int idx;
};

struct cpudl {
	raw_spinlock_t lock;
	int size;
	cpumask_t free_cpus;
	struct cpudl_item *elements;
};

#define IDX_INVALID -1

__BEGIN_DECLS
int cpudl_init(struct cpudl *cp);
void cpudl_cleanup(struct cpudl *cp);
void cpudl_set(struct cpudl *cp, int cpu, u64 dl);
void cpudl_clear(struct cpudl *cp, int cpu);
void cpudl_set_freecpu(struct cpudl *cp, int cpu);
void cpudl_clear_freecpu(struct cpudl *cp, int cpu);
int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask);
__END_DECLS

/* Earlier by wrapping difference, as the run-queue clock's deadlines are
 * compared everywhere. */
static inline bool dl_time_before(u64 a, u64 b)
{
	return (s64)(a - b) < 0;
}
