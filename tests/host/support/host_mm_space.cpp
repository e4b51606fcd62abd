/* Host layer: the machine side of user address spaces for tests of the VMA
 * set and the ASID allocator.  Page tables, the TLB and the switch of the
 * translation registers are not built on the host (mm/memory.cpp,
 * mm/mmu_gather.cpp and arch/arm64/mm/pgd.cpp are machine code), so the
 * mappings of a test address space have no tables and tearing them down has
 * nothing to do.  Weak, so a test can observe them with its own. */
#include <vemar/mm_space.h>
#include <vemar/errno.h>
#include <cstdlib>
#include <cstring>

extern "C" {

__attribute__((weak)) pteval_t *pgd_alloc(struct mm_struct *)
{
	return static_cast<pteval_t *>(calloc(512, sizeof(pteval_t)));
}
__attribute__((weak)) void pgd_free(struct mm_struct *, pteval_t *pgd)
{
	free(pgd);
}
__attribute__((weak)) void unmap_vmas(struct tlb_gather *, struct vm_area_struct *, unsigned long, unsigned long) {}
__attribute__((weak)) void free_pgtables(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long,
					 unsigned long)
{
	for (; vma; vma = vma->vm_next) {
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
	}
}
__attribute__((weak)) void tlb_gather_mmu(struct tlb_gather *tlb, struct mm_struct *mm)
{
	tlb->mm = mm;
}
__attribute__((weak)) void tlb_gather_mmu_fullmm(struct tlb_gather *tlb, struct mm_struct *mm)
{
	tlb->mm = mm;
}
__attribute__((weak)) void tlb_flush_mmu(struct tlb_gather *) {}
__attribute__((weak)) void tlb_finish_mmu(struct tlb_gather *) {}
__attribute__((weak)) void flush_tlb_mm(struct mm_struct *) {}
__attribute__((weak)) int copy_page_range(struct vm_area_struct *, struct vm_area_struct *)
{
	return 0;
}
__attribute__((weak)) void __check_object_size(const void *, unsigned long, bool) {}
/* No fault path counts pages on the host: no task has counts to fold in. */
__attribute__((weak)) void sync_mm_rss(struct mm_struct *) {}
/* No tables means no page is present: another address space's pages cannot
 * be reached, and moving or freeing a range of tables has nothing to do. */
__attribute__((weak)) long get_user_pages_remote(struct mm_struct *, unsigned long, unsigned long, unsigned int,
						 struct page **, struct vm_area_struct **, int *)
{
	return -EFAULT;
}
/* No user page is ever reached to be written. */
__attribute__((weak)) void copy_to_user_page(struct vm_area_struct *, struct page *, unsigned long, void *dst,
					     const void *src, unsigned long len)
{
	memcpy(dst, src, len);
}
__attribute__((weak)) unsigned long move_page_tables(struct vm_area_struct *, unsigned long,
						     struct vm_area_struct *, unsigned long, unsigned long len, bool)
{
	return len;
}
__attribute__((weak)) void free_pgd_range(struct tlb_gather *, unsigned long, unsigned long, unsigned long,
					  unsigned long)
{
}

} // extern "C"
