/* The per-task cache of recently found mappings: four slots hashed by the
 * 2 MiB region of the address, valid while the task's sequence number
 * equals its address space's.  Changing the VMA set bumps the address
 * space's number, which empties every task's cache at its next lookup. */
#include <vemar/mm_space.h>
#include <vemar/sched.h>

namespace {

inline unsigned int vmacache_hash(unsigned long addr)
{
	return (unsigned int)((addr >> 21) & (VMACACHE_SIZE - 1));
}

inline bool vmacache_valid_mm(const struct mm_struct *mm)
{
	return current->mm == mm && !(current->flags & PF_KTHREAD);
}

} // namespace

void vmacache_flush(struct task_struct *tsk)
{
	for (auto &v : tsk->vmacache.vmas)
		v = nullptr;
}

void vmacache_update(unsigned long addr, struct vm_area_struct *newvma)
{
	if (vmacache_valid_mm(newvma->vm_mm))
		current->vmacache.vmas[vmacache_hash(addr)] = newvma;
}

struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr)
{
	if (!vmacache_valid_mm(mm))
		return nullptr;
	struct task_struct *curr = current;
	if (curr->vmacache.seqnum != mm->vmacache_seqnum) {
		curr->vmacache.seqnum = mm->vmacache_seqnum;
		for (auto &v : curr->vmacache.vmas)
			v = nullptr;
		return nullptr;
	}
	unsigned int idx = vmacache_hash(addr);
	for (int i = 0; i < VMACACHE_SIZE; i++) {
		struct vm_area_struct *vma = curr->vmacache.vmas[idx];
		if (vma && vma->vm_start <= addr && vma->vm_end > addr)
			return vma;
		idx = (idx + 1) & (VMACACHE_SIZE - 1);
	}
	return nullptr;
}
