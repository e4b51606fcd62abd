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
