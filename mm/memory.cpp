/* User page tables: the fault path (the walk with table allocation, the
 * anonymous, file and copy-on-write handlers), the teardown of ranges and
 * of tables, the copy at fork, and the insertion of pages and frames by
 * drivers.
 *
 * Locking: a last-level table's entries change only under the split lock
 * kept in that table page's descriptor (the PTE lock), after the entry is
 * re-read and compared with the value the fault started from; a last-level
 * table is published under the lock of the page holding the middle table;
 * upper levels under the address space's page-table spinlock.  New tables
 * are complete before the barrier that precedes their publication. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/pagemap.h>
#include <vemar/uaccess.h>
#include "internal.h"
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/vmstat.h>
#include <vemar/preempt.h>
#include <vemar/jiffies.h>
#include <vemar/panic.h>
#include <vemar/init.h>
#include <vemar/dump_stack.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

unsigned long zero_pfn;
unsigned long fault_around_bytes = 65536;
int randomize_va_space = 2;

extern "C" {
void copy_page(void *to, const void *from);
void clear_page(void *addr);
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pteval_t *ptep, pteval_t entry,
			  int dirty);
}

namespace {

/* Page-table pages carry the "table" page type and their split lock in
 * the descriptor's private word. */
constexpr u32 kPageTypeTable = 0x00000200u;
static_assert(sizeof(spinlock_t) <= sizeof(unsigned long));

inline spinlock_t *ptlock_ptr(struct page *page) { return reinterpret_cast<spinlock_t *>(&page->private_); }

void pgtable_page_ctor(struct page *page)
{
	spin_lock_init(ptlock_ptr(page));
	page->mapcount = (s32)((u32)page->mapcount & ~kPageTypeTable);
	mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_PAGETABLE, 1);
}

void pgtable_page_dtor(struct page *page)
{
	page->mapcount = (s32)((u32)page->mapcount | kPageTypeTable);
	page->private_ = 0;
	mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_PAGETABLE, -1);
}

constexpr gfp_t kUserTableGfp = GFP_KERNEL | __GFP_ACCOUNT | __GFP_ZERO;

struct page *pte_alloc_one(void)
{
	struct page *page = alloc_pages(kUserTableGfp, 0);
	if (page)
		pgtable_page_ctor(page);
	return page;
}

void pte_free(struct page *page)
{
	pgtable_page_dtor(page);
	__free_pages(page, 0);
}

inline struct page *table_page(const pteval_t *entry_in_table)
{
	return virt_to_page((const void *)((unsigned long)entry_in_table & ~(PAGE_SIZE - 1UL)));
}

inline spinlock_t *pte_lockptr(pteval_t *pmd) { return ptlock_ptr(virt_to_page(entry_table(READ_ONCE(*pmd)))); }
inline spinlock_t *pmd_lockptr(pteval_t *pmd) { return ptlock_ptr(table_page(pmd)); }

pteval_t *pte_offset_map_lock(pteval_t *pmd, unsigned long address, spinlock_t **ptlp)
{
	spinlock_t *ptl = pte_lockptr(pmd);
	pteval_t *pte = pte_offset_map(pmd, address);
	spin_lock(ptl);
	*ptlp = ptl;
	return pte;
}

inline bool is_zero_pfn(unsigned long pfn) { return pfn == zero_pfn; }

alignas(4096) u8 empty_zero_page[4096];

unsigned long my_zero_pfn(void)
{
	if (unlikely(!zero_pfn))
		zero_pfn = __pa_symbol(empty_zero_page) >> PAGE_SHIFT;
	return zero_pfn;
}

inline int mm_counter_file(struct page *page)
{
	return (page->flags & (1UL << PG_swapbacked)) ? MM_SHMEMPAGES : MM_FILEPAGES;
}
inline int mm_counter(struct page *page) { return PageAnon(page) ? MM_ANONPAGES : mm_counter_file(page); }

inline pteval_t mk_pte(struct page *page, pteval_t prot) { return pfn_pte(page_to_pfn(page), prot); }

inline void inc_mm_counter_fast(struct mm_struct *mm, int member) { add_mm_counter_fast(mm, member, 1); }
inline void dec_mm_counter_fast(struct mm_struct *mm, int member) { add_mm_counter_fast(mm, member, -1); }

void add_mm_rss_vec(struct mm_struct *mm, int *rss)
{
	if (current->mm == mm)
		sync_mm_rss(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

void copy_user_highpage(struct page *to, struct page *from)
{
	copy_page(page_address(to), page_address(from));
	flush_dcache_page(to);
}

struct page *alloc_zeroed_user_highpage_movable(void)
{
	return alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, 0);
}

} // namespace

extern "C" int __init init_zero_pfn(void)
{
	my_zero_pfn();
	return 0;
}
early_initcall(init_zero_pfn);

void put_page(struct page *page)
{
	page = compound_head(page);
	if (put_page_testzero(page)) {
		page->flags &= ~(1UL << PG_swapbacked);
		page_mapcount_reset(page);
		__free_pages_ok(page, 0, 0);
	}
}

/* Resident-set counters. */

void sync_mm_rss(struct mm_struct *mm)
{
	struct task_struct *t = current;
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (t->rss_stat.count[i]) {
			add_mm_counter(mm, i, t->rss_stat.count[i]);
			t->rss_stat.count[i] = 0;
		}
	}
	t->rss_stat.events = 0;
}

void add_mm_counter_fast(struct mm_struct *mm, int member, int val)
{
	struct task_struct *task = current;
	if (likely(task->mm == mm))
		task->rss_stat.count[member] += val;
	else
		add_mm_counter(mm, member, val);
}

/* Generic entry helpers and reports of corrupt entries. */

pteval_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pteval_t *ptep)
{
	pteval_t pte = ptep_get_and_clear(ptep);
	if (pte_valid(pte) || (pte_protnone(pte) && atomic_read(&vma->vm_mm->gathers_pending)))
		flush_tlb_page(vma, address);
	return pte;
}

void pgd_clear_bad(pteval_t *pgd)
{
	pr_err("%s:%d: bad pgd %016llx.\n", __FILE__, __LINE__, (unsigned long long)READ_ONCE(*pgd));
}

void pud_clear_bad(pteval_t *pud)
{
	pr_err("%s:%d: bad pud %016llx.\n", __FILE__, __LINE__, (unsigned long long)READ_ONCE(*pud));
	WRITE_ONCE(*pud, 0UL);
}

void pmd_clear_bad(pteval_t *pmd)
{
	pr_err("%s:%d: bad pmd %016llx.\n", __FILE__, __LINE__, (unsigned long long)READ_ONCE(*pmd));
	WRITE_ONCE(*pmd, 0UL);
}

void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pteval_t pte, struct page *page)
{
	static unsigned long resume, nr_shown, nr_unshown;
	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			return;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	pteval_t pmdval = 0;
	pteval_t *pgd = pgd_offset_pgd(vma->vm_mm->pgd, addr);
	if (pmd_table(READ_ONCE(*pgd))) {
		pteval_t *pud = pud_offset(pgd, addr);
		if (pmd_table(READ_ONCE(*pud)))
			pmdval = READ_ONCE(*pmd_offset(pud, addr));
	}
	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm, (unsigned long long)pte,
		 (unsigned long long)pmdval);
	if (page)
		dump_page(page, "bad pte");
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", (void *)addr, vma->vm_flags,
		 vma->anon_vma, nullptr, ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
	pr_alert("file:%pD fault:%ps mmap:%ps readpage:%ps\n", vma->vm_file,
		 vma->vm_ops ? (void *)vma->vm_ops->fault : nullptr, nullptr, nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pteval_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (!pte_special(pte)) {
		if (unlikely(pfn > highest_memmap_pfn)) {
			print_bad_pte(vma, addr, pte, nullptr);
			return nullptr;
		}
		return pfn_to_page(pfn);
	}
	if (vma->vm_ops && vma->vm_ops->special_page_lookup)
		return vma->vm_ops->special_page_lookup(vma, addr);
	if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return nullptr;
	if (is_zero_pfn(pfn) || pte_devmap(pte))
		return nullptr;
	print_bad_pte(vma, addr, pte, nullptr);
	return nullptr;
}

/* Table allocation. */

int __pud_alloc(struct mm_struct *mm, pteval_t *pgd, unsigned long)
{
	struct page *page = alloc_pages(kUserTableGfp, 0);
	if (!page)
		return -ENOMEM;
	smp_wmb();
	spin_lock(&mm->page_table_lock);
	if (pgd_none(READ_ONCE(*pgd))) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		populate_table(pgd, page_to_pfn(page) << PAGE_SHIFT, PMD_TYPE_USER_TABLE);
		page = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (page)
		__free_pages(page, 0);
	return 0;
}

int __pmd_alloc(struct mm_struct *mm, pteval_t *pud, unsigned long)
{
	struct page *page = pte_alloc_one();
	if (!page)
		return -ENOMEM;
	smp_wmb();
	spin_lock(&mm->page_table_lock);
	if (!pmd_present(READ_ONCE(*pud))) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		populate_table(pud, page_to_pfn(page) << PAGE_SHIFT, PMD_TYPE_USER_TABLE);
		page = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (page)
		pte_free(page);
	return 0;
}

int __pte_alloc(struct mm_struct *mm, pteval_t *pmd)
{
	struct page *page = pte_alloc_one();
	if (!page)
		return -ENOMEM;
	smp_wmb();
	spinlock_t *ptl = pmd_lockptr(pmd);
	spin_lock(ptl);
	if (pmd_none(READ_ONCE(*pmd))) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		populate_table(pmd, page_to_pfn(page) << PAGE_SHIFT, PMD_TYPE_USER_TABLE);
		page = nullptr;
	}
	spin_unlock(ptl);
	if (page)
		pte_free(page);
	return 0;
}

namespace {

/* The middle entry of addr, allocating the tables above it. */
pteval_t *walk_to_pmd(struct mm_struct *mm, unsigned long addr)
{
	pteval_t *pgd = pgd_offset_pgd(mm->pgd, addr);
	if (pgd_none(READ_ONCE(*pgd)) && __pud_alloc(mm, pgd, addr))
		return nullptr;
	pteval_t *pud = pud_offset(pgd, addr);
	if (pud_none(READ_ONCE(*pud)) && __pmd_alloc(mm, pud, addr))
		return nullptr;
	return pmd_offset(pud, addr);
}

pteval_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pteval_t *pmd = walk_to_pmd(mm, addr);
	if (!pmd)
		return nullptr;
	if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc(mm, pmd))
		return nullptr;
	return pte_offset_map_lock(pmd, addr, ptl);
}

/* Copy-on-write and its relatives. */

void wp_page_reuse(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page = vmf->page;
	if (page)
		page_cpupid_reset_last(page);
	pteval_t entry = pte_mkyoung(vmf->orig_pte);
	entry = pte_mkdirty(entry);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(entry);
	ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1);
	spin_unlock(vmf->ptl);
	count_vm_event(PGREUSE);
}

vm_fault_t wp_page_copy(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vmf->page, *new_page;
	vm_fault_t ret = 0;

	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	if (is_zero_pfn(pte_pfn(vmf->orig_pte))) {
		new_page = alloc_zeroed_user_highpage_movable();
		if (!new_page)
			goto oom;
	} else {
		new_page = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		if (!new_page)
			goto oom;
		if (old_page) {
			copy_user_highpage(new_page, old_page);
		} else {
			/* A raw frame: read it through the user address, with
			 * faults turned into short copies. */
			preempt_disable();
			unsigned long left =
				__arch_copy_from_user(page_address(new_page), (const void *)vmf->address, PAGE_SIZE);
			preempt_enable();
			if (left) {
				memset(page_address(new_page), 0, PAGE_SIZE);
				WARN_ONCE(1, "%s: copy of a raw frame failed; a zeroed page replaces it\n", __func__);
			}
		}
	}
	smp_wmb();
	SetPageUptodate(new_page);

	vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(READ_ONCE(*vmf->pte) == vmf->orig_pte)) {
		if (old_page) {
			if (!PageAnon(old_page)) {
				dec_mm_counter_fast(mm, mm_counter_file(old_page));
				inc_mm_counter_fast(mm, MM_ANONPAGES);
			}
		} else {
			inc_mm_counter_fast(mm, MM_ANONPAGES);
		}
		pteval_t entry = mk_pte(new_page, vma->vm_page_prot);
		entry = pte_mkyoung(pte_mkdirty(entry));
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite(entry);
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		page_add_new_anon_rmap(new_page, vma, vmf->address, false);
		set_pte(vmf->pte, entry);
		/* Only now may the old page's map count fall: no other
		 * mapper can see it drop while this entry still points at
		 * it. */
		if (old_page)
			page_remove_rmap(old_page, false);
		new_page = old_page;
		ret = VM_FAULT_WRITE;
	}
	if (new_page)
		put_page(new_page);
	spin_unlock(vmf->ptl);
	if (old_page)
		put_page(old_page);
	return ret;
oom:
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

vm_fault_t finish_mkwrite_fault(struct fault_desc *vmf)
{
	vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
	if (READ_ONCE(*vmf->pte) != vmf->orig_pte) {
		spin_unlock(vmf->ptl);
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(vmf);
	return 0;
}

vm_fault_t do_page_mkwrite(struct fault_desc *vmf)
{
	unsigned int old_flags = vmf->flags;
	vmf->flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
	vm_fault_t ret = vmf->vma->vm_ops->page_mkwrite(vmf);
	vmf->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;
	struct page *page = vmf->page;
	if (!(ret & VM_FAULT_LOCKED)) {
		lock_page(page);
		if (!page->mapping) {
			unlock_page(page);
			return 0;
		}
		ret |= VM_FAULT_LOCKED;
	}
	return ret;
}

/* A shared page written through a mapping is dirtied through its
 * mapping; the dirty throttle joins here with the dirty limits. */
vm_fault_t fault_dirty_shared_page(struct fault_desc *vmf)
{
	struct page *page = vmf->page;
	set_page_dirty(page);
	unlock_page(page);
	return 0;
}

vm_fault_t shared_page_write_notify(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = VM_FAULT_WRITE;
	get_page(vmf->page);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		spin_unlock(vmf->ptl);
		vm_fault_t tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
		tmp = finish_mkwrite_fault(vmf);
		if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
			unlock_page(vmf->page);
			put_page(vmf->page);
			return tmp;
		}
	} else {
		wp_page_reuse(vmf);
		lock_page(vmf->page);
	}
	ret |= fault_dirty_shared_page(vmf);
	put_page(vmf->page);
	return ret;
}

vm_fault_t shared_pfn_write_notify(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (vma->vm_ops && vma->vm_ops->pfn_write_notify) {
		spin_unlock(vmf->ptl);
		vmf->flags |= FAULT_FLAG_MKWRITE;
		vm_fault_t ret = vma->vm_ops->pfn_write_notify(vmf);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(vmf);
	}
	wp_page_reuse(vmf);
	return VM_FAULT_WRITE;
}

} // namespace

vm_fault_t do_wp_page(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	if (!vmf->page) {
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
			return shared_pfn_write_notify(vmf);
		spin_unlock(vmf->ptl);
		return wp_page_copy(vmf);
	}
	struct page *page = vmf->page;
	if (PageAnon(page)) {
		bool ksm = ((unsigned long)page->mapping & 3UL) == 3UL;
		if (!ksm && page_count(page) == 1 && trylock_page(page)) {
			bool reuse = page_mapcount(page) == 1 && page_count(page) == 1;
			unlock_page(page);
			if (reuse) {
				wp_page_reuse(vmf);
				return VM_FAULT_WRITE;
			}
		}
	} else if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED)) {
		return shared_page_write_notify(vmf);
	}
	get_page(page);
	spin_unlock(vmf->ptl);
	return wp_page_copy(vmf);
}

vm_fault_t anonymous_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;

	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pmd_none(READ_ONCE(*vmf->pmd)) && __pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;
	pteval_t pmdval = READ_ONCE(*vmf->pmd);
	if (!pmd_present(pmdval) || pmd_leaf(pmdval))
		return 0;
	if (!pmd_table(pmdval)) {
		pmd_clear_bad(vmf->pmd);
		return 0;
	}

	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		pteval_t entry = pte_mkspecial(pfn_pte(my_zero_pfn(), vma->vm_page_prot));
		vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
		vm_fault_t ret = 0;
		if (pte_none(READ_ONCE(*vmf->pte))) {
			if (((mm->flags >> MMF_UNSTABLE) & 1))
				ret = VM_FAULT_SIGBUS;
			else
				set_pte(vmf->pte, entry);
		}
		spin_unlock(vmf->ptl);
		return ret;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	struct page *page = alloc_zeroed_user_highpage_movable();
	if (!page)
		return VM_FAULT_OOM;
	smp_wmb();
	SetPageUptodate(page);

	pteval_t entry = pte_mkyoung(mk_pte(page, vma->vm_page_prot));
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_none(READ_ONCE(*vmf->pte))) {
		spin_unlock(vmf->ptl);
		put_page(page);
		return 0;
	}
	if (((mm->flags >> MMF_UNSTABLE) & 1)) {
		spin_unlock(vmf->ptl);
		put_page(page);
		return VM_FAULT_SIGBUS;
	}
	inc_mm_counter_fast(mm, MM_ANONPAGES);
	page_add_new_anon_rmap(page, vma, vmf->address, false);
	set_pte(vmf->pte, entry);
	spin_unlock(vmf->ptl);
	return 0;
}

void do_set_pte(struct fault_desc *vmf, struct page *page, unsigned long addr)
{
	struct vm_area_struct *vma = vmf->vma;
	bool write = vmf->flags & FAULT_FLAG_WRITE;
	/* Without hardware access flags every entry starts young. */
	pteval_t entry = pte_mkyoung(mk_pte(page, vma->vm_page_prot));
	if (write) {
		entry = pte_mkdirty(entry);
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite(entry);
	}
	if (write && !(vma->vm_flags & VM_SHARED)) {
		inc_mm_counter_fast(vma->vm_mm, MM_ANONPAGES);
		page_add_new_anon_rmap(page, vma, addr, false);
	} else {
		inc_mm_counter_fast(vma->vm_mm, mm_counter_file(page));
		page_add_file_rmap(page, false);
	}
	set_pte(vmf->pte, entry);
}

bool fault_prepare_pte_table(struct fault_desc *vmf)
{
	if (pmd_none(READ_ONCE(*vmf->pmd))) {
		if (!vmf->prealloc_pte)
			return false;
		spinlock_t *ptl = pmd_lockptr(vmf->pmd);
		spin_lock(ptl);
		if (pmd_none(READ_ONCE(*vmf->pmd))) {
			atomic_long_add(PAGE_SIZE, &vmf->vma->vm_mm->pgtables_bytes);
			populate_table(vmf->pmd, page_to_pfn(vmf->prealloc_pte) << PAGE_SHIFT, PMD_TYPE_USER_TABLE);
			vmf->prealloc_pte = nullptr;
		}
		spin_unlock(ptl);
	}
	pteval_t pmdval = READ_ONCE(*vmf->pmd);
	if (!pmd_present(pmdval) || pmd_leaf(pmdval))
		return false;
	if (!pmd_table(pmdval)) {
		pmd_clear_bad(vmf->pmd);
		return false;
	}
	return true;
}

pteval_t *fault_pte_offset_map_lock(struct fault_desc *vmf, unsigned long addr)
{
	return pte_offset_map_lock(vmf->pmd, addr, &vmf->ptl);
}

pteval_t *pte_map_lock(pteval_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	return pte_offset_map_lock(pmd, addr, ptlp);
}

bool fault_pte_none(const pteval_t *pte)
{
	return pte_none(READ_ONCE(*pte));
}

vm_fault_t finish_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page;
	if ((vmf->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED))
		page = vmf->cow_page;
	else
		page = vmf->page;
	if (!(vma->vm_flags & VM_SHARED) && ((vma->vm_mm->flags >> MMF_UNSTABLE) & 1))
		return VM_FAULT_SIGBUS;

	if (pmd_none(READ_ONCE(*vmf->pmd))) {
		if (vmf->prealloc_pte) {
			spinlock_t *ptl = pmd_lockptr(vmf->pmd);
			spin_lock(ptl);
			if (pmd_none(READ_ONCE(*vmf->pmd))) {
				atomic_long_add(PAGE_SIZE, &vma->vm_mm->pgtables_bytes);
				populate_table(vmf->pmd, page_to_pfn(vmf->prealloc_pte) << PAGE_SHIFT,
					       PMD_TYPE_USER_TABLE);
				vmf->prealloc_pte = nullptr;
			}
			spin_unlock(ptl);
		} else if (__pte_alloc(vma->vm_mm, vmf->pmd)) {
			return VM_FAULT_OOM;
		}
	}
	pteval_t pmdval = READ_ONCE(*vmf->pmd);
	if (!pmd_present(pmdval) || pmd_leaf(pmdval))
		return VM_FAULT_NOPAGE;
	if (!pmd_table(pmdval)) {
		pmd_clear_bad(vmf->pmd);
		return VM_FAULT_NOPAGE;
	}
	vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
	vm_fault_t ret = 0;
	if (pte_none(READ_ONCE(*vmf->pte)))
		do_set_pte(vmf, page, vmf->address);
	else
		ret = VM_FAULT_NOPAGE;
	spin_unlock(vmf->ptl);
	return ret;
}

namespace {

vm_fault_t __do_fault(struct fault_desc *vmf)
{
	if (pmd_none(READ_ONCE(*vmf->pmd)) && !vmf->prealloc_pte) {
		vmf->prealloc_pte = pte_alloc_one();
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
		smp_wmb();
	}
	vm_fault_t ret = vmf->vma->vm_ops->fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY | VM_FAULT_DONE_COW))) {
		return ret;
	}
	if (!(ret & VM_FAULT_LOCKED))
		lock_page(vmf->page);
	return ret | VM_FAULT_LOCKED;
}

vm_fault_t fault_around(struct fault_desc *vmf)
{
	unsigned long address = vmf->address, nr_pages = fault_around_bytes >> PAGE_SHIFT;
	unsigned long mask = ~(nr_pages * PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long start = address & mask;
	if (start < vmf->vma->vm_start)
		start = vmf->vma->vm_start;
	unsigned long from = vmf->pgoff - (((address - start) >> PAGE_SHIFT) & (PTRS_PER_TABLE - 1));
	unsigned long end_pgoff = from - ((start >> PAGE_SHIFT) & (PTRS_PER_TABLE - 1)) + PTRS_PER_TABLE - 1;
	unsigned long last = from + nr_pages - 1;
	if (last < end_pgoff)
		end_pgoff = last;
	unsigned long vma_last = vma_pages(vmf->vma) + vmf->vma->vm_pgoff - 1;
	if (vma_last < end_pgoff)
		end_pgoff = vma_last;
	if (pmd_none(READ_ONCE(*vmf->pmd))) {
		vmf->prealloc_pte = pte_alloc_one();
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
		smp_wmb();
	}
	return vmf->vma->vm_ops->map_pages(vmf, from, end_pgoff);
}

vm_fault_t file_read_fault(struct fault_desc *vmf)
{
	if (vmf->vma->vm_ops->map_pages && fault_around_bytes >> PAGE_SHIFT > 1) {
		vm_fault_t ret = fault_around(vmf);
		if (ret)
			return ret;
	}
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		return ret;
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		put_page(vmf->page);
	return ret;
}

vm_fault_t private_write_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	vmf->cow_page = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	if (!vmf->cow_page)
		return VM_FAULT_OOM;
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		goto uncharge_out;
	if (ret & VM_FAULT_DONE_COW)
		return ret;
	copy_user_highpage(vmf->cow_page, vmf->page);
	smp_wmb();
	SetPageUptodate(vmf->cow_page);
	ret |= finish_fault(vmf);
	unlock_page(vmf->page);
	put_page(vmf->page);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		goto uncharge_out;
	return ret;
uncharge_out:
	put_page(vmf->cow_page);
	return ret;
}

vm_fault_t shared_write_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = __do_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)))
		return ret;
	if (vma->vm_ops->page_mkwrite) {
		unlock_page(vmf->page);
		vm_fault_t tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
	}
	ret |= finish_fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY))) {
		unlock_page(vmf->page);
		put_page(vmf->page);
		return ret;
	}
	ret |= fault_dirty_shared_page(vmf);
	return ret;
}

} // namespace

vm_fault_t file_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;
	if (!vma->vm_ops->fault) {
		if (!pmd_present(READ_ONCE(*vmf->pmd))) {
			ret = VM_FAULT_SIGBUS;
		} else {
			vmf->pte = pte_offset_map_lock(vmf->pmd, vmf->address, &vmf->ptl);
			ret = pte_none(READ_ONCE(*vmf->pte)) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			spin_unlock(vmf->ptl);
		}
	} else if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		ret = file_read_fault(vmf);
	} else if (!(vma->vm_flags & VM_SHARED)) {
		ret = private_write_fault(vmf);
	} else {
		ret = shared_write_fault(vmf);
	}
	if (vmf->prealloc_pte) {
		pte_free(vmf->prealloc_pte);
		vmf->prealloc_pte = nullptr;
	}
	return ret;
}

namespace {

vm_fault_t pte_level_fault(struct fault_desc *vmf)
{
	pteval_t pmdval = READ_ONCE(*vmf->pmd);
	if (pmd_none(pmdval)) {
		vmf->pte = nullptr;
	} else {
		if (pmd_devmap(pmdval) || !pmd_present(pmdval) || pmd_leaf(pmdval))
			return 0;
		if (!pmd_table(pmdval)) {
			pmd_clear_bad(vmf->pmd);
			return 0;
		}
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = READ_ONCE(*vmf->pte);
		if (pte_none(vmf->orig_pte))
			vmf->pte = nullptr;
	}

	if (!vmf->pte)
		return vma_is_anonymous(vmf->vma) ? anonymous_fault(vmf) : file_fault(vmf);
	if (!pte_present(vmf->orig_pte)) {
		/* Swap entries appear only once swap exists: nothing writes
		 * one, so this is a corrupt entry. */
		print_bad_pte(vmf->vma, vmf->address, vmf->orig_pte, nullptr);
		return VM_FAULT_SIGBUS;
	}
	if (pte_protnone(vmf->orig_pte) && (vmf->vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)))
		return 0;

	vmf->ptl = pte_lockptr(vmf->pmd);
	spin_lock(vmf->ptl);
	pteval_t entry = vmf->orig_pte;
	if (unlikely(READ_ONCE(*vmf->pte) != entry)) {
		spin_unlock(vmf->ptl);
		return 0;
	}
	if (vmf->flags & FAULT_FLAG_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	ptep_set_access_flags(vmf->vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_FLAG_WRITE);
	spin_unlock(vmf->ptl);
	return 0;
}

vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct fault_desc vmf = {};
	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.flags = flags;
	vmf.pgoff = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	vmf.gfp_mask = GFP_KERNEL;
	struct mm_struct *mm = vma->vm_mm;

	pteval_t *pgd = pgd_offset_pgd(mm->pgd, address);
	if (pgd_none(READ_ONCE(*pgd)) && __pud_alloc(mm, pgd, address))
		return VM_FAULT_OOM;
	vmf.pud = pud_offset(pgd, address);
	if (pud_none(READ_ONCE(*vmf.pud)) && __pmd_alloc(mm, vmf.pud, address))
		return VM_FAULT_OOM;
	vmf.pmd = pmd_offset(vmf.pud, address);
	/* Transparent huge pages are not built: every fault is handled at
	 * the last level. */
	pteval_t pmdval = READ_ONCE(*vmf.pmd);
	if (!pmd_none(pmdval) && !pmd_present(pmdval))
		return 0;
	return pte_level_fault(&vmf);
}

} // namespace

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs)
{
	(void)regs;
	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);
	struct task_struct *t = current;
	if (t->rss_stat.events++ > 64 && t->mm)
		sync_mm_rss(t->mm);

	vm_fault_t ret;
	if (unlikely(vma->vm_flags & VM_HUGETLB))
		ret = VM_FAULT_SIGBUS; /* no huge-page file system yet */
	else
		ret = __handle_mm_fault(vma, address, flags);

	if (!(ret & (VM_FAULT_ERROR | VM_FAULT_RETRY))) {
		if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_FLAG_TRIED))
			t->maj_flt++;
		else
			t->min_flt++;
	}
	return ret;
}

/* Teardown of ranges. */

namespace {

/* A zap that leaves alone pages of other mappings (private copies of a
 * file's pages when only the file's own pages are to go). */
struct zap_details {
	struct address_space *check_mapping;
};

unsigned long zap_pte_range(struct tlb_gather *tlb, struct vm_area_struct *vma, pteval_t *pmd, unsigned long addr,
			    unsigned long end, const struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	int rss[NR_MM_COUNTERS];
	bool force_flush = false;
	spinlock_t *ptl;
again:
	for (int &r : rss)
		r = 0;
	pteval_t *start_pte = pte_offset_map_lock(pmd, addr, &ptl);
	pteval_t *pte = start_pte;
	do {
		pteval_t ptent = READ_ONCE(*pte);
		if (pte_none(ptent))
			continue;
		if (need_resched())
			break;
		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);
			if (details && details->check_mapping && (!page || page->mapping != details->check_mapping))
				continue;
			ptent = ptep_get_and_clear(pte);
			if (tlb->start > addr)
				tlb->start = addr;
			if (tlb->end < addr + PAGE_SIZE)
				tlb->end = addr + PAGE_SIZE;
			tlb->cleared_ptes = 1;
			if (!page)
				continue;
			if (!PageAnon(page)) {
				if (pte_dirty(ptent)) {
					force_flush = true;
					__atomic_fetch_or(&page->flags, 1UL << PG_dirty, __ATOMIC_RELAXED);
				}
			}
			rss[mm_counter(page)]--;
			page_remove_rmap(page, false);
			if (unlikely(page_mapcount(page) < 0))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
				force_flush = true;
				addr += PAGE_SIZE;
				pte++;
				break;
			}
			continue;
		}
		/* Not present and not none: no swap exists, so the entry is
		 * corrupt. */
		print_bad_pte(vma, addr, ptent, nullptr);
		pte_clear(pte);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	if (force_flush) {
		/* Dirty pages: no CPU may keep writing through a stale
		 * entry once the lock goes. */
		tlb_flush_mmu(tlb);
	}
	spin_unlock(ptl);
	if (addr != end) {
		cond_resched();
		goto again;
	}
	return addr;
}

void unmap_page_range(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      const struct zap_details *details = nullptr)
{
	pteval_t *pgd = pgd_offset_pgd(vma->vm_mm->pgd, addr);
	unsigned long pgd_next;
	do {
		pgd_next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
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
				if (pmd_none(pmdval) || !pmd_present(pmdval))
					continue;
				if (!pmd_table(pmdval)) {
					pmd_clear_bad(pmd);
					continue;
				}
				zap_pte_range(tlb, vma, pmd, b, pmd_next, details);
				cond_resched();
			} while (pmd++, b = (b + PMD_SIZE) & PMD_MASK, b < pud_next && b != 0);
		} while (pud++, a = (a + PUD_SIZE) & PUD_MASK, a < pgd_next && a != 0);
	} while (pgd++, addr = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1), addr < end && addr != 0);
	if (!tlb->fullmm && (tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds || tlb->freed_tables)) {
		unsigned long stride = tlb->cleared_ptes ? PAGE_SIZE : PMD_SIZE;
		__flush_tlb_user_range((unsigned long)atomic64_read(&vma->vm_mm->context.id), tlb->start, tlb->end,
				       stride, !tlb->freed_tables);
		tlb->start = TASK_SIZE_64;
		tlb->end = 0;
		tlb->cleared_ptes = tlb->cleared_pmds = tlb->cleared_puds = tlb->cleared_p4ds = 0;
	}
}

void unmap_single_vma(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		      unsigned long end_addr, const struct zap_details *details = nullptr)
{
	unsigned long start = start_addr > vma->vm_start ? start_addr : vma->vm_start;
	if (start >= vma->vm_end)
		return;
	unsigned long end = end_addr < vma->vm_end ? end_addr : vma->vm_end;
	if (end <= vma->vm_start)
		return;
	if (start != end && !(vma->vm_flags & VM_HUGETLB))
		unmap_page_range(tlb, vma, start, end, details);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   const struct zap_details *details)
{
	struct tlb_gather tlb;
	tlb_gather_mmu(&tlb, vma->vm_mm);
	update_hiwater_rss(vma->vm_mm);
	unmap_single_vma(&tlb, vma, address, address + size, details);
	tlb_finish_mmu(&tlb);
}

} // namespace

/* Removing a file range from every process that maps it: each VMA of the
 * file's tree that overlaps the pages loses their entries; without
 * even_cows, private copies made from the file's pages stay. */
void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows)
{
	struct zap_details details = {even_cows ? nullptr : mapping};
	unsigned long first = start;
	unsigned long last = nr ? start + nr - 1 : ~0UL;
	if (last < first)
		last = ~0UL;

	down_write(&mapping->i_mmap_rwsem);
	for (struct vm_area_struct *vma = vma_interval_tree_iter_first(&mapping->mapping_vmas, first, last); vma;
	     vma = vma_interval_tree_iter_next(vma, first, last)) {
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma) - 1;
		unsigned long zba = first > vba ? first : vba;
		unsigned long zea = last < vea ? last : vea;
		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start, (zea - zba + 1) << PAGE_SHIFT,
				      &details);
	}
	up_write(&mapping->i_mmap_rwsem);
}

void unmap_mapping_page(struct page *page)
{
	struct address_space *mapping = page->mapping;
	BUG_ON(!PageLocked(page));
	if (mapping)
		unmap_mapping_pages(mapping, page->index, 1, false);
}

void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen, int even_cows)
{
	unsigned long hba = (unsigned long)holebegin >> PAGE_SHIFT;
	unsigned long hlen = (unsigned long)(holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (sizeof(holelen) > sizeof(hlen)) {
		long long holeend = (holebegin + holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;
		if (holeend & ~(long long)~0UL)
			hlen = ~0UL - hba + 1;
	}
	unmap_mapping_pages(mapping, hba, hlen, even_cows);
}

void unmap_vmas(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr)
{
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next)
		unmap_single_vma(tlb, vma, start_addr, end_addr);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct tlb_gather tlb;
	unsigned long end = start + size;
	tlb_gather_mmu(&tlb, vma->vm_mm);
	update_hiwater_rss(vma->vm_mm);
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		unmap_single_vma(&tlb, vma, start, end);
	tlb_finish_mmu(&tlb);
}

/* Teardown of tables. */

namespace {

void widen(struct tlb_gather *tlb, unsigned long addr, unsigned long size)
{
	if (tlb->start > addr)
		tlb->start = addr;
	if (tlb->end < addr + size)
		tlb->end = addr + size;
}

void free_pte_range(struct tlb_gather *tlb, pteval_t *pmd, unsigned long addr)
{
	struct page *token = virt_to_page(entry_table(READ_ONCE(*pmd)));
	WRITE_ONCE(*pmd, 0UL);
	widen(tlb, addr, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	pgtable_page_dtor(token);
	tlb_remove_table(tlb, token);
	atomic_long_sub(PAGE_SIZE, &tlb->mm->pgtables_bytes);
}

void free_pmd_range(struct tlb_gather *tlb, pteval_t *pud, unsigned long addr, unsigned long end,
		    unsigned long floor, unsigned long ceiling)
{
	unsigned long start = addr;
	pteval_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	do {
		next = (addr + PMD_SIZE) & PMD_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pteval_t v = READ_ONCE(*pmd);
		if (pmd_none(v))
			continue;
		if (!pmd_table(v)) {
			pmd_clear_bad(pmd);
			continue;
		}
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	start &= PUD_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PUD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;
	pmd = pmd_offset(pud, start);
	struct page *token = table_page(pmd);
	WRITE_ONCE(*pud, 0UL);
	widen(tlb, start, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_puds = 1;
	pgtable_page_dtor(token);
	tlb_remove_table(tlb, token);
	atomic_long_sub(PAGE_SIZE, &tlb->mm->pgtables_bytes);
}

void free_pud_range(struct tlb_gather *tlb, pteval_t *pgd, unsigned long addr, unsigned long end,
		    unsigned long floor, unsigned long ceiling)
{
	unsigned long start = addr;
	pteval_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	do {
		next = (addr + PUD_SIZE) & PUD_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pteval_t v = READ_ONCE(*pud);
		if (pud_none(v))
			continue;
		if (pud_bad(v)) {
			pud_clear_bad(pud);
			continue;
		}
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);

	start &= ~(PGDIR_SIZE - 1);
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= ~(PGDIR_SIZE - 1);
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;
	pud = pud_offset(pgd, start);
	struct page *token = table_page(pud);
	WRITE_ONCE(*pgd, 0UL);
	widen(tlb, start, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_p4ds = 1;
	tlb_remove_table(tlb, token);
	atomic_long_sub(PAGE_SIZE, &tlb->mm->pgtables_bytes);
}

} // namespace

void free_pgd_range(struct tlb_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;

	pteval_t *pgd = pgd_offset_pgd(tlb->mm->pgd, addr);
	unsigned long next;
	do {
		next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next - 1 >= end - 1)
			next = end;
		pteval_t v = READ_ONCE(*pgd);
		if (pgd_none(v) || pgd_bad(v))
			continue;
		free_pud_range(tlb, pgd, addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling)
{
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
		/* Neighbours within 2 MiB share one walk. */
		while (next && next->vm_start <= vma->vm_end + PMD_SIZE && !(next->vm_flags & VM_HUGETLB)) {
			vma = next;
			next = vma->vm_next;
			unlink_anon_vmas(vma);
			unlink_file_vma(vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	}
}

/* Copy at fork. */

namespace {

int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pteval_t *dst_pmd,
		   pteval_t *src_pmd, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	bool cow = (src_vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
	int rss[NR_MM_COUNTERS];
again:
	for (int &r : rss)
		r = 0;
	if (pmd_none(READ_ONCE(*dst_pmd)) && __pte_alloc(dst_mm, dst_pmd))
		return -ENOMEM;
	spinlock_t *dst_ptl, *src_ptl = pte_lockptr(src_pmd);
	pteval_t *dst_pte = pte_offset_map_lock(dst_pmd, addr, &dst_ptl);
	pteval_t *src_pte = pte_offset_map(src_pmd, addr);
	spin_lock(src_ptl);
	int progress = 0;
	do {
		if (progress >= 32) {
			progress = 0;
			if (need_resched())
				break;
		}
		pteval_t pte = READ_ONCE(*src_pte);
		if (pte_none(pte)) {
			progress++;
			continue;
		}
		if (!pte_present(pte)) {
			print_bad_pte(src_vma, addr, pte, nullptr);
			progress += 8;
			continue;
		}
		struct page *page = vm_normal_page(src_vma, addr, pte);
		if (page) {
			get_page(page);
			__atomic_add_fetch(&page->mapcount, 1, __ATOMIC_RELAXED);
			rss[mm_counter(page)]++;
		}
		if (cow && pte_write(pte)) {
			ptep_set_wrprotect(src_pte);
			pte = pte_wrprotect(pte);
		}
		if (src_vma->vm_flags & VM_SHARED)
			pte = pte_mkclean(pte);
		/* Without hardware access flags an old entry would fault at
		 * once; the child's copies stay young. */
		set_pte(dst_pte, pte);
		progress += 8;
	} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

	spin_unlock(src_ptl);
	add_mm_rss_vec(dst_mm, rss);
	spin_unlock(dst_ptl);
	cond_resched();
	if (addr != end)
		goto again;
	return 0;
}

} // namespace

int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	unsigned long addr = src_vma->vm_start, end = src_vma->vm_end;
	struct mm_struct *dst_mm = dst_vma->vm_mm, *src_mm = src_vma->vm_mm;

	if (!(src_vma->vm_flags & (VM_HUGETLB | VM_PFNMAP | VM_MIXEDMAP)) && !src_vma->anon_vma)
		return 0;
	if (src_vma->vm_flags & VM_HUGETLB)
		return 0;
	bool cow = (src_vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
	if (cow) {
		__atomic_add_fetch(&src_mm->write_protect_seq, 1, __ATOMIC_RELAXED);
		smp_wmb();
	}
	int ret = 0;
	pteval_t *src_pgd = pgd_offset_pgd(src_mm->pgd, addr);
	pteval_t *dst_pgd = pgd_offset_pgd(dst_mm->pgd, addr);
	unsigned long next;
	do {
		next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next - 1 >= end - 1)
			next = end;
		pteval_t v = READ_ONCE(*src_pgd);
		if (pgd_none(v) || pgd_bad(v))
			continue;
		if (pgd_none(READ_ONCE(*dst_pgd)) && __pud_alloc(dst_mm, dst_pgd, addr)) {
			ret = -ENOMEM;
			break;
		}
		pteval_t *src_pud = pud_offset(src_pgd, addr), *dst_pud = pud_offset(dst_pgd, addr);
		unsigned long a = addr;
		unsigned long pud_next;
		do {
			pud_next = (a + PUD_SIZE) & PUD_MASK;
			if (pud_next - 1 >= next - 1)
				pud_next = next;
			pteval_t pv = READ_ONCE(*src_pud);
			if (pud_none(pv))
				continue;
			if (pud_bad(pv)) {
				pud_clear_bad(src_pud);
				continue;
			}
			if (pud_none(READ_ONCE(*dst_pud)) && __pmd_alloc(dst_mm, dst_pud, a)) {
				ret = -ENOMEM;
				goto out;
			}
			pteval_t *src_pmd = pmd_offset(src_pud, a), *dst_pmd = pmd_offset(dst_pud, a);
			unsigned long b = a;
			unsigned long pmd_next;
			do {
				pmd_next = (b + PMD_SIZE) & PMD_MASK;
				if (pmd_next - 1 >= pud_next - 1)
					pmd_next = pud_next;
				pteval_t mv = READ_ONCE(*src_pmd);
				if (pmd_none(mv))
					continue;
				if (!pmd_table(mv)) {
					pmd_clear_bad(src_pmd);
					continue;
				}
				if (copy_pte_range(dst_vma, src_vma, dst_pmd, src_pmd, b, pmd_next)) {
					ret = -ENOMEM;
					goto out;
				}
			} while (dst_pmd++, src_pmd++, b = pmd_next, b != pud_next);
		} while (dst_pud++, src_pud++, a = pud_next, a != next);
	} while (dst_pgd++, src_pgd++, addr = next, addr != end);
out:
	if (cow) {
		smp_wmb();
		__atomic_add_fetch(&src_mm->write_protect_seq, 1, __ATOMIC_RELAXED);
	}
	return ret;
}

/* Inserting pages and frames. */

namespace {

int validate_page_before_insert(struct page *page)
{
	if (PageAnon(page) || PageSlab(page) || page_has_type(page))
		return -EINVAL;
	flush_dcache_page(page);
	return 0;
}

int insert_page_into_pte_locked(struct mm_struct *mm, pteval_t *pte, unsigned long addr, struct page *page,
				pteval_t prot)
{
	(void)addr;
	if (!pte_none(READ_ONCE(*pte)))
		return -EBUSY;
	get_page(page);
	add_mm_counter_fast(mm, mm_counter_file(page), 1);
	page_add_file_rmap(page, false);
	set_pte(pte, pte_mkyoung(mk_pte(page, prot)));
	return 0;
}

int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page, pteval_t prot)
{
	int ret = validate_page_before_insert(page);
	if (ret)
		return ret;
	spinlock_t *ptl;
	pteval_t *pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	ret = insert_page_into_pte_locked(vma->vm_mm, pte, addr, page, prot);
	spin_unlock(ptl);
	return ret;
}

vm_fault_t insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pteval_t prot,
		      bool mkwrite)
{
	spinlock_t *ptl;
	pteval_t *pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return VM_FAULT_OOM;
	pteval_t cur = READ_ONCE(*pte);
	if (!pte_none(cur)) {
		if (mkwrite) {
			if (pte_pfn(cur) != pfn) {
				WARN_ON_ONCE(!is_zero_pfn(pte_pfn(cur)));
			} else {
				pteval_t entry = pte_mkyoung(pte_mkdirty(cur));
				if (vma->vm_flags & VM_WRITE)
					entry = pte_mkwrite(entry);
				ptep_set_access_flags(vma, addr, pte, entry, 1);
			}
		}
		spin_unlock(ptl);
		return VM_FAULT_NOPAGE;
	}
	pteval_t entry = pte_mkspecial(pfn_pte(pfn, prot));
	if (mkwrite) {
		entry = pte_mkyoung(pte_mkdirty(entry));
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite(entry);
	}
	set_pte(pte, entry);
	spin_unlock(ptl);
	return VM_FAULT_NOPAGE;
}

} // namespace

int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(page))
		return -EINVAL;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	return insert_page(vma, addr, page, vma->vm_page_prot);
}

int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num)
{
	const unsigned long end_addr = addr + (*num * PAGE_SIZE) - 1;
	if (addr < vma->vm_start || end_addr >= vma->vm_end)
		return -EFAULT;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	int ret = 0;
	unsigned long remaining = *num;
	while (remaining) {
		pteval_t *pmd = walk_to_pmd(vma->vm_mm, addr);
		if (!pmd) {
			ret = -EFAULT;
			break;
		}
		unsigned long batch = PTRS_PER_TABLE - pte_index(addr);
		if (batch > remaining)
			batch = remaining;
		if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc(vma->vm_mm, pmd)) {
			ret = -ENOMEM;
			break;
		}
		while (batch) {
			unsigned long n = batch < 8 ? batch : 8;
			spinlock_t *ptl;
			pteval_t *pte = pte_offset_map_lock(pmd, addr, &ptl);
			for (; n; n--, batch--, remaining--, pte++, addr += PAGE_SIZE, pages++) {
				struct page *page = *pages;
				ret = page_count(page) ? validate_page_before_insert(page) : -EINVAL;
				if (!ret)
					ret = insert_page_into_pte_locked(vma->vm_mm, pte, addr, page,
									  vma->vm_page_prot);
				if (ret) {
					spin_unlock(ptl);
					*num = remaining;
					return ret;
				}
			}
			spin_unlock(ptl);
		}
	}
	*num = remaining;
	return ret;
}

namespace {

int __vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num, unsigned long offset)
{
	unsigned long count = vma_pages(vma);
	if (offset >= num || count > num - offset)
		return -ENXIO;
	unsigned long uaddr = vma->vm_start;
	for (unsigned long i = 0; i < count; i++, uaddr += PAGE_SIZE) {
		int ret = vm_insert_page(vma, uaddr, pages[offset + i]);
		if (ret < 0)
			return ret;
	}
	return 0;
}

} // namespace

int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pteval_t prot)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, prot, false);
}

vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			    unsigned long size, pteval_t prot)
{
	if (WARN_ON_ONCE(addr & ~PAGE_MASK))
		return -EINVAL;
	unsigned long end = addr + PAGE_ALIGN(size);
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	for (; addr != end; addr += PAGE_SIZE, pfn++) {
		spinlock_t *ptl;
		pteval_t *pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
		if (!pte)
			return -ENOMEM;
		set_pte(pte, pte_mkspecial(pfn_pte(pfn, prot)));
		spin_unlock(ptl);
	}
	return 0;
}

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pteval_t prot)
{
	return remap_pfn_range_notrack(vma, addr, pfn, size, prot);
}

/* Faulting user memory in ahead of a copy that must not fault: one byte of
 * every page is read (and, for writing, stored back), and the result is
 * the number of bytes from the first page that could not be reached. */
extern "C" size_t fault_in_readable(const char *uaddr, size_t size)
{
	if (!size)
		return 0;
	unsigned long start = (unsigned long)uaddr;
	unsigned long end = start + size;
	if (end < start)
		end = ~0UL & PAGE_MASK;
	unsigned long p = start;
	while (p < end) {
		char c;
		if (copy_from_user(&c, (const void *)p, 1))
			break;
		p = (p & PAGE_MASK) + PAGE_SIZE;
		if (!p)
			break;
	}
	if (p >= end)
		return 0;
	return size - (p > start ? p - start : 0);
}

extern "C" size_t fault_in_writeable(char *uaddr, size_t size)
{
	if (!size)
		return 0;
	unsigned long start = (unsigned long)uaddr;
	unsigned long end = start + size;
	if (end < start)
		end = ~0UL & PAGE_MASK;
	unsigned long p = start;
	while (p < end) {
		char c;
		if (copy_from_user(&c, (const void *)p, 1) || copy_to_user((void *)p, &c, 1))
			break;
		p = (p & PAGE_MASK) + PAGE_SIZE;
		if (!p)
			break;
	}
	if (p >= end)
		return 0;
	return size - (p > start ? p - start : 0);
}

/* Pages of another address space (exec's argument pages, debuggers): one
 * page at a time, faulting it in (for writing when asked) until the entry
 * gives what the caller wants.  The caller holds the address space's lock
 * for reading. */

namespace {

/* The entry of addr without allocating tables; null when a table is
 * missing.  The caller takes the PTE lock. */
pteval_t *find_pte(struct mm_struct *mm, unsigned long addr, pteval_t **pmdp)
{
	pteval_t *pgd = pgd_offset_pgd(mm->pgd, addr);
	if (pgd_none(READ_ONCE(*pgd)) || pgd_bad(READ_ONCE(*pgd)))
		return nullptr;
	pteval_t *pud = pud_offset(pgd, addr);
	if (pud_none(READ_ONCE(*pud)) || pud_bad(READ_ONCE(*pud)))
		return nullptr;
	pteval_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(READ_ONCE(*pmd)) || pmd_bad(READ_ONCE(*pmd)))
		return nullptr;
	*pmdp = pmd;
	return pte_offset_map(pmd, addr);
}

/* The page mapped at addr with a reference, or null when the entry does
 * not (yet) allow the access.  After a forced write broke copy-on-write
 * in an area without write permission (cow), the private copy's dirty
 * read-only entry is what the write gets. */
struct page *follow_user_page(struct vm_area_struct *vma, unsigned long addr, bool write, bool cow)
{
	pteval_t *pmd;
	pteval_t *pte = find_pte(vma->vm_mm, addr, &pmd);
	if (!pte)
		return nullptr;
	spinlock_t *ptl = pte_lockptr(pmd);
	spin_lock(ptl);
	pteval_t entry = READ_ONCE(*pte);
	struct page *page = nullptr;
	if (pte_present(entry) && (!write || pte_write(entry) || (cow && pte_dirty(entry)))) {
		page = vm_normal_page(vma, addr, entry);
		/* A read of a page never written sees the shared zero page. */
		if (!page && is_zero_pfn(pte_pfn(entry)))
			page = pfn_to_page(zero_pfn);
		if (page)
			get_page(page);
	}
	spin_unlock(ptl);
	return page;
}

/* Whether the area admits the access at all: never raw-frame or I/O
 * areas, only anonymous ones when asked, and a forced access through a
 * missing permission only where the area may be given it, a forced write
 * only to a private mapping (never through to a shared file). */
bool gup_vma_allows(struct vm_area_struct *vma, unsigned int gup_flags)
{
	unsigned long flags = vma->vm_flags;
	if (flags & (VM_IO | VM_PFNMAP))
		return false;
	if ((gup_flags & FOLL_ANON) && vma->vm_ops)
		return false;
	bool force = gup_flags & FOLL_FORCE;
	if (gup_flags & FOLL_WRITE) {
		if (!(flags & VM_WRITE) && !(force && (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE))
			return false;
	} else if (!(flags & VM_READ) && !(force && (flags & VM_MAYREAD))) {
		return false;
	}
	return true;
}

} // namespace

long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked)
{
	(void)locked;
	bool write = gup_flags & FOLL_WRITE;
	long done = 0;
	start &= ~(PAGE_SIZE - 1UL);
	for (; (unsigned long)done < nr_pages; done++, start += PAGE_SIZE) {
		struct vm_area_struct *vma = find_extend_vma(mm, start);
		if (!vma)
			return done ? done : -EFAULT;
		if (!gup_vma_allows(vma, gup_flags))
			return done ? done : -EFAULT;
		struct page *page;
		int tries = 0;
		bool cow = false;
		while (!(page = follow_user_page(vma, start, write, cow))) {
			if (tries++ > 2)
				return done ? done : -EFAULT;
			unsigned int fflags = FAULT_FLAG_REMOTE | (write ? FAULT_FLAG_WRITE : 0);
			vm_fault_t ret = handle_mm_fault(vma, start, fflags, nullptr);
			if (ret & VM_FAULT_OOM)
				return done ? done : -ENOMEM;
			if (ret & VM_FAULT_ERROR)
				return done ? done : -EFAULT;
			if ((ret & VM_FAULT_WRITE) && !(vma->vm_flags & VM_WRITE))
				cow = true;
		}
		if (pages)
			pages[done] = page;
		else
			put_page(page);
		if (vmas)
			vmas[done] = vma;
	}
	return done;
}

/* Moves the entries of len bytes at old_addr to new_addr, entry by entry
 * (exec moves its argument pages down to the final stack top).  The page
 * indexes stay what they were: the caller keeps the mapping's offset so
 * that each page's linear index still matches its new address.  Returns the
 * bytes moved. */
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
			       struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
			       bool need_rmap_locks)
{
	(void)need_rmap_locks;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long moved = 0;
	bool any = false;
	for (; moved < len; moved += PAGE_SIZE) {
		unsigned long from = old_addr + moved, to = new_addr + moved;
		pteval_t *old_pmd;
		pteval_t *old_pte = find_pte(mm, from, &old_pmd);
		if (!old_pte || pte_none(READ_ONCE(*old_pte)))
			continue;
		pteval_t *new_pmd = walk_to_pmd(mm, to);
		if (!new_pmd)
			break;
		if (pmd_none(READ_ONCE(*new_pmd)) && __pte_alloc(mm, new_pmd))
			break;
		spinlock_t *old_ptl = pte_lockptr(old_pmd), *new_ptl = pte_lockptr(new_pmd);
		spin_lock(old_ptl);
		if (new_ptl != old_ptl)
			spin_lock(new_ptl);
		pteval_t *new_pte = pte_offset_map(new_pmd, to);
		pteval_t entry = READ_ONCE(*old_pte);
		WRITE_ONCE(*old_pte, 0);
		WRITE_ONCE(*new_pte, entry);
		if (new_ptl != old_ptl)
			spin_unlock(new_ptl);
		spin_unlock(old_ptl);
		any = true;
	}
	if (any)
		flush_tlb_mm(mm);
	(void)new_vma;
	return moved;
}
