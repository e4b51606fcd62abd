/* Changing the access rights of a range of an address space: mprotect
 * splits or merges the VMAs so that exactly the range gets the new flags
 * and rewrites the present page-table entries of the range. */
#include <vemar/syscalls.h>
#include <vemar/mm_space.h>
#include <vemar/percpu_counter.h>
#include <vemar/binfmts.h>
#include <vemar/sched.h>
#include <vemar/rwsem.h>
#include <vemar/spinlock.h>
#include <vemar/errno.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "internal.h"

extern struct percpu_counter vm_committed_as;

namespace {

constexpr unsigned long kPageSize = 1UL << PAGE_SHIFT;
constexpr unsigned long kProtSem = 0x8;
constexpr unsigned long kProtGrowsdown = 0x1000000;
constexpr unsigned long kProtGrowsup = 0x2000000;
/* The entry bits a new protection replaces: valid, memory type, user,
 * read-only, guarded, writable, both execute-never bits and the
 * inaccessible marker. */
constexpr pteval_t kProtMask = 0x046c0000000000ddUL;
constexpr unsigned long kChangeDirtyAccounting = 0x1;

/* The commit charge, on the same counter mmap charges. */
int charge_commit(long pages)
{
	percpu_counter_add(&vm_committed_as, pages);
	return 0;
}
void uncharge_commit(long pages) { percpu_counter_sub(&vm_committed_as, pages); }

unsigned long change_pte_range(struct vm_area_struct *vma, pteval_t *pmd, unsigned long addr, unsigned long end,
			       pteval_t newprot, unsigned long mode)
{
	spinlock_t *ptl;
	pteval_t *pte = pte_map_lock(pmd, addr, &ptl);
	unsigned long pages = 0;
	(void)vma;
	do {
		pteval_t old = READ_ONCE(*pte);
		if (!pte_present(old))
			continue; /* Swap and migration entries are not built. */
		old = ptep_get_and_clear(pte);
		if (pte_hw_dirty(old))
			old |= PTE_DIRTY;
		pteval_t ptent = (old & ~kProtMask) | (newprot & kProtMask);
		if ((mode & kChangeDirtyAccounting) && pte_dirty(ptent) && (ptent & PTE_WRITE))
			ptent = pte_mkdirty(ptent);
		else if (pte_write(ptent) && pte_dirty(ptent))
			ptent &= ~PTE_RDONLY;
		set_pte(pte, ptent);
		pages++;
	} while (pte++, addr += kPageSize, addr != end);
	spin_unlock(ptl);
	return pages;
}

} // namespace

unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				pteval_t newprot, unsigned long mode)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0;
	unsigned long addr = start;
	pteval_t *pgd = pgd_offset_pgd(mm->pgd, addr);

	do {
		unsigned long pgd_next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (pgd_next - 1 >= end - 1)
			pgd_next = end;
		pteval_t pgdval = READ_ONCE(*pgd);
		if (pgd_none(pgdval) || pgd_bad(pgdval))
			continue;
		pteval_t *pud = pud_offset(pgd, addr);
		unsigned long a = addr;
		unsigned long pud_next;
		do {
			pud_next = (a + PUD_SIZE) & PUD_MASK;
			if (pud_next - 1 >= pgd_next - 1)
				pud_next = pgd_next;
			pteval_t pudval = READ_ONCE(*pud);
			if (pud_none(pudval))
				continue;
			if (pud_bad(pudval)) {
				pud_clear_bad(pud);
				continue;
			}
			pteval_t *pmd = pmd_offset(pud, a);
			unsigned long b = a;
			unsigned long pmd_next;
			do {
				pmd_next = (b + PMD_SIZE) & PMD_MASK;
				if (pmd_next - 1 >= pud_next - 1)
					pmd_next = pud_next;
				pteval_t pmdval = READ_ONCE(*pmd);
				if (pmd_none(pmdval))
					continue;
				if (!pmd_table(pmdval)) {
					pmd_clear_bad(pmd);
					continue;
				}
				pages += change_pte_range(vma, pmd, b, pmd_next, newprot, mode);
				cond_resched();
			} while (pmd++, b = (b + PMD_SIZE) & PMD_MASK, b < pud_next && b != 0);
		} while (pud++, a = (a + PUD_SIZE) & PUD_MASK, a < pgd_next && a != 0);
	} while (pgd++, addr = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1), addr < end && addr != 0);

	if (pages)
		__flush_tlb_user_range((unsigned long)atomic64_read(&mm->context.id), start, end, kPageSize, true);
	return pages;
}

int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
		   unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;
	int error;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}

	if (newflags & VM_WRITE) {
		if (!may_expand_vm(mm, newflags, (unsigned long)nrpages) &&
		    may_expand_vm(mm, oldflags, (unsigned long)nrpages))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = (unsigned long)nrpages;
			if (charge_commit((long)charged))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged =
		vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, vma->vm_policy);
	if (merged) {
		vma = merged;
		*pprev = vma;
	} else {
		*pprev = vma;
		if (start != vma->vm_start) {
			error = split_vma(mm, vma, start, 1);
			if (error)
				goto fail;
		}
		if (end != vma->vm_end) {
			error = split_vma(mm, vma, end, 0);
			if (error)
				goto fail;
		}
	}

	{
		WRITE_ONCE(vma->vm_flags, newflags);
		bool dirty_accountable = vma_wants_writenotify(vma, vma->vm_page_prot);
		vma_set_page_prot(vma);
		change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable ? kChangeDirtyAccounting : 0);
	}

	/* A private locked mapping made writable copies its pages now rather
	 * than on the first write. */
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE)) {
		for (unsigned long a = start; a < end; a += kPageSize)
			handle_mm_fault(vma, a, FAULT_FLAG_WRITE, nullptr);
	}

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	return 0;

fail:
	uncharge_commit((long)charged);
	return error;
}

SYSCALL_DEFINE3(mprotect, unsigned long, start, size_t, len, unsigned long, prot)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	unsigned long nstart, end, tmp;
	int error;

	start = untagged_addr(start);
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	const unsigned long grows = prot & (kProtGrowsdown | kProtGrowsup);
	prot &= ~(kProtGrowsdown | kProtGrowsup);
	if (grows == (kProtGrowsdown | kProtGrowsup))
		return -EINVAL;
	if (start & (kPageSize - 1))
		return -EINVAL;
	if (!len)
		return 0;
	len = (len + kPageSize - 1) & ~(kPageSize - 1);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	/* Guarded and tagged pages are not offered (the mapping calls do not
	 * take them either). */
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | kProtSem))
		return -EINVAL;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;

	vma = find_vma(mm, start);
	error = -ENOMEM;
	if (!vma)
		goto out;

	if (grows & kProtGrowsdown) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		error = -EINVAL;
		if (grows & kProtGrowsup)
			goto out;
	}

	prev = start > vma->vm_start ? vma : vma->vm_prev;

	for (nstart = start;;) {
		unsigned long newflags = prot & (VM_READ | VM_WRITE | VM_EXEC);
		newflags |= vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC | VM_ARCH_1);
		if (rier && (vma->vm_flags & VM_MAYEXEC))
			newflags |= VM_EXEC;

		/* Each right needs its may-flag (VM_MAYx is VM_x shifted by 4). */
		if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}

		tmp = vma->vm_end;
		if (tmp > end)
			tmp = end;

		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;

		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;

		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
	}
out:
	up_write(&mm->mmap_lock);
	return error;
}
