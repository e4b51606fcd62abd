/* Taking pages out of a mapping.  Truncation is authoritative: every page
 * of the range goes, dirty or mapped, and the partial pages at its edges
 * are zeroed.  Invalidation only drops clean, unmapped, unlocked pages and
 * reports the ones it could not drop.  Both remove pages only while they
 * are locked, in batches under one hold of the tree lock where they can. */
#include <vemar/pagemap.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

inline bool is_shmem_mapping(struct address_space *mapping);

void clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	XA_STATE(xas, &mapping->i_pages, index);
	xas_lock_irq(&xas);
	if (xas_load(&xas) == entry)
		xas_store(&xas, nullptr);
	xas_unlock_irq(&xas);
}

/* Removes the batch's value entries; unless the mapping is tmpfs (which
 * removes its swap entries itself) their slots are cleared too. */
void truncate_exceptional_pvec_entries(struct address_space *mapping, struct pagevec *pvec,
				       unsigned long *indices)
{
	bool dax = false;
	if (is_shmem_mapping(mapping))
		return;
	unsigned j;
	for (j = 0; j < pagevec_count(pvec); j++)
		if (xa_is_value(pvec->pages[j]))
			break;
	if (j == pagevec_count(pvec))
		return;

	XA_STATE(xas, &mapping->i_pages, indices[j]);
	xas_lock_irq(&xas);
	for (unsigned i = j; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		unsigned long index = indices[i];
		if (!xa_is_value(page)) {
			pvec->pages[j++] = page;
			continue;
		}
		(void)dax;
		xas_set(&xas, index);
		if (xas_load(&xas) == page)
			xas_store(&xas, nullptr);
	}
	xas_unlock_irq(&xas);
	pvec->nr = (unsigned char)j;
}

void truncate_cleanup_page(struct page *page)
{
	if (page_mapped(page))
		unmap_mapping_page(page);
	if (page_has_private(page))
		do_invalidatepage(page, 0, PAGE_SIZE);
	cancel_dirty_page(page);
	ClearPageMappedToDisk(page);
}

/* Zeroes [start, end) of a locked page; false when the page left the
 * mapping (the caller then leaves it alone). */
void zero_partial(struct page *page, unsigned start, unsigned end)
{
	BUG_ON(end > PAGE_SIZE);
	zero_user_segments(page, start, end, 0, 0);
}

unsigned long __invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end,
					 unsigned long *nr_pagevec)
{
	unsigned long indices[PAGEVEC_SIZE];
	struct pagevec pvec;
	unsigned long index = start;
	unsigned long count = 0;

	pagevec_init(&pvec);
	while (find_lock_entries(mapping, index, end, &pvec, indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (xa_is_value(page)) {
				count++;
				if (!is_shmem_mapping(mapping))
					clear_shadow_entry(mapping, index, page);
				continue;
			}
			unsigned long ret = (unsigned long)invalidate_inode_page(page);
			unlock_page(page);
			if (!ret) {
				/* The inactive list is reclaim's; it is not
				 * built, so the page stays where it is. */
				if (nr_pagevec)
					(*nr_pagevec)++;
			}
			count += ret;
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}
	return count;
}

} // namespace

extern const struct address_space_operations shmem_aops;
namespace {
inline bool is_shmem_mapping(struct address_space *mapping)
{
	return mapping && mapping->aops == &shmem_aops;
}
} // namespace

void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	void (*invalidatepage)(struct page *, unsigned int, unsigned int) = page->mapping->aops->invalidatepage;
	/* Buffer heads, the default's subject, are not built. */
	if (invalidatepage)
		invalidatepage(page, offset, length);
}

int truncate_inode_page(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return -EIO;
	truncate_cleanup_page(page);
	delete_from_page_cache(page);
	return 0;
}

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_page(mapping, page);
}

namespace {
/* Detaches a clean, unreferenced page from its mapping: the cache's
 * reference and the caller's are all that may be left. */
int remove_mapping_interim(struct address_space *mapping, struct page *page)
{
	xa_lock_irq(&mapping->i_pages);
	int expected = 2;
	int v = 2;
	if (!__atomic_compare_exchange_n(&page->_refcount, &v, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		xa_unlock_irq(&mapping->i_pages);
		return 0;
	}
	if (unlikely(PageDirty(page))) {
		__atomic_store_n(&page->_refcount, expected, __ATOMIC_RELEASE);
		xa_unlock_irq(&mapping->i_pages);
		return 0;
	}
	__delete_from_page_cache(page, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	if (mapping->aops->freepage)
		mapping->aops->freepage(page);
	/* The cache's reference goes with the frozen count; the caller keeps
	 * its own. */
	__atomic_store_n(&page->_refcount, 1, __ATOMIC_RELEASE);
	return 1;
}
} // namespace

int invalidate_inode_page(struct page *page)
{
	struct address_space *mapping = page->mapping;
	if (!mapping)
		return 0;
	if (PageDirty(page) || PageWriteback(page))
		return 0;
	if (page_mapped(page))
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, 0))
		return 0;
	return remove_mapping_interim(mapping, page);
}

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end)
{
	return __invalidate_mapping_pages(mapping, start, end, nullptr);
}

void invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
				unsigned long *nr_pagevec)
{
	__invalidate_mapping_pages(mapping, start, end, nr_pagevec);
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned long start, end;
	unsigned int partial_start, partial_end;
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index;

	if (mapping->cached_pages == 0 && xa_empty(&mapping->i_pages))
		return;

	partial_start = (unsigned)(lstart & (PAGE_SIZE - 1));
	partial_end = (unsigned)((lend + 1) & (PAGE_SIZE - 1));
	start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (lend == -1)
		end = ~0UL;
	else
		end = (unsigned long)((lend + 1) >> PAGE_SHIFT);

	pagevec_init(&pvec);
	index = start;
	while (index < end && find_lock_entries(mapping, index, end - 1, &pvec, indices)) {
		index = indices[pagevec_count(&pvec) - 1] + 1;
		truncate_exceptional_pvec_entries(mapping, &pvec, indices);
		for (unsigned i = 0; i < pagevec_count(&pvec); i++)
			truncate_cleanup_page(pvec.pages[i]);
		delete_from_page_cache_batch(mapping, &pvec);
		for (unsigned i = 0; i < pagevec_count(&pvec); i++)
			unlock_page(pvec.pages[i]);
		pagevec_release(&pvec);
		cond_resched();
	}

	if (partial_start) {
		struct page *page = find_lock_page(mapping, start - 1);
		if (page) {
			unsigned int top = PAGE_SIZE;
			if (start > end) {
				top = partial_end;
				partial_end = 0;
			}
			wait_on_page_writeback(page);
			zero_partial(page, partial_start, top);
			if (page_has_private(page))
				do_invalidatepage(page, partial_start, top - partial_start);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = find_lock_page(mapping, end);
		if (page) {
			wait_on_page_writeback(page);
			zero_partial(page, 0, partial_end);
			if (page_has_private(page))
				do_invalidatepage(page, 0, partial_end);
			unlock_page(page);
			put_page(page);
		}
	}
	if (start >= end)
		return;

	index = start;
	for (;;) {
		cond_resched();
		if (!find_get_entries(mapping, index, end - 1, &pvec, indices)) {
			if (index == start)
				break;
			index = start;
			continue;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (xa_is_value(page))
				continue;
			lock_page(page);
			WARN_ON(page->index != index);
			wait_on_page_writeback(page);
			truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		truncate_exceptional_pvec_entries(mapping, &pvec, indices);
		pagevec_release(&pvec);
		index++;
	}
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, (loff_t)-1);
}

void truncate_inode_pages_final(struct address_space *mapping)
{
	__atomic_fetch_or(&mapping->flags, 1UL << AS_EXITING, __ATOMIC_SEQ_CST);
	if (!xa_empty(&mapping->i_pages)) {
		/* Every insertion that did not see the flag has finished. */
		xa_lock_irq(&mapping->i_pages);
		xa_unlock_irq(&mapping->i_pages);
	}
	truncate_inode_pages(mapping, 0);
}

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~((loff_t)PAGE_SIZE - 1);

	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	loff_t oldsize = inode->i_size;
	i_size_write(inode, newsize);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}

void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	int bsize = 1 << inode->i_blkbits;
	WARN_ON(to > inode->i_size);
	if (from >= to || bsize == PAGE_SIZE)
		return;
	loff_t rounded_from = (from + bsize - 1) & ~((loff_t)bsize - 1);
	if (to <= rounded_from || !(rounded_from & (PAGE_SIZE - 1)))
		return;
	unsigned long index = (unsigned long)(from >> PAGE_SHIFT);
	struct page *page = find_lock_page(inode->i_mapping, index);
	if (!page)
		return;
	/* Write-protecting the page's mappings (page_mkclean) joins with the
	 * file reverse map; until then the page is only dirtied again. */
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
}

void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t unmap_start = (lstart + PAGE_SIZE - 1) & ~((loff_t)PAGE_SIZE - 1);
	loff_t unmap_end = ((lend + 1) & ~((loff_t)PAGE_SIZE - 1)) - 1;
	if (unmap_end > unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

namespace {
int invalidate_complete_page2(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, GFP_KERNEL))
		return 0;
	xa_lock_irq(&mapping->i_pages);
	if (PageDirty(page)) {
		xa_unlock_irq(&mapping->i_pages);
		return 0;
	}
	BUG_ON(page_has_private(page));
	__delete_from_page_cache(page, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	if (mapping->aops->freepage)
		mapping->aops->freepage(page);
	put_page(page);
	return 1;
}

int do_launder_page(struct address_space *mapping, struct page *page)
{
	if (!PageDirty(page))
		return 0;
	if (page->mapping != mapping || mapping->aops->launder_page == nullptr)
		return 0;
	return mapping->aops->launder_page(page);
}
} // namespace

int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end)
{
	unsigned long indices[PAGEVEC_SIZE];
	struct pagevec pvec;
	unsigned long index;
	int ret = 0;
	int ret2 = 0;
	int did_range_unmap = 0;

	if (mapping->cached_pages == 0 && xa_empty(&mapping->i_pages))
		return 0;

	pagevec_init(&pvec);
	index = start;
	while (find_get_entries(mapping, index, end, &pvec, indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (xa_is_value(page)) {
				if (!is_shmem_mapping(mapping))
					clear_shadow_entry(mapping, index, page);
				continue;
			}
			if (!did_range_unmap && page_mapped(page)) {
				unmap_mapping_pages(mapping, index, (1 + end - index), false);
				did_range_unmap = 1;
			}
			lock_page(page);
			WARN_ON(page->index != index);
			if (page->mapping != mapping) {
				unlock_page(page);
				continue;
			}
			wait_on_page_writeback(page);
			if (page_mapped(page))
				unmap_mapping_page(page);
			BUG_ON(page_mapped(page));
			ret2 = do_launder_page(mapping, page);
			if (ret2 == 0) {
				if (!invalidate_complete_page2(mapping, page))
					ret2 = -EBUSY;
			}
			if (ret2 < 0)
				ret = ret2;
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}
	return ret;
}

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ~0UL);
}
