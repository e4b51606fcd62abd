/* The kernel page-table walks behind vmalloc, vmap and I/O remapping:
 * mapping pages or physical ranges into swapper_pg_dir, clearing them, and
 * the reverse lookup of a mapped address.  The ranges are owned exclusively
 * through the range allocator, so walks of disjoint ranges need no lock;
 * only a missing table is installed under kernel_pgtable_lock, and a racing
 * walker that lost keeps the winner's table.
 *
 * Tables are reached through the linear map (every table page, boot or
 * not, is RAM); level-0 entries are written through set_swapper_pgd, since
 * swapper_pg_dir itself becomes read-only. */
#include <vemar/vmalloc.h>
#include <vemar/mm.h>
#include <vemar/gfp.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/spinlock.h>
#include <asm/pgtable.h>
#include <asm/memory.h>

namespace {

DEFINE_SPINLOCK(kernel_pgtable_lock);

inline unsigned long next_boundary(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}

inline pteval_t *table_of(pteval_t d)
{
	return (pteval_t *)phys_to_virt(desc_phys(d));
}

/* The table below *entryp, installed if missing; null when no page is free.
 * New tables never forbid execution: module text is mapped here too. */
pteval_t *table_alloc(pteval_t *entryp, bool top)
{
	pteval_t d = READ_ONCE(*entryp);
	if (desc_none(d)) {
		unsigned long page = __get_free_page(GFP_KERNEL | __GFP_ZERO);
		if (!page)
			return nullptr;
		/* The zeroes before the table is reachable. */
		__asm__ volatile("dsb ishst" ::: "memory");
		spin_lock(&kernel_pgtable_lock);
		d = READ_ONCE(*entryp);
		if (desc_none(d)) {
			d = __pa(page) | PMD_TYPE_TABLE | UXN_TABLE_BIT;
			if (top)
				set_swapper_pgd(entryp, d);
			else
				set_desc(entryp, d);
			page = 0;
		}
		spin_unlock(&kernel_pgtable_lock);
		if (page)
			free_page(page);
	}
	if (WARN_ON(!desc_is_table(d)))
		return nullptr;
	return table_of(d);
}

inline pteval_t *pgd_entry(unsigned long addr)
{
	return swapper_pg_dir + pgd_index(addr);
}

/* What an upper-level entry is; anything else is malformed. */
enum class upper { none, table, block, bad };

upper classify(pteval_t d)
{
	if (desc_none(d))
		return upper::none;
	if (desc_is_table(d))
		return upper::table;
	if (desc_is_sect(d))
		return upper::block;
	return upper::bad;
}

/* Unmapping: a block entry is cleared, a malformed one reported and
 * cleared; true when a table lies below. */
bool table_below(pteval_t *p, int (*clear_huge)(pteval_t *), const char *level)
{
	switch (classify(READ_ONCE(*p))) {
	case upper::none:
		return false;
	case upper::block:
		clear_huge(p);
		return false;
	case upper::bad:
		pr_err("vunmap: bad %s entry %016lx\n", level, (unsigned long)READ_ONCE(*p));
		WRITE_ONCE(*p, 0);
		return false;
	case upper::table:
		break;
	}
	return true;
}

/* Walks the tables over [addr, end), creating them, and calls leaf on every
 * level-3 table with its subrange; a block level may take a step whole
 * through block(entryp, addr, next, level_shift). */
template <typename Leaf, typename Block>
int walk_alloc(unsigned long addr, unsigned long end, Leaf leaf, Block block)
{
	for (unsigned long pgd_next; addr != end; addr = pgd_next) {
		pgd_next = next_boundary(addr, end, PGDIR_SIZE);
		pteval_t *pud = table_alloc(pgd_entry(addr), true);
		if (!pud)
			return -ENOMEM;
		pud += pud_index(addr);
		for (unsigned long pud_next; addr != pgd_next; addr = pud_next, pud++) {
			pud_next = next_boundary(addr, pgd_next, PUD_SIZE);
			if (block(pud, addr, pud_next, PUD_SHIFT))
				continue;
			pteval_t *pmd = table_alloc(pud, false);
			if (!pmd)
				return -ENOMEM;
			pmd += pmd_index(addr);
			for (unsigned long a = addr, pmd_next; a != pud_next; a = pmd_next, pmd++) {
				pmd_next = next_boundary(a, pud_next, PMD_SIZE);
				if (block(pmd, a, pmd_next, PMD_SHIFT))
					continue;
				pteval_t *pte = table_alloc(pmd, false);
				if (!pte)
					return -ENOMEM;
				int err = leaf(pte + pte_index(a), a, pmd_next);
				if (err)
					return err;
			}
		}
	}
	return 0;
}

} // namespace

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u64 prot, struct page **pages,
			     unsigned int page_shift)
{
	/* Every mapping here uses 4 KiB entries. */
	WARN_ON(page_shift < PAGE_SHIFT);
	BUG_ON(addr >= end);
	unsigned long i = 0;
	auto leaf = [&](pteval_t *ptep, unsigned long a, unsigned long e) -> int {
		for (; a != e; a += PAGE_SIZE, ptep++) {
			struct page *page = pages[i++];
			if (WARN_ON(!desc_none(READ_ONCE(*ptep))) || WARN_ON(!page))
				return -ENOMEM;
			set_desc(ptep, PFN_PHYS(page_to_pfn(page)) | prot);
		}
		return 0;
	};
	auto no_block = [](pteval_t *, unsigned long, unsigned long, unsigned) { return false; };
	return walk_alloc(addr, end, leaf, no_block);
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u64 prot)
{
	BUG_ON(addr >= end);
	prot |= PTE_PXN;
	const unsigned long start = addr;
	auto pa = [&](unsigned long a) { return phys_addr + (a - start); };

	/* A whole aligned step becomes one block when the architecture takes
	 * it; otherwise the next level maps it. */
	auto block = [&](pteval_t *p, unsigned long a, unsigned long e, unsigned shift) -> bool {
		unsigned long size = 1UL << shift;
		if (ioremap_max_page_shift < shift || e - a != size || ((a | pa(a)) & (size - 1)))
			return false;
		if (shift == PUD_SHIFT)
			return pud_free_pmd_page(p, a) && pud_set_huge(p, pa(a), prot);
		return pmd_free_pte_page(p, a) && pmd_set_huge(p, pa(a), prot);
	};
	auto leaf = [&](pteval_t *ptep, unsigned long a, unsigned long e) -> int {
		for (; a != e; a += PAGE_SIZE, ptep++) {
			BUG_ON(!desc_none(READ_ONCE(*ptep)));
			set_desc(ptep, (pa(a) & PTE_ADDR_MASK) | prot);
		}
		return 0;
	};
	return walk_alloc(addr, end, leaf, block);
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	BUG_ON(start >= end);
	for (unsigned long addr = start, pgd_next; addr != end; addr = pgd_next) {
		pgd_next = next_boundary(addr, end, PGDIR_SIZE);
		pteval_t pgd = READ_ONCE(*pgd_entry(addr));
		if (!desc_is_table(pgd))
			continue;
		pteval_t *pud = table_of(pgd) + pud_index(addr);
		for (unsigned long a = addr, pud_next; a != pgd_next; pud++, a = pud_next) {
			pud_next = next_boundary(a, pgd_next, PUD_SIZE);
			if (!table_below(pud, pud_clear_huge, "pud"))
				continue;
			pteval_t *pmd = table_of(READ_ONCE(*pud)) + pmd_index(a);
			for (unsigned long b = a, pmd_next; b != pud_next; pmd++, b = pmd_next) {
				pmd_next = next_boundary(b, pud_next, PMD_SIZE);
				if (!table_below(pmd, pmd_clear_huge, "pmd"))
					continue;
				pteval_t *pte = table_of(READ_ONCE(*pmd)) + pte_index(b);
				for (unsigned long c = b; c != pmd_next; c += PAGE_SIZE, pte++) {
					pteval_t old = __atomic_exchange_n(pte, (pteval_t)0, __ATOMIC_RELAXED);
					WARN_ON(!desc_none(old) && !(old & PTE_VALID));
				}
			}
		}
	}
}

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pteval_t d = READ_ONCE(*pgd_entry(addr));
	if (desc_none(d))
		return nullptr;
	if (WARN_ON_ONCE(!desc_is_table(d)))
		return nullptr;

	const unsigned shifts[2] = { PUD_SHIFT, PMD_SHIFT };
	const unsigned long masks[2] = { PUD_MASK, PMD_MASK };
	for (int level = 0; level < 2; level++) {
		d = READ_ONCE(table_of(d)[(addr >> shifts[level]) & (PTRS_PER_TABLE - 1)]);
		switch (classify(d)) {
		case upper::none:
			return nullptr;
		case upper::bad:
			WARN_ON_ONCE(1);
			return nullptr;
		case upper::block:
			return pfn_to_page((unsigned long)((desc_phys(d) & masks[level]) >> PAGE_SHIFT) +
					   ((addr & ~masks[level]) >> PAGE_SHIFT));
		case upper::table:
			break;
		}
	}
	d = READ_ONCE(table_of(d)[pte_index(addr)]);
	if (!(d & PTE_VALID))
		return nullptr;
	return pfn_to_page((unsigned long)(desc_phys(d) >> PAGE_SHIFT));
}
