/* The page-level figures of smaps and smaps_rollup: every page-table
 * entry of an area is looked at and its page classified as resident,
 * shared or private, clean or dirty, anonymous, file or shared memory,
 * with proportional shares of pages that several processes map. */
#include "internal.h"
#include <vemar/proc_pid_render.h>
#include <vemar/mm_space.h>
#include <vemar/pagewalk.h>
#include <vemar/page-flags.h>
#include <vemar/mm.h>
#include <asm/pgtable.h>
#include <vemar/nodemask.h>

namespace {
void smaps_page_accumulate(struct smaps_totals *mss, struct page *page, unsigned long size, u64 pss, bool dirty,
			   bool locked, bool is_private)
{
	mss->pss += pss;
	if (PageAnon(page))
		mss->pss_anon += pss;
	else if (PageSwapBacked(page))
		mss->pss_shmem += pss;
	else
		mss->pss_file += pss;
	if (locked)
		mss->pss_locked += pss;
	if (dirty || PageDirty(page)) {
		if (is_private)
			mss->private_dirty += size;
		else
			mss->shared_dirty += size;
	} else {
		if (is_private)
			mss->private_clean += size;
		else
			mss->shared_clean += size;
	}
}

/* One mapped page: resident, and private or shared by its map count,
 * each mapping process taking an equal share of a shared page. */
void smaps_account(struct smaps_totals *mss, struct page *page, bool compound, bool young, bool dirty, bool locked,
		   bool migration)
{
	int nr = compound && PageHead(page) ? 1 << compound_order(page) : 1;
	unsigned long size = (unsigned long)nr * PAGE_SIZE;
	if (PageAnon(page)) {
		mss->anonymous += size;
		if (!PageSwapBacked(page) && !dirty && !PageDirty(page))
			mss->lazyfree += size;
	}
	mss->resident += size;
	if (young || PageReferenced(page))
		mss->referenced += size;
	/* A page only this mapping holds is private whatever its map count. */
	if (migration || page_count(page) == 1) {
		smaps_page_accumulate(mss, page, size, (u64)size << PSS_SHIFT, dirty, locked, true);
		return;
	}
	for (int i = 0; i < nr; i++, page++) {
		int mapcount = page_mapcount(page);
		u64 pss = (u64)PAGE_SIZE << PSS_SHIFT;
		if (mapcount >= 2)
			pss /= (u64)mapcount;
		smaps_page_accumulate(mss, page, PAGE_SIZE, pss, dirty, locked, mapcount < 2);
	}
}

void smaps_pte_entry(pteval_t *pte, unsigned long addr, struct page_walk *walk)
{
	auto *mss = (struct smaps_totals *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	bool locked = vma->vm_flags & VM_LOCKED;
	pteval_t entry = READ_ONCE(*pte);
	/* Swap and migration entries are not built: a page that is not
	 * present is not in memory and nowhere else. */
	if (!pte_present(entry))
		return;
	struct page *page = vm_normal_page(vma, addr, entry);
	if (!page)
		return;
	smaps_account(mss, page, false, pte_young(entry), pte_dirty(entry), locked, false);
}

int smaps_pte_range(pteval_t *pmd, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	/* User areas are mapped with pages only (no huge middle entries):
	 * anything but a table has nothing to count. */
	walk->action = WALK_CONTINUE;
	if (!pmd_table(READ_ONCE(*pmd)))
		return 0;
	spinlock_t *ptl;
	pteval_t *pte = pte_map_lock(pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE)
		smaps_pte_entry(pte, addr, walk);
	spin_unlock(ptl);
	cond_resched();
	return 0;
}

const struct page_walk_ops smaps_walk_ops = {
	.pmd_entry = smaps_pte_range,
};

} // namespace

/* Gathers the area from start (0: its beginning) to its end.  No swap
 * areas exist, so no part of a memory file's area can be swapped out. */
void smap_gather_stats(struct vm_area_struct *vma, struct smaps_totals *mss, unsigned long start)
{
	mss->check_shmem_swap = false;
	if (start >= vma->vm_end)
		return;
	if (!start)
		walk_page_vma(vma, &smaps_walk_ops, mss);
	else
		walk_page_range(vma->vm_mm, start, vma->vm_end, &smaps_walk_ops, mss);
}


/* ---- numa_maps ---------------------------------------------------------------- */

namespace {
/* One page found n times over (a huge entry counts its small pages). */
void gather_stats(struct page *page, struct proc_numa_totals *md, bool pte_dirty, unsigned long n)
{
	int count = page_mapcount(page);
	md->pages += n;
	if (pte_dirty || PageDirty(page))
		md->dirty += n;
	/* No swap cache is built: no page is ever in it. */
	if (PageActive(page) || PageUnevictable(page))
		md->active += n;
	if (PageWriteback(page))
		md->writeback += n;
	if (PageAnon(page))
		md->anon += n;
	if ((unsigned long)count > md->mapcount_max)
		md->mapcount_max = (unsigned long)count;
	md->node[page_to_nid(page)] += n;
}

int gather_pte_stats(pteval_t *pmd, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	auto *md = (struct proc_numa_totals *)walk->private_;
	walk->action = WALK_CONTINUE;
	if (!pmd_table(READ_ONCE(*pmd)))
		return 0;
	spinlock_t *ptl;
	pteval_t *pte = pte_map_lock(pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pteval_t entry = READ_ONCE(*pte);
		if (!pte_present(entry))
			continue;
		struct page *page = vm_normal_page(walk->vma, addr, entry);
		if (!page || PageReserved(page) || !node_isset(page_to_nid(page), &node_states[N_MEMORY]))
			continue;
		gather_stats(page, md, pte_dirty(entry), 1);
	}
	spin_unlock(ptl);
	cond_resched();
	return 0;
}

const struct page_walk_ops show_numa_ops = {
	.pmd_entry = gather_pte_stats,
};
} // namespace

void numa_gather_area(struct vm_area_struct *vma, struct proc_numa_totals *md)
{
	walk_page_vma(vma, &show_numa_ops, md);
}


/* ---- pagemap and clear_refs ------------------------------------------------------ */

namespace {
constexpr u64 PM_PFRAME_MASK = (1ULL << 55) - 1;
constexpr u64 PM_MMAP_EXCLUSIVE = 1ULL << 56;
constexpr u64 PM_FILE = 1ULL << 61;
constexpr u64 PM_PRESENT = 1ULL << 63;

int add_to_pagemap(u64 entry, struct pagemap_reader *pm)
{
	pm->buffer[pm->pos++] = entry;
	return pm->pos >= pm->len ? PM_END_OF_BUFFER : 0;
}

/* Pages without entries, inside an area or between areas, read as 0. */
int pagemap_pte_hole(unsigned long start, unsigned long end, int, struct page_walk *walk)
{
	auto *pm = (struct pagemap_reader *)walk->private_;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		int err = add_to_pagemap(0, pm);
		if (err)
			return err;
	}
	return 0;
}

u64 page_flags_of(struct page *page)
{
	u64 flags = 0;
	if (!PageAnon(page))
		flags |= PM_FILE;
	if (page_mapcount(page) == 1)
		flags |= PM_MMAP_EXCLUSIVE;
	return flags;
}

/* No swap areas exist: an entry that is not present holds nothing to
 * report, and reads as 0 like an empty one. */
u64 pte_to_pagemap_entry(struct pagemap_reader *pm, struct vm_area_struct *vma, unsigned long addr, pteval_t pte)
{
	if (!pte_present(pte))
		return 0;
	u64 entry = PM_PRESENT;
	if (pm->show_pfn)
		entry |= pte_pfn(pte) & PM_PFRAME_MASK;
	struct page *page = vm_normal_page(vma, addr, pte);
	if (page)
		entry |= page_flags_of(page);
	return entry;
}

int pagemap_pmd_range(pteval_t *pmdp, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	auto *pm = (struct pagemap_reader *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	walk->action = WALK_CONTINUE;
	int err = 0;
	pteval_t pmd = READ_ONCE(*pmdp);
	if (!pmd_table(pmd)) {
		/* A 2 MiB mapping: every small page of it shares the flags, the
		 * frame advancing by one per page. */
		spin_lock(&walk->mm->page_table_lock);
		pmd = READ_ONCE(*pmdp);
		u64 flags = 0, frame = 0;
		if (pmd_leaf(pmd) && pmd_present(pmd)) {
			flags = PM_PRESENT;
			struct page *page = pfn_to_page(pte_pfn(pmd));
			if (page_mapcount(page) == 1)
				flags |= PM_MMAP_EXCLUSIVE;
			if (pm->show_pfn)
				frame = pte_pfn(pmd) + ((addr & ~PMD_MASK) >> PAGE_SHIFT);
		}
		for (; addr != end; addr += PAGE_SIZE) {
			err = add_to_pagemap((frame & PM_PFRAME_MASK) | flags, pm);
			if (err)
				break;
			if (flags)
				frame += pm->show_pfn;
		}
		spin_unlock(&walk->mm->page_table_lock);
		return err;
	}
	spinlock_t *ptl;
	pteval_t *pte = pte_map_lock(pmdp, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		err = add_to_pagemap(pte_to_pagemap_entry(pm, vma, addr, READ_ONCE(*pte)), pm);
		if (err)
			break;
	}
	spin_unlock(ptl);
	cond_resched();
	return err;
}

const struct page_walk_ops pagemap_ops = {
	.pmd_entry = pagemap_pmd_range,
	.pte_hole = pagemap_pte_hole,
};

struct clear_refs_private {
	int type;
};

/* Raw-frame areas hold no pages of their own; the anonymous and mapped
 * kinds keep to areas without and with a file. */
int clear_refs_test_walk(unsigned long, unsigned long, struct page_walk *walk)
{
	auto *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	if (vma->vm_flags & VM_PFNMAP)
		return 1;
	if (cp->type == CLEAR_REFS_ANON && vma->vm_file)
		return 1;
	if (cp->type == CLEAR_REFS_MAPPED && !vma->vm_file)
		return 1;
	return 0;
}

/* The accessed bit is cleared atomically: the hardware may set it, and
 * the dirty state, at the same time. */
void ptep_test_and_clear_young(pteval_t *ptep)
{
	__atomic_fetch_and(ptep, ~PTE_AF, __ATOMIC_RELAXED);
}

int clear_refs_pte_range(pteval_t *pmdp, unsigned long addr, unsigned long end, struct page_walk *walk)
{
	auto *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	walk->action = WALK_CONTINUE;
	/* No dirty-tracking state is kept per entry: a reset changes nothing. */
	if (cp->type == CLEAR_REFS_SOFT_DIRTY)
		return 0;
	pteval_t pmd = READ_ONCE(*pmdp);
	if (!pmd_table(pmd)) {
		spin_lock(&walk->mm->page_table_lock);
		pmd = READ_ONCE(*pmdp);
		if (pmd_leaf(pmd) && pmd_present(pmd)) {
			ptep_test_and_clear_young(pmdp);
			ClearPageReferenced(pfn_to_page(pte_pfn(pmd)));
		}
		spin_unlock(&walk->mm->page_table_lock);
		return 0;
	}
	spinlock_t *ptl;
	pteval_t *pte = pte_map_lock(pmdp, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pteval_t ptent = READ_ONCE(*pte);
		if (!pte_present(ptent))
			continue;
		struct page *page = vm_normal_page(vma, addr, ptent);
		if (!page)
			continue;
		ptep_test_and_clear_young(pte);
		ClearPageReferenced(page);
	}
	spin_unlock(ptl);
	cond_resched();
	return 0;
}

const struct page_walk_ops clear_refs_walk_ops = {
	.pmd_entry = clear_refs_pte_range,
	.test_walk = clear_refs_test_walk,
};
} // namespace

int pagemap_walk(struct mm_struct *mm, unsigned long start, unsigned long end, struct pagemap_reader *pm)
{
	return walk_page_range(mm, start, end, &pagemap_ops, pm);
}

void clear_refs_walk(struct mm_struct *mm, int type)
{
	struct clear_refs_private cp = { type };
	if (mm->highest_vm_end)
		walk_page_range(mm, 0, mm->highest_vm_end, &clear_refs_walk_ops, &cp);
	if (type == CLEAR_REFS_SOFT_DIRTY)
		flush_tlb_mm(mm);
}
