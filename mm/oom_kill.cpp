/* The badness of a task: how much memory its death would give back,
 * shifted by its group's score adjustment, in pages. */
#include <vemar/oom.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/mm_space.h>
#include <vemar/rcupdate.h>
#include <vemar/bitops.h>

struct task_struct *find_lock_task_mm(struct task_struct *p)
{
	struct task_struct *t;
	rcu_read_lock();
	for_each_thread(p, t) {
		task_lock(t);
		if (likely(t->mm)) {
			rcu_read_unlock();
			return t;
		}
		task_unlock(t);
	}
	rcu_read_unlock();
	return nullptr;
}

namespace {
/* A vfork child borrows its parent's address space: killing it frees
 * nothing. */
bool in_vfork(struct task_struct *tsk)
{
	rcu_read_lock();
	bool ret = tsk->vfork_done && tsk->real_parent->mm == tsk->mm;
	rcu_read_unlock();
	return ret;
}
} // namespace

long oom_badness(struct task_struct *p, unsigned long totalpages)
{
	if (is_global_init(p) || (p->flags & PF_KTHREAD))
		return OOM_NEVER_KILL;
	p = find_lock_task_mm(p);
	if (!p)
		return OOM_NEVER_KILL;
	long adj = p->signal->oom_score_adj;
	struct mm_struct *mm = p->mm;
	if (adj == OOM_SCORE_ADJ_MIN || test_bit(MMF_OOM_SKIP, &mm->flags) || in_vfork(p)) {
		task_unlock(p);
		return OOM_NEVER_KILL;
	}
	long points = (long)(get_mm_rss(mm) + get_mm_counter(mm, MM_SWAPENTS)) +
		      atomic_long_read(&mm->pgtables_bytes) / PAGE_SIZE;
	task_unlock(p);
	adj *= (long)(totalpages / 1000);
	return points + adj;
}
