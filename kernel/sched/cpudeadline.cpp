/* The deadline CPU heap (see cpudeadline.h).  Set and clear run under the
 * heap's lock, inside the run-queue lock of the CPU whose earliest
 * deadline changed; find reads the free mask and slot 0 without it, and
 * its callers check again under the run-queue locks before moving a
 * task. */
#include "cpudeadline.h"
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

inline int parent(int i) { return (i - 1) >> 1; }
inline int left_child(int i) { return (i << 1) + 1; }
inline int right_child(int i) { return (i << 1) + 2; }

void heapify_down(struct cpudl *cp, int idx)
{
	if (left_child(idx) >= cp->size)
		return;
	u64 orig_dl = cp->elements[idx].dl;
	int orig_cpu = cp->elements[idx].cpu;
	for (;;) {
		int l = left_child(idx), r = right_child(idx);
		int largest = idx;
		u64 largest_dl = orig_dl;
		if (l < cp->size && dl_time_before(orig_dl, cp->elements[l].dl)) {
			largest = l;
			largest_dl = cp->elements[l].dl;
		}
		if (r < cp->size && dl_time_before(largest_dl, cp->elements[r].dl))
			largest = r;
		if (largest == idx)
			break;
		cp->elements[idx].cpu = cp->elements[largest].cpu;
		cp->elements[idx].dl = cp->elements[largest].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = largest;
	}
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

void heapify_up(struct cpudl *cp, int idx)
{
	if (idx == 0)
		return;
	u64 orig_dl = cp->elements[idx].dl;
	int orig_cpu = cp->elements[idx].cpu;
	do {
		int p = parent(idx);
		if (dl_time_before(orig_dl, cp->elements[p].dl))
			break;
		cp->elements[idx].cpu = cp->elements[p].cpu;
		cp->elements[idx].dl = cp->elements[p].dl;
		cp->elements[cp->elements[idx].cpu].idx = idx;
		idx = p;
	} while (idx != 0);
	cp->elements[idx].cpu = orig_cpu;
	cp->elements[idx].dl = orig_dl;
	cp->elements[orig_cpu].idx = idx;
}

void heapify(struct cpudl *cp, int idx)
{
	if (idx > 0 && dl_time_before(cp->elements[parent(idx)].dl, cp->elements[idx].dl))
		heapify_up(cp, idx);
	else
		heapify_down(cp, idx);
}

} // namespace

int cpudl_init(struct cpudl *cp)
{
	raw_spin_lock_init(&cp->lock);
	cp->size = 0;
	cpumask_clear(&cp->free_cpus);
	cp->elements = static_cast<struct cpudl_item *>(kcalloc(nr_cpu_ids, sizeof(struct cpudl_item), GFP_KERNEL));
	if (!cp->elements)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		cp->elements[i].idx = IDX_INVALID;
	return 0;
}

void cpudl_cleanup(struct cpudl *cp)
{
	kfree(cp->elements);
	cp->elements = nullptr;
}

void cpudl_set(struct cpudl *cp, int cpu, u64 dl)
{
	WARN_ON(!cpu_present((unsigned)cpu));
	unsigned long flags;
	raw_spin_lock_irqsave(&cp->lock, flags);
	int old_idx = cp->elements[cpu].idx;
	if (old_idx == IDX_INVALID) {
		int new_idx = cp->size++;
		cp->elements[new_idx].dl = dl;
		cp->elements[new_idx].cpu = cpu;
		cp->elements[cpu].idx = new_idx;
		heapify_up(cp, new_idx);
		cpumask_clear_cpu((unsigned)cpu, &cp->free_cpus);
	} else {
		cp->elements[old_idx].dl = dl;
		heapify(cp, old_idx);
	}
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

void cpudl_clear(struct cpudl *cp, int cpu)
{
	WARN_ON(!cpu_present((unsigned)cpu));
	unsigned long flags;
	raw_spin_lock_irqsave(&cp->lock, flags);
	int old_idx = cp->elements[cpu].idx;
	if (old_idx != IDX_INVALID) {
		int new_cpu = cp->elements[cp->size - 1].cpu;
		cp->elements[old_idx].dl = cp->elements[cp->size - 1].dl;
		cp->elements[old_idx].cpu = new_cpu;
		cp->size--;
		cp->elements[new_cpu].idx = old_idx;
		cp->elements[cpu].idx = IDX_INVALID;
		heapify(cp, old_idx);
		cpumask_set_cpu((unsigned)cpu, &cp->free_cpus);
	}
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

void cpudl_set_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_set_cpu((unsigned)cpu, &cp->free_cpus);
}

void cpudl_clear_freecpu(struct cpudl *cp, int cpu)
{
	cpumask_clear_cpu((unsigned)cpu, &cp->free_cpus);
}

int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask)
{
	if (later_mask && cpumask_and(later_mask, &cp->free_cpus, p->cpus_ptr))
		return 1;
	int best_cpu = READ_ONCE(cp->elements[0].cpu);
	u64 max_dl = READ_ONCE(cp->elements[0].dl);
	WARN_ON(best_cpu != -1 && !cpu_present((unsigned)best_cpu));
	if (READ_ONCE(cp->size) > 0 && cpumask_test_cpu((unsigned)best_cpu, p->cpus_ptr) &&
	    dl_time_before(p->dl.deadline, max_dl)) {
		if (later_mask)
			cpumask_set_cpu((unsigned)best_cpu, later_mask);
		return 1;
	}
	return 0;
}
