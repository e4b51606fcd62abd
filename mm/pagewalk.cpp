/* The page-table walker: one descent through the four table levels of a
 * user range, area by area, for the users that visit entries (the memory
 * statistics files and the like). */
#include <vemar/pagewalk.h>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <vemar/errno.h>
#include <asm/pgtable.h>
#include "internal.h"

namespace {
inline unsigned long level_end(unsigned long addr, unsigned long size, unsigned long end)
{
	unsigned long next = (addr + size) & ~(size - 1);
	return next - 1 < end - 1 ? next : end;
}

int walk_pte_range(pteval_t *pmd, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	spinlock_t *ptl;
	int err = 0;
	pteval_t *pte = pte_map_lock(pmd, addr, &ptl);
	for (;;) {
		err = ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		addr += PAGE_SIZE;
		if (addr == end)
			break;
		pte++;
	}
	spin_unlock(ptl);
	return err;
}

int walk_pmd_range(pteval_t *pud, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	pteval_t *pmd = pmd_offset(pud, addr);
	int err = 0;
	do {
		unsigned long next = level_end(addr, PMD_SIZE, end);
	again:
		pteval_t pmdval = READ_ONCE(*pmd);
		if (pmd_none(pmdval)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 3, walk);
			if (err)
				break;
			continue;
		}
		walk->action = WALK_SUBTREE;
		if (ops->pmd_entry)
			err = ops->pmd_entry(pmd, addr, next, walk);
		if (err)
			break;
		if (walk->action == WALK_AGAIN)
			goto again;
		if (walk->action == WALK_CONTINUE || !ops->pte_entry)
			continue;
		/* User tables map no block entries here: only tables are
		 * descended. */
		pmdval = READ_ONCE(*pmd);
		if (pmd_none(pmdval) || !pmd_table(pmdval))
			continue;
		err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			break;
	} while (pmd++, addr = level_end(addr, PMD_SIZE, end), addr != end);
	return err;
}

int walk_pud_range(pteval_t *pgd, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	pteval_t *pud = pud_offset(pgd, addr);
	int err = 0;
	do {
		unsigned long next = level_end(addr, PUD_SIZE, end);
	again:
		pteval_t pudval = READ_ONCE(*pud);
		if (pud_none(pudval)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 2, walk);
			if (err)
				break;
			continue;
		}
		walk->action = WALK_SUBTREE;
		if (ops->pud_entry)
			err = ops->pud_entry(pud, addr, next, walk);
		if (err)
			break;
		if (walk->action == WALK_AGAIN)
			goto again;
		if (walk->action == WALK_CONTINUE || (!ops->pmd_entry && !ops->pte_entry))
			continue;
		if (!pmd_table(READ_ONCE(*pud)))
			continue;
		err = walk_pmd_range(pud, addr, next, walk);
		if (err)
			break;
	} while (pud++, addr = level_end(addr, PUD_SIZE, end), addr != end);
	return err;
}

int walk_pgd_range(unsigned long addr, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	pteval_t *pgd = pgd_offset_pgd(walk->pgd ? walk->pgd : walk->mm->pgd, addr);
	int err = 0;
	do {
		unsigned long next = level_end(addr, PGDIR_SIZE, end);
		if (ops->pgd_entry) {
			err = ops->pgd_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (!ops->p4d_entry && !ops->pud_entry && !ops->pmd_entry && !ops->pte_entry)
			continue;
		pteval_t pgdval = READ_ONCE(*pgd);
		if (pgd_none(pgdval) || pgd_bad(pgdval)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 0, walk);
			if (err)
				break;
			continue;
		}
		if (ops->p4d_entry) {
			err = ops->p4d_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (ops->pud_entry || ops->pmd_entry || ops->pte_entry)
			err = walk_pud_range(pgd, addr, next, walk);
		if (err)
			break;
	} while (pgd++, addr = level_end(addr, PGDIR_SIZE, end), addr != end);
	return err;
}

/* Areas mapping raw frames are not walked: they are one hole. */
int walk_page_test(unsigned long start, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	if (ops->test_walk)
		return ops->test_walk(start, end, walk);
	if (walk->vma->vm_flags & VM_PFNMAP) {
		int err = 1;
		if (ops->pte_hole)
			err = ops->pte_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

int __walk_page_range(unsigned long start, unsigned long end, struct page_walk *walk)
{
	const struct page_walk_ops *ops = walk->ops;
	struct vm_area_struct *vma = walk->vma;
	int err = 0;
	if (ops->pre_vma) {
		err = ops->pre_vma(start, end, walk);
		if (err)
			return err;
	}
	/* No huge-page file system maps areas yet: such an area is walked
	 * only by a walk that has a huge-page callback, and none has one. */
	if (!(vma && (vma->vm_flags & VM_HUGETLB)))
		err = walk_pgd_range(start, end, walk);
	if (ops->post_vma)
		ops->post_vma(walk);
	return err;
}
} // namespace

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct page_walk_ops *ops,
		    void *private_)
{
	if (start >= end || !mm)
		return -EINVAL;
	struct page_walk walk = {};
	walk.ops = ops;
	walk.mm = mm;
	walk.private_ = private_;
	struct vm_area_struct *vma = find_vma(mm, start);
	int err = 0;
	do {
		unsigned long next;
		if (!vma) {
			walk.vma = nullptr;
			next = end;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else if (start < vma->vm_start) {
			walk.vma = nullptr;
			next = end < vma->vm_start ? end : vma->vm_start;
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else {
			walk.vma = vma;
			next = end < vma->vm_end ? end : vma->vm_end;
			vma = vma->vm_next;
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
				start = next;
				continue;
			}
			if (err < 0)
				break;
			err = __walk_page_range(start, next, &walk);
		}
		if (err)
			break;
		start = next;
	} while (start < end);
	return err;
}

int walk_page_vma(struct vm_area_struct *vma, const struct page_walk_ops *ops, void *private_)
{
	if (!vma->vm_mm)
		return -EINVAL;
	struct page_walk walk = {};
	walk.ops = ops;
	walk.mm = vma->vm_mm;
	walk.vma = vma;
	walk.private_ = private_;
	int err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}
