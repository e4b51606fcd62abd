/* Read-ahead: pages of a file brought into the cache before they are
 * asked for.  Each open file carries a window (start, size, and the
 * look-ahead tail whose first page carries the marker); a miss calls the
 * synchronous entry, reaching the marker the asynchronous one, and the
 * window grows along a sequential stream.  New pages are inserted locked
 * and handed to the file system in batches; its completions unlock them. */
#include <vemar/pagemap.h>
#include <vemar/file.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

/* Backing devices are not built: every file gets the default window and
 * the default largest I/O. */
constexpr unsigned long kDeviceRaPages = VM_READAHEAD_PAGES;
constexpr unsigned long kDeviceIoPages = VM_READAHEAD_PAGES;

inline unsigned long roundup_pow2(unsigned long n)
{
	if (n <= 1)
		return 1;
	return 1UL << (64 - __builtin_clzl(n - 1));
}

unsigned long get_init_ra_size(unsigned long size, unsigned long max)
{
	unsigned long newsize = roundup_pow2(size);
	if (newsize <= max / 32)
		newsize = newsize * 4;
	else if (newsize <= max / 4)
		newsize = newsize * 2;
	else
		newsize = max;
	return newsize;
}

unsigned long get_next_ra_size(struct file_ra_state *ra, unsigned long max)
{
	unsigned long cur = ra->size;
	if (cur < max / 16)
		return 4 * cur;
	if (cur <= max / 2)
		return 2 * cur;
	return max;
}

void read_pages(struct ra_request *req, struct list_head *pages, bool skip_page)
{
	const struct address_space_operations *aops = req->mapping->aops;

	if (!req->pending_pages)
		goto out;

	/* Block plugging joins with the block layer. */
	if (aops->readahead) {
		aops->readahead(req);
		struct page *page;
		while ((page = __readahead_batch_next(req))) {
			unlock_page(page);
			put_page(page);
		}
	} else if (aops->readpages) {
		aops->readpages(req->file, req->mapping, pages, req->pending_pages);
		while (!list_empty(pages)) {
			struct page *victim = list_entry(pages->prev, struct page, link);
			list_del(&victim->link);
			put_page(victim);
		}
		req->index += req->pending_pages;
		req->pending_pages = 0;
	} else {
		struct page *page;
		while ((page = __readahead_batch_next(req))) {
			aops->readpage(req->file, page);
			put_page(page);
		}
	}
	BUG_ON(pages && !list_empty(pages));
	BUG_ON(req->pending_pages);
out:
	if (skip_page)
		req->index++;
}

unsigned long ondemand_readahead(struct ra_request *req, bool hit_readahead_marker, unsigned long req_size)
{
	struct file_ra_state *ra = req->ra;
	unsigned long max_pages = ra->max_window;
	unsigned long index = req->index;
	unsigned long prev_index;

	if (req_size > max_pages && kDeviceIoPages > max_pages)
		max_pages = req_size < kDeviceIoPages ? req_size : kDeviceIoPages;

	if (!index)
		goto initial_readahead;

	if (index == ra->start + ra->size - ra->lookahead || index == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = (unsigned)get_next_ra_size(ra, max_pages);
		ra->lookahead = ra->size;
		goto readit;
	}

	if (hit_readahead_marker) {
		unsigned long start = page_cache_next_miss(req->mapping, index + 1, max_pages);
		if (!start || start - index > max_pages)
			return 0;
		ra->start = start;
		ra->size = (unsigned)(start - index);
		ra->size += (unsigned)req_size;
		ra->size = (unsigned)get_next_ra_size(ra, max_pages);
		ra->lookahead = ra->size;
		goto readit;
	}

	if (req_size > max_pages)
		goto initial_readahead;

	prev_index = (unsigned long)ra->last_pos >> PAGE_SHIFT;
	if (ra->last_pos >= 0 && index - prev_index <= 1UL)
		goto initial_readahead;

	{
		/* Context read-ahead: the cached history just before index. */
		unsigned long miss = page_cache_prev_miss(req->mapping, index - 1, max_pages);
		unsigned long size = index - 1 - miss;
		if (size <= req_size) {
			do_page_cache_ra(req, req_size, 0);
			return 0;
		}
		if (size >= index)
			size *= 2;
		ra->start = index;
		ra->size = (unsigned)(size + req_size < max_pages ? size + req_size : max_pages);
		ra->lookahead = 1;
		goto readit;
	}

initial_readahead:
	ra->start = index;
	ra->size = (unsigned)get_init_ra_size(req_size, max_pages);
	ra->lookahead = ra->size > req_size ? ra->size - (unsigned)req_size : ra->size;

readit:
	if (index == ra->start && ra->size == ra->lookahead) {
		unsigned long add_pages = get_next_ra_size(ra, max_pages);
		if (ra->size + add_pages <= max_pages) {
			ra->lookahead = (unsigned)add_pages;
			ra->size += (unsigned)add_pages;
		} else {
			ra->size = (unsigned)max_pages;
			ra->lookahead = (unsigned)(max_pages >> 1);
		}
	}
	req->index = ra->start;
	do_page_cache_ra(req, ra->size, ra->lookahead);
	return 0;
}

} // namespace

void file_ra_state_init(struct file_ra_state *ra, struct address_space *)
{
	ra->max_window = (unsigned)kDeviceRaPages;
	ra->last_pos = -1;
}

/* The next locked page of the request, handed to the file system; the
 * request then counts it as submitted. */
struct page *__readahead_batch_next(struct ra_request *req)
{
	if (!req->pending_pages)
		return nullptr;
	struct page *page = find_get_page(req->mapping, req->index);
	/* The request holds the inserted pages locked, so they are there. */
	BUG_ON(!page || !PageLocked(page));
	req->pending_pages--;
	req->index++;
	req->batch_count = 1;
	/* The cache's lookup reference goes; the caller releases the one
	 * read-ahead took at insertion. */
	put_page(page);
	return page;
}

void page_cache_ra_unbounded(struct ra_request *req, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct address_space *mapping = req->mapping;
	unsigned long index = req->index;
	LIST_HEAD(page_pool);
	gfp_t gfp_mask = mapping_gfp_mask(mapping) | __GFP_NORETRY | __GFP_NOWARN;
	unsigned long i;

	/* Allocation inside read-ahead must not recurse into file systems. */
	gfp_mask &= ~__GFP_FS;
	filemap_invalidate_lock_shared(mapping);
	for (i = 0; i < nr_to_read; i++) {
		struct page *page = static_cast<struct page *>(xa_load(&mapping->i_pages, index + i));
		if (page && !xa_is_value(page)) {
			read_pages(req, &page_pool, true);
			i = req->index + req->pending_pages - index - 1;
			continue;
		}
		page = __page_cache_alloc(gfp_mask);
		if (!page)
			break;
		if (mapping->aops->readpages) {
			page->index = index + i;
			list_add(&page->link, &page_pool);
		} else if (add_to_page_cache_lru(page, mapping, index + i, gfp_mask) < 0) {
			put_page(page);
			read_pages(req, &page_pool, true);
			i = req->index + req->pending_pages - index - 1;
			continue;
		}
		if (i == nr_to_read - lookahead_size)
			SetPageReclaim(page);
		req->pending_pages++;
	}
	read_pages(req, &page_pool, false);
	filemap_invalidate_unlock_shared(mapping);
}

void do_page_cache_ra(struct ra_request *req, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct inode *inode = req->mapping->host;
	unsigned long index = req->index;
	loff_t isize = i_size_read(inode);

	if (isize == 0)
		return;
	unsigned long end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);
	if (index > end_index)
		return;
	if (nr_to_read > end_index - index)
		nr_to_read = end_index - index + 1;
	page_cache_ra_unbounded(req, nr_to_read, lookahead_size);
}

void force_page_cache_ra(struct ra_request *req, unsigned long nr_to_read)
{
	struct address_space *mapping = req->mapping;
	struct file_ra_state *ra = req->ra;
	unsigned long max_pages, index;

	if (unlikely(!mapping->aops->readpage && !mapping->aops->readpages && !mapping->aops->readahead))
		return;
	index = req->index;
	max_pages = ra && ra->max_window > kDeviceIoPages ? ra->max_window : kDeviceIoPages;
	if (nr_to_read > max_pages)
		nr_to_read = max_pages;
	while (nr_to_read) {
		unsigned long this_chunk = (2 * 1024 * 1024) / PAGE_SIZE;
		if (this_chunk > nr_to_read)
			this_chunk = nr_to_read;
		req->index = index;
		do_page_cache_ra(req, this_chunk, 0);
		index += this_chunk;
		nr_to_read -= this_chunk;
	}
}

void page_cache_sync_ra(struct ra_request *req, unsigned long req_count)
{
	bool do_forced_ra = req->file && (req->file->f_mode & FMODE_RANDOM);

	/* Block control groups are not built, so nothing reports
	 * congestion. */
	if (!req->ra || !req->ra->max_window) {
		if (!req->file)
			return;
		req_count = 1;
		do_forced_ra = true;
	}
	if (do_forced_ra) {
		force_page_cache_ra(req, req_count);
		return;
	}
	ondemand_readahead(req, false, req_count);
}

void page_cache_async_ra(struct ra_request *req, struct page *page, unsigned long req_count)
{
	if (!req->ra || !req->ra->max_window)
		return;
	/* Under write-back the flag means reclaim, not the marker. */
	if (PageWriteback(page))
		return;
	ClearPageReclaim(page);
	ondemand_readahead(req, true, req_count);
}

void readahead_expand(struct ra_request *req, loff_t new_start, size_t new_len)
{
	struct address_space *mapping = req->mapping;
	struct file_ra_state *ra = req->ra;
	gfp_t gfp_mask = (mapping_gfp_mask(mapping) | __GFP_NORETRY | __GFP_NOWARN) & ~__GFP_FS;
	unsigned long new_index, new_nr_pages;

	new_index = (unsigned long)new_start / PAGE_SIZE;
	while (req->index > new_index) {
		unsigned long index = req->index - 1;
		struct page *page = static_cast<struct page *>(xa_load(&mapping->i_pages, index));
		if (page && !xa_is_value(page))
			return;
		page = __page_cache_alloc(gfp_mask);
		if (!page)
			return;
		if (add_to_page_cache_lru(page, mapping, index, gfp_mask) < 0) {
			put_page(page);
			return;
		}
		req->pending_pages++;
		req->index = index;
	}

	new_len += (size_t)(new_start - ((loff_t)req->index << PAGE_SHIFT));
	new_nr_pages = (new_len + PAGE_SIZE - 1) / PAGE_SIZE;
	while (req->pending_pages < new_nr_pages) {
		unsigned long index = req->index + req->pending_pages;
		struct page *page = static_cast<struct page *>(xa_load(&mapping->i_pages, index));
		if (page && !xa_is_value(page))
			return;
		page = __page_cache_alloc(gfp_mask);
		if (!page)
			return;
		if (add_to_page_cache_lru(page, mapping, index, gfp_mask) < 0) {
			put_page(page);
			return;
		}
		req->pending_pages++;
		if (ra) {
			ra->size++;
			ra->lookahead++;
		}
	}
}

int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *, struct page *), void *data)
{
	int ret = 0;
	gfp_t gfp = (mapping_gfp_mask(mapping) | __GFP_NORETRY | __GFP_NOWARN) & ~__GFP_FS;

	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, link);
		list_del(&page->link);
		if (add_to_page_cache_lru(page, mapping, page->index, gfp)) {
			if (page_has_private(page)) {
				BUG_ON(!trylock_page(page));
				page->mapping = mapping;
				do_invalidatepage(page, 0, PAGE_SIZE);
				page->mapping = nullptr;
				unlock_page(page);
			}
			put_page(page);
			continue;
		}
		put_page(page);
		ret = filler(data, page);
		if (unlikely(ret)) {
			while (!list_empty(pages)) {
				struct page *victim = list_entry(pages->prev, struct page, link);
				list_del(&victim->link);
				if (page_has_private(victim)) {
					BUG_ON(!trylock_page(victim));
					victim->mapping = mapping;
					do_invalidatepage(victim, 0, PAGE_SIZE);
					victim->mapping = nullptr;
					unlock_page(victim);
				}
				put_page(victim);
			}
			break;
		}
		/* Per-task read-byte accounting joins with task I/O
		 * accounting. */
	}
	return ret;
}
