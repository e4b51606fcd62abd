/* Visiting the page-table entries of a range of user addresses: the walk
 * descends the table levels, reports ranges without entries and stops at
 * area boundaries, and calls the user's table of callbacks.  The caller
 * holds the address space's map lock. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>

typedef u64 pteval_t;

struct mm_struct;
struct vm_area_struct;
struct page_walk;


struct page_walk_ops {
	int (*pgd_entry)(pteval_t *pgd, unsigned long addr, unsigned long next, struct page_walk *walk);
	int (*p4d_entry)(pteval_t *p4d, unsigned long addr, unsigned long next, struct page_walk *walk);
	int (*pud_entry)(pteval_t *pud, unsigned long addr, unsigned long next, struct page_walk *walk);
	int (*pmd_entry)(pteval_t *pmd, unsigned long addr, unsigned long next, struct page_walk *walk);
	int (*pte_entry)(pteval_t *pte, unsigned long addr, unsigned long next, struct page_walk *walk);
	/* depth: 0 top level, 2 upper, 3 middle; -1 outside any area. */
	int (*pte_hole)(unsigned long addr, unsigned long next, int depth, struct page_walk *walk);
	int (*hugetlb_entry)(pteval_t *pte, unsigned long hmask, unsigned long addr, unsigned long next,
			     struct page_walk *walk);
	int (*test_walk)(unsigned long addr, unsigned long next, struct page_walk *walk);
	int (*pre_vma)(unsigned long start, unsigned long end, struct page_walk *walk);
	void (*post_vma)(struct page_walk *walk);
};

/* What an entry callback asks of the walk below its entry. */
enum page_walk_action {
	WALK_SUBTREE = 0,  /* descend */
	WALK_CONTINUE = 1, /* do not descend */
	WALK_AGAIN = 2,	   /* look at the entry again */
};

struct page_walk {
	const struct page_walk_ops *ops;
	struct mm_struct *mm;
	pteval_t *pgd;
	struct vm_area_struct *vma;
	enum page_walk_action action;
	bool no_vma;
	void *private_;
};

__BEGIN_DECLS
/* 0 or the first non-zero callback result; -22 for an empty range. */
int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct page_walk_ops *ops,
		    void *private_);
int walk_page_vma(struct vm_area_struct *vma, const struct page_walk_ops *ops, void *private_);
/* Maps and locks the last-level entry of addr under a middle entry that
 * points to a table. */
pteval_t *pte_map_lock(pteval_t *pmd, unsigned long addr, spinlock_t **ptlp);
__END_DECLS
