/* The architecture's side of user address spaces: the top-level table of a
 * user address space, the switch of the translation table registers, and
 * the access-flag update that the fault path uses on an entry. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/gfp.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/mmu_context.h>
#include <asm/sysreg.h>

pteval_t *pgd_alloc(struct mm_struct *)
{
	return (pteval_t *)get_zeroed_page(GFP_KERNEL | __GFP_ACCOUNT);
}

void pgd_free(struct mm_struct *, pteval_t *pgd)
{
	free_pages((unsigned long)pgd, 0);
}

void cpu_do_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm)
{
	/* TCR_EL1.A1 takes the current ASID from TTBR1. */
	u64 asid = (u64)atomic64_read(&mm->context.id) & 0xffffUL;
	u64 ttbr1 = read_sysreg(ttbr1_el1);
	ttbr1 = (ttbr1 & ~(0xffffUL << 48)) | (asid << 48);
	write_sysreg(ttbr1, ttbr1_el1);
	isb();
	write_sysreg(pgd_phys & PTE_ADDR_MASK, ttbr0_el1);
	isb();
}

int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pteval_t *ptep, pteval_t entry,
			  int dirty)
{
	const pteval_t mask = PTE_RDONLY | PTE_AF | PTE_WRITE | PTE_DIRTY;
	pteval_t old = READ_ONCE(*ptep);
	if (old == entry)
		return 0;
	/* The read-only bit ends as the AND of both, the others as the OR:
	 * the more permissive state wins. */
	entry = (entry & mask) ^ PTE_RDONLY;
	pteval_t n;
	do {
		n = ((old ^ PTE_RDONLY) | entry) ^ PTE_RDONLY;
	} while (!__atomic_compare_exchange_n(ptep, &old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	if (dirty)
		__flush_tlb_user_page((unsigned long)atomic64_read(&vma->vm_mm->context.id), address);
	return 1;
}
