/* The page cache: each inode's pages in the XArray of its address_space,
 * looked up without locks under RCU with speculative references, inserted
 * and removed under the tree lock; the page lock and the other page-flag
 * waits on one hashed table of wait queues, with bounded unfairness of the
 * lock; write-back waiting and error reporting; the generic buffered read
 * and write paths and the fault path of file mappings.
 *
 * Lock order: invalidate_lock, then the page lock, then the tree lock
 * (interrupts off: write-back completion changes marks from interrupt
 * context).  A page leaves a cache only while locked by the remover, so a
 * lookup that locked a page re-checks its mapping. */
#include <vemar/pagemap.h>
#include <vemar/file.h>
#include <vemar/uio.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/vmstat.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/dump_stack.h>
#include <vemar/ratelimit.h>
#include <vemar/jiffies.h>
#include <vemar/errseq.h>
#include <vemar/init.h>
#include <vemar/preempt.h>
#include <vemar/capability.h>
#include "internal.h"

int sysctl_page_lock_unfairness = 5;

namespace {

/* ---- the page wait table ---- */

constexpr unsigned kPageWaitTableBits = 8;
struct waitqueue_head page_wait_table[1U << kPageWaitTableBits];

inline struct waitqueue_head *page_waitqueue(const struct page *page)
{
	return &page_wait_table[((u64)(unsigned long)page * 0x61c8864680b583ebULL) >> (64 - kPageWaitTableBits)];
}

struct wait_page_key {
	struct page *page;
	int bit_nr;
	int page_match;
};

struct wait_page_queue {
	struct page *page;
	int bit_nr;
	struct wait_entry wait;
};

constexpr unsigned kWaitHandoff = WAIT_FLAG_CUSTOM;

inline bool page_bit(const struct page *page, int nr)
{
	return (__atomic_load_n(&page->flags, __ATOMIC_ACQUIRE) >> nr) & 1;
}
inline bool test_and_set_page_bit(struct page *page, int nr)
{
	return __atomic_fetch_or(&page->flags, 1UL << nr, __ATOMIC_ACQUIRE) & (1UL << nr);
}

inline bool fatal_pending()
{
	return sleep_signal_pending(TASK_KILLABLE, current);
}

int wake_page_function(struct wait_entry *wait, unsigned int mode, int, void *arg)
{
	auto *key = static_cast<struct wait_page_key *>(arg);
	auto *wpq = container_of(wait, struct wait_page_queue, wait);

	if (wpq->page != key->page)
		return 0;
	key->page_match = 1;
	if (wpq->bit_nr != key->bit_nr)
		return 0;
	unsigned int flags = wait->flags;
	if (flags & WAIT_FLAG_EXCLUSIVE) {
		/* Someone took the lock again: stop, nobody is woken. */
		if (page_bit(key->page, key->bit_nr))
			return -1;
		if (flags & kWaitHandoff) {
			if (test_and_set_page_bit(key->page, key->bit_nr))
				return -1;
			flags |= WAIT_FLAG_DONE;
		}
	}
	auto *task = static_cast<struct task_struct *>(wait->private_);
	smp_store_release(&wait->flags, flags | WAIT_FLAG_WOKEN);
	wake_up_state(task, mode);
	/* The unlink is the last touch: the waiter may return at once. */
	list_del(&wait->entry);
	wait->entry.prev = &wait->entry;
	smp_store_release(&wait->entry.next, &wait->entry);
	return (flags & WAIT_FLAG_EXCLUSIVE) != 0;
}

void wake_up_page_bit(struct page *page, int bit_nr)
{
	struct waitqueue_head *q = page_waitqueue(page);
	struct wait_page_key key = {page, bit_nr, 0};
	struct wait_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	while (bookmark.flags & WAIT_FLAG_BOOKMARK) {
		spin_unlock_irqrestore(&q->lock, flags);
		cpu_relax();
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}
	if (list_empty(&q->head) || !key.page_match)
		ClearPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

inline void wake_up_page(struct page *page, int bit)
{
	if (PageWaiters(page))
		wake_up_page_bit(page, bit);
}

int wait_on_page_bit_common(struct waitqueue_head *q, struct page *page, int bit_nr, int state,
			    enum behavior behavior)
{
	int unfairness = READ_ONCE(sysctl_page_lock_unfairness);
	struct wait_page_queue wait_page;
	struct wait_entry *wait = &wait_page.wait;

	/* Thrashing waits (a locked, not uptodate working-set page) would
	 * enter a memory stall here; pressure accounting is not built. */
	wait->private_ = current;
	wait->func = wake_page_function;
	INIT_LIST_HEAD(&wait->entry);
	wait_page.page = page;
	wait_page.bit_nr = bit_nr;

repeat:
	wait->flags = 0;
	if (behavior == EXCLUSIVE) {
		wait->flags = WAIT_FLAG_EXCLUSIVE;
		if (--unfairness < 0)
			wait->flags |= kWaitHandoff;
	}

	spin_lock_irq(&q->lock);
	SetPageWaiters(page);
	bool got = behavior == EXCLUSIVE ? !test_and_set_page_bit(page, bit_nr) : !page_bit(page, bit_nr);
	if (got)
		wait->flags |= WAIT_FLAG_WOKEN | WAIT_FLAG_DONE;
	else
		list_add_tail(&wait->entry, &q->head);
	spin_unlock_irq(&q->lock);

	if (behavior == DROP)
		put_page(page);

	for (;;) {
		set_current_state(state);
		unsigned int flags = smp_load_acquire(&wait->flags);
		if (!(flags & WAIT_FLAG_WOKEN)) {
			if (sleep_signal_pending((unsigned)state, current))
				break;
			io_schedule();
			continue;
		}
		if (behavior != EXCLUSIVE)
			break;
		if (flags & WAIT_FLAG_DONE)
			break;
		/* Woken without hand-off: race for the lock ourselves. */
		if (unlikely(test_and_set_page_bit(page, bit_nr)))
			goto repeat;
		wait->flags |= WAIT_FLAG_DONE;
		break;
	}
	finish_wait(q, wait);

	if (behavior == EXCLUSIVE)
		return (wait->flags & WAIT_FLAG_DONE) ? 0 : -EINTR;
	return (wait->flags & WAIT_FLAG_WOKEN) ? 0 : -EINTR;
}

} // namespace

void unlock_page(struct page *page)
{
	page = compound_head(page);
	BUG_ON(!PageLocked(page));
	/* Lock bit and waiters bit in one atomic step. */
	unsigned long old = __atomic_fetch_and(&page->flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
	if (old & (1UL << PG_waiters))
		wake_up_page_bit(page, PG_locked);
}

void __lock_page(struct page *page)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

int __lock_page_killable(struct page *page)
{
	page = compound_head(page);
	return wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

void wait_on_page_bit(struct page *page, int bit_nr)
{
	wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

int wait_on_page_bit_killable(struct page *page, int bit_nr)
{
	return wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_KILLABLE, SHARED);
}

int put_and_wait_on_page_locked(struct page *page, int state)
{
	page = compound_head(page);
	return wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, state, DROP);
}

void wait_on_page_private_2(struct page *page)
{
	page = compound_head(page);
	while (PagePrivate2(page))
		wait_on_page_bit(page, PG_private_2);
}

int wait_on_page_private_2_killable(struct page *page)
{
	page = compound_head(page);
	while (PagePrivate2(page)) {
		int ret = wait_on_page_bit_killable(page, PG_private_2);
		if (ret < 0)
			return ret;
	}
	return 0;
}

void end_page_private_2(struct page *page)
{
	page = compound_head(page);
	BUG_ON(!PagePrivate2(page));
	ClearPagePrivate2(page);
	smp_mb();
	wake_up_page_bit(page, PG_private_2);
	put_page(page);
}

void wait_on_page_writeback(struct page *page)
{
	while (PageWriteback(page))
		wait_on_page_bit(page, PG_writeback);
}

void wait_for_stable_page(struct page *page)
{
	page = compound_head(page);
	struct address_space *mapping = page->mapping;
	/* Devices that need stable pages say so in their superblock. */
	if (mapping && mapping->host && mapping->host->i_sb && (mapping->host->i_sb->s_iflags & 0x8UL))
		wait_on_page_writeback(page);
}

namespace {
/* Clears "writeback" and the entry's writeback mark; the dirty and
 * write-back accounting of write-out joins here when it is built. */
bool test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = page->mapping;
	if (mapping && !((mapping->flags >> AS_NO_WRITEBACK_TAGS) & 1)) {
		unsigned long flags;
		xa_lock_irqsave(&mapping->i_pages, flags);
		bool ret = TestClearPageWriteback(page);
		if (ret)
			__xa_clear_mark(&mapping->i_pages, page->index, PAGECACHE_TAG_WRITEBACK);
		xa_unlock_irqrestore(&mapping->i_pages, flags);
		return ret;
	}
	return TestClearPageWriteback(page);
}
} // namespace

void end_page_writeback(struct page *page)
{
	/* Reclaim would rotate the page to the tail of its list here; the
	 * LRU lists are not built, so only the flag is dropped. */
	if (PageReclaim(page))
		ClearPageReclaim(page);
	get_page(page);
	if (!test_clear_page_writeback(page))
		BUG();
	smp_mb();
	wake_up_page(page, PG_writeback);
	put_page(page);
}

void page_endio(struct page *page, bool is_write, int err)
{
	if (!is_write) {
		if (!err) {
			smp_wmb();
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
	} else {
		if (err) {
			SetPageError(page);
			struct address_space *mapping = page->mapping;
			if (mapping) {
				if (mapping->host && mapping->host->i_sb)
					errseq_set(&mapping->host->i_sb->s_wb_err, err);
				mapping_set_error(mapping, err);
			}
		}
		end_page_writeback(page);
	}
}

void add_page_wait_queue(struct page *page, struct wait_entry *waiter)
{
	struct waitqueue_head *q = page_waitqueue(page);
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	list_add_tail(&waiter->entry, &q->head);
	SetPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

int __lock_page_async(struct page *page, struct wait_entry *wait)
{
	page = compound_head(page);
	struct waitqueue_head *q = page_waitqueue(page);
	int ret = 0;
	spin_lock_irq(&q->lock);
	list_add_tail(&wait->entry, &q->head);
	SetPageWaiters(page);
	ret = !trylock_page(page);
	if (!ret)
		list_del_init(&wait->entry);
	spin_unlock_irq(&q->lock);
	return ret ? -EIOCBQUEUED : 0;
}

int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_TRIED)) == FAULT_FLAG_ALLOW_RETRY) {
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return 0;
		up_read(&mm->mmap_lock);
		if (flags & FAULT_FLAG_KILLABLE)
			wait_on_page_locked_killable(page);
		else
			wait_on_page_locked(page);
		return 0;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__lock_page_killable(page)) {
			up_read(&mm->mmap_lock);
			return 0;
		}
	} else {
		__lock_page(page);
	}
	return 1;
}

/* Without LRU lists a page's use is recorded in its referenced flag only;
 * the LRU code replaces this with the activating form. */
__weak void mark_page_accessed(struct page *page)
{
	page = compound_head(page);
	if (!PageReferenced(page))
		SetPageReferenced(page);
}

/* ---- the page tree ---- */

void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, XA_FLAGS_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->invalidate_lock);
	init_rwsem(&mapping->i_mmap_rwsem);
	mapping->mapping_vmas = RB_ROOT_CACHED;
	spin_lock_init(&mapping->fs_private_lock);
	INIT_LIST_HEAD(&mapping->fs_private_list);
}

void pagecache_init(void)
{
	for (unsigned i = 0; i < (1U << kPageWaitTableBits); i++)
		__init_waitqueue_head(&page_wait_table[i], "&page_wait_table[i]", nullptr);
	/* The write-back start-up (dirty limits) joins here when the dirty
	 * throttling is built. */
}

namespace {

inline bool page_ref_add_unless_zero(struct page *page, int nr)
{
	int v = __atomic_load_n(&page->_refcount, __ATOMIC_RELAXED);
	do {
		if (!v)
			return false;
	} while (!__atomic_compare_exchange_n(&page->_refcount, &v, v + nr, true, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return true;
}

inline bool page_cache_get_speculative(struct page *page)
{
	return page_ref_add_unless_zero(compound_head(page), 1);
}

/* Walks the cursor again to its index and returns the slot's entry. */
inline void *xas_reload_slot(struct xarray_cursor *xas)
{
	xas_reset(xas);
	return xas_load(xas);
}

void *mapping_get_entry(struct address_space *mapping, unsigned long index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct page *page;

	rcu_read_lock();
repeat:
	xas_reset(&xas);
	page = static_cast<struct page *>(xas_load(&xas));
	if (xas_retry(&xas, page))
		goto repeat;
	if (!page || xa_is_value(page))
		goto out;
	if (!page_cache_get_speculative(page))
		goto repeat;
	if (unlikely(page != xas_reload_slot(&xas))) {
		put_page(page);
		goto repeat;
	}
out:
	rcu_read_unlock();
	return page;
}

/* The next entry at or after the cursor, with a reference on a page. */
struct page *find_get_entry(struct xarray_cursor *xas, unsigned long max, xa_mark_t mark)
{
	struct page *page;
retry:
	if (mark == XA_PRESENT)
		page = static_cast<struct page *>(xas_find(xas, max));
	else
		page = static_cast<struct page *>(xas_find_marked(xas, max, mark));
	if (xas_retry(xas, page))
		goto retry;
	if (!page || xa_is_value(page))
		return page;
	if (!page_cache_get_speculative(page))
		goto reset;
	if (unlikely(page != xas_reload_slot(xas))) {
		put_page(page);
		goto reset;
	}
	return page;
reset:
	xas_reset(xas);
	goto retry;
}

/* No backing devices are built, so no mapping writes back. */
inline bool mapping_can_writeback(struct address_space *) { return false; }

void unaccount_page_cache_page(struct address_space *mapping, struct page *page)
{
	if (unlikely(page_mapped(page))) {
		pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
		dump_page(page, "still mapped when deleted");
		dump_stack();
		add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
		if (mapping_exiting(mapping) && page_count(page) >= page_mapcount(page) + 2) {
			int mapcount = page_mapcount(page);
			page_mapcount_reset(page);
			(void)page_ref_sub_and_test(page, mapcount);
		}
	}
	mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_FILE_PAGES, -1);
	if (PageSwapBacked(page))
		mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_SHMEM, -1);
	/* Dirty accounting is not built, so a dirty page only loses its
	 * flag's meaning here. */
	if (unlikely(PageDirty(page) && mapping_can_writeback(mapping)))
		WARN_ON_ONCE(1);
}

void page_cache_delete(struct address_space *mapping, struct page *page, void *shadow)
{
	XA_STATE(xas, &mapping->i_pages, page->index);
	BUG_ON(!PageLocked(page));
	xas_store(&xas, shadow);
	xas_init_marks(&xas);
	page->mapping = nullptr;
	mapping->cached_pages--;
}

void page_cache_free_page(struct address_space *mapping, struct page *page)
{
	void (*freepage)(struct page *) = mapping->aops ? mapping->aops->freepage : nullptr;
	if (freepage)
		freepage(page);
	put_page(page);
}

} // namespace

struct page *__page_cache_alloc(gfp_t gfp)
{
	/* Cpuset memory spreading is not built: the local node serves. */
	return alloc_pages(gfp, 0);
}

int __add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp,
			       void **shadowp)
{
	XA_STATE(xas, &mapping->i_pages, index);

	BUG_ON(!PageLocked(page));
	get_page(page);
	page->mapping = mapping;
	page->index = index;
	/* Memory control groups are not built: nothing is charged. */
	gfp &= GFP_RECLAIM_MASK;

	do {
		xas_lock_irq(&xas);
		void *old = xas_load(&xas);
		if (old && !xa_is_value(old)) {
			xas_set_err(&xas, -EEXIST);
		} else {
			if (old && shadowp)
				*shadowp = old;
			xas_store(&xas, page);
			if (!xas_error(&xas)) {
				mapping->cached_pages++;
				mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_FILE_PAGES, 1);
			}
		}
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));

	if (xas_error(&xas)) {
		int error = xas_error(&xas);
		page->mapping = nullptr;
		put_page(page);
		return error;
	}
	return 0;
}

int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return __add_to_page_cache_locked(page, mapping, index, gfp, nullptr);
}

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	void *shadow = nullptr;
	__SetPageLocked(page);
	int ret = __add_to_page_cache_locked(page, mapping, index, gfp, &shadow);
	if (unlikely(ret)) {
		__ClearPageLocked(page);
		return ret;
	}
	WARN_ON_ONCE(PageActive(page));
	/* Working-set refault accounting and the LRU lists belong to
	 * reclaim, which is not built: the page stays off any list. */
	(void)shadow;
	return 0;
}

void __delete_from_page_cache(struct page *page, void *shadow)
{
	struct address_space *mapping = page->mapping;
	unaccount_page_cache_page(mapping, page);
	page_cache_delete(mapping, page, shadow);
}

void delete_from_page_cache(struct page *page)
{
	struct address_space *mapping = page->mapping;
	BUG_ON(!PageLocked(page));
	xa_lock_irq(&mapping->i_pages);
	__delete_from_page_cache(page, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	page_cache_free_page(mapping, page);
}

void delete_from_page_cache_batch(struct address_space *mapping, struct pagevec *pvec)
{
	if (!pagevec_count(pvec))
		return;
	xa_lock_irq(&mapping->i_pages);
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		if (!PageLocked(pvec->pages[i]))
			WARN_ON_ONCE(1);
		unaccount_page_cache_page(mapping, pvec->pages[i]);
	}
	/* One walk of the tree from the first page clears the slots that
	 * still hold the batch's pages. */
	XA_STATE(xas, &mapping->i_pages, pvec->pages[0]->index);
	unsigned i = 0, total = 0;
	void *entry;
	xas_for_each(&xas, entry, ~0UL)
	{
		struct page *page = static_cast<struct page *>(entry);
		if (i >= pagevec_count(pvec))
			break;
		if (xa_is_value(page))
			continue;
		if (page != pvec->pages[i]) {
			if (page->index > pvec->pages[i]->index)
				WARN_ON_ONCE(1);
			continue;
		}
		page->mapping = nullptr;
		i++;
		xas_store(&xas, nullptr);
		total++;
	}
	mapping->cached_pages -= total;
	xa_unlock_irq(&mapping->i_pages);
	for (i = 0; i < pagevec_count(pvec); i++)
		page_cache_free_page(mapping, pvec->pages[i]);
}

void replace_page_cache_page(struct page *old, struct page *new_)
{
	struct address_space *mapping = old->mapping;
	void (*freepage)(struct page *) = mapping->aops ? mapping->aops->freepage : nullptr;
	unsigned long offset = old->index;
	XA_STATE(xas, &mapping->i_pages, offset);

	BUG_ON(!PageLocked(old));
	BUG_ON(!PageLocked(new_));
	BUG_ON(new_->mapping);
	get_page(new_);
	new_->mapping = mapping;
	new_->index = offset;
	xas_lock_irq(&xas);
	xas_store(&xas, new_);
	old->mapping = nullptr;
	mod_node_page_state(NODE_DATA(page_to_nid(old)), NR_FILE_PAGES, -1);
	mod_node_page_state(NODE_DATA(page_to_nid(new_)), NR_FILE_PAGES, 1);
	if (PageSwapBacked(old))
		mod_node_page_state(NODE_DATA(page_to_nid(old)), NR_SHMEM, -1);
	if (PageSwapBacked(new_))
		mod_node_page_state(NODE_DATA(page_to_nid(new_)), NR_SHMEM, 1);
	xas_unlock_irq(&xas);
	if (freepage)
		freepage(old);
	put_page(old);
}

int try_to_release_page(struct page *page, gfp_t gfp)
{
	struct address_space *mapping = page->mapping;
	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	if (mapping && mapping->aops && mapping->aops->releasepage)
		return mapping->aops->releasepage(page, gfp);
	/* Buffer heads are the only other private state and are not built:
	 * what is left cannot be released. */
	return 0;
}

struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, unsigned int fgp_flags,
				gfp_t gfp)
{
	struct page *page;

repeat:
	page = static_cast<struct page *>(mapping_get_entry(mapping, index));
	if (xa_is_value(page)) {
		if (fgp_flags & FGP_ENTRY)
			return page;
		page = nullptr;
	}
	if (!page)
		goto no_page;

	if (fgp_flags & FGP_LOCK) {
		if (fgp_flags & FGP_NOWAIT) {
			if (!trylock_page(page)) {
				put_page(page);
				return nullptr;
			}
		} else {
			lock_page(page);
		}
		if (unlikely(page->mapping != mapping)) {
			unlock_page(page);
			put_page(page);
			goto repeat;
		}
	}
	if (fgp_flags & FGP_ACCESSED)
		mark_page_accessed(page);

no_page:
	if (!page && (fgp_flags & FGP_CREAT)) {
		if ((fgp_flags & FGP_WRITE) && mapping_can_writeback(mapping))
			gfp |= __GFP_WRITE;
		if (fgp_flags & FGP_NOFS)
			gfp &= ~__GFP_FS;
		page = __page_cache_alloc(gfp);
		if (!page)
			return nullptr;
		if (WARN_ON_ONCE(!(fgp_flags & (FGP_LOCK | FGP_FOR_MMAP))))
			fgp_flags |= FGP_LOCK;
		if (fgp_flags & FGP_ACCESSED)
			__SetPageReferenced(page);
		int err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (unlikely(err)) {
			put_page(page);
			page = nullptr;
			if (err == -EEXIST)
				goto repeat;
		}
		if (page && (fgp_flags & FGP_FOR_MMAP))
			unlock_page(page);
	}
	return page;
}

unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			  struct pagevec *pvec, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	struct page *page;

	rcu_read_lock();
	while ((page = find_get_entry(&xas, end, XA_PRESENT))) {
		indices[pvec->nr] = xas.xa_index;
		if (!pagevec_add(pvec, page))
			break;
		if (!xa_is_value(page) && PageHead(page))
			break;
	}
	rcu_read_unlock();
	return pagevec_count(pvec);
}

unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			   struct pagevec *pvec, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	struct page *page;

	rcu_read_lock();
	while ((page = find_get_entry(&xas, end, XA_PRESENT))) {
		if (!xa_is_value(page)) {
			if (page->index < start)
				goto put;
			if (page->index > end)
				goto put;
			if (!trylock_page(page))
				goto put;
			if (page->mapping != mapping || PageWriteback(page))
				goto unlock;
		}
		indices[pvec->nr] = xas.xa_index;
		if (!pagevec_add(pvec, page))
			break;
		continue;
unlock:
		unlock_page(page);
put:
		put_page(page);
	}
	rcu_read_unlock();
	return pagevec_count(pvec);
}

unsigned find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
			      unsigned int nr_pages, struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	struct page *page;
	unsigned ret = 0;

	if (unlikely(!nr_pages))
		return 0;
	rcu_read_lock();
	while ((page = find_get_entry(&xas, end, XA_PRESENT))) {
		if (xa_is_value(page))
			continue;
		pages[ret] = page;
		if (++ret == nr_pages) {
			*start = xas.xa_index + 1;
			goto out;
		}
	}
	*start = end == ~0UL ? ~0UL : end + 1;
out:
	rcu_read_unlock();
	return ret;
}

unsigned find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
			       struct page **pages)
{
	unsigned ret = 0;
	if (unlikely(!nr_pages))
		return 0;
	rcu_read_lock();
	for (unsigned long i = index;; i++) {
		XA_STATE(xas, &mapping->i_pages, i);
		struct page *page;
repeat:
		xas_reset(&xas);
		page = static_cast<struct page *>(xas_load(&xas));
		if (xas_retry(&xas, page))
			goto repeat;
		if (!page || xa_is_value(page))
			break;
		if (!page_cache_get_speculative(page))
			goto repeat;
		if (unlikely(page != xas_reload_slot(&xas))) {
			put_page(page);
			goto repeat;
		}
		pages[ret] = page;
		if (++ret == nr_pages || i == ~0UL)
			break;
	}
	rcu_read_unlock();
	return ret;
}

unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				  xa_mark_t tag, unsigned int nr_pages, struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, *index);
	struct page *page;
	unsigned ret = 0;

	if (unlikely(!nr_pages))
		return 0;
	rcu_read_lock();
	while ((page = find_get_entry(&xas, end, tag))) {
		if (xa_is_value(page))
			continue;
		pages[ret] = page;
		if (++ret == nr_pages) {
			*index = page->index + 1;
			goto out;
		}
	}
	*index = end == ~0UL ? ~0UL : end + 1;
out:
	rcu_read_unlock();
	return ret;
}

unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	for (unsigned long n = 0; n < max_scan; n++) {
		unsigned long i = index + n;
		void *entry = xa_load(&mapping->i_pages, i);
		if (!entry || xa_is_value(entry))
			return i;
		if (i == ~0UL)
			return 0;
	}
	return index + max_scan;
}

unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	for (unsigned long n = 0; n < max_scan; n++) {
		unsigned long i = index - n;
		void *entry = xa_load(&mapping->i_pages, i);
		if (!entry || xa_is_value(entry))
			return i;
		if (i == 0)
			return ~0UL;
	}
	return index - max_scan;
}

namespace {
/* The position reached in one entry: data entries are data throughout;
 * a page that is not uptodate is a hole unless the file system can tell
 * its valid blocks. */
loff_t page_seek_hole_data(struct xarray_cursor *xas, struct address_space *mapping, struct page *page,
			   loff_t start, loff_t end, bool seek_data)
{
	const struct address_space_operations *ops = mapping->aops;
	if (xa_is_value(page) || PageUptodate(page))
		return seek_data ? start : end;
	if (!ops || !ops->is_partially_uptodate)
		return seek_data ? end : start;

	xas_pause(xas);
	rcu_read_unlock();
	lock_page(page);
	if (unlikely(page->mapping != mapping))
		goto unlock;
	{
		size_t bsz = 1UL << mapping->host->i_blkbits;
		size_t offset = (size_t)start & (PAGE_SIZE - 1);
		offset &= ~(bsz - 1);
		do {
			if (ops->is_partially_uptodate(page, offset, bsz) == (int)seek_data)
				break;
			start = (start + (loff_t)bsz) & ~((loff_t)bsz - 1);
			offset += bsz;
		} while (offset < PAGE_SIZE);
	}
unlock:
	unlock_page(page);
	rcu_read_lock();
	return start;
}
} // namespace

loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence)
{
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start >> PAGE_SHIFT);
	unsigned long max = (unsigned long)(end - 1) >> PAGE_SHIFT;
	bool seek_data = (whence == 3);
	struct page *page;

	if (end <= start)
		return -ENXIO;

	rcu_read_lock();
	while ((page = find_get_entry(&xas, max, XA_PRESENT))) {
		loff_t pos = (loff_t)(xas.xa_index << PAGE_SHIFT);
		if (start < pos) {
			if (!seek_data)
				goto unlock;
			start = pos;
		}
		pos = pos + PAGE_SIZE;
		start = page_seek_hole_data(&xas, mapping, page, start, pos, seek_data);
		if (start < pos)
			goto unlock;
		if (start >= end)
			break;
		if (!xa_is_value(page))
			put_page(page);
	}
	if (seek_data)
		start = -ENXIO;
unlock:
	rcu_read_unlock();
	if (page && !xa_is_value(page))
		put_page(page);
	if (start > end)
		return end;
	return start;
}

bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return false;
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start_byte >> PAGE_SHIFT);
	unsigned long max = (unsigned long)end_byte >> PAGE_SHIFT;
	struct page *page;
	rcu_read_lock();
	for (;;) {
		page = static_cast<struct page *>(xas_find(&xas, max));
		if (xas_retry(&xas, page))
			continue;
		if (xa_is_value(page))
			continue;
		break;
	}
	rcu_read_unlock();
	return page != nullptr;
}

bool filemap_range_needs_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (!mapping->cached_pages)
		return false;
	if (!xa_marked(&mapping->i_pages, PAGECACHE_TAG_DIRTY) &&
	    !xa_marked(&mapping->i_pages, PAGECACHE_TAG_WRITEBACK))
		return false;
	if (end_byte < start_byte)
		return false;
	XA_STATE(xas, &mapping->i_pages, (unsigned long)start_byte >> PAGE_SHIFT);
	unsigned long max = (unsigned long)end_byte >> PAGE_SHIFT;
	void *entry;
	struct page *page = nullptr;
	rcu_read_lock();
	xas_for_each(&xas, entry, max)
	{
		page = static_cast<struct page *>(entry);
		if (xas_retry(&xas, page))
			continue;
		if (xa_is_value(page))
			continue;
		if (PageDirty(page) || PageLocked(page) || PageWriteback(page))
			break;
		page = nullptr;
	}
	rcu_read_unlock();
	return entry != nullptr && page != nullptr;
}

void dio_warn_stale_pagecache(struct file *filp)
{
	static DEFINE_RATELIMIT_STATE(_rs, 86400 * HZ, 10);
	errseq_set(&filp->f_mapping->wb_err, -EIO);
	if (__ratelimit(&_rs)) {
		char pathname[128];
		char *path = d_path(&filp->f_path, pathname, sizeof(pathname));
		if (IS_ERR(path))
			path = (char *)"(unknown)";
		printk("\0012Page cache invalidation failure on direct I/O.  Possible data corruption due to "
		       "collision with buffered I/O!\n");
		printk("\0012File: %s PID: %d Comm: %.20s\n", path, current->pid, current->comm);
	}
}

struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags)
{
	unsigned fgp_flags = FGP_LOCK | FGP_WRITE | FGP_CREAT;
	if (flags & AOP_FLAG_NOFS)
		fgp_flags |= FGP_NOFS;
	struct page *page = pagecache_get_page(mapping, index, fgp_flags, mapping_gfp_mask(mapping));
	if (page)
		wait_for_stable_page(page);
	return page;
}

namespace {
struct page *do_read_cache_page(struct address_space *mapping, unsigned long index,
				int (*filler)(void *, struct page *), void *data, gfp_t gfp)
{
	struct page *page;
	int err;
repeat:
	page = find_get_page(mapping, index);
	if (!page) {
		page = __page_cache_alloc(gfp);
		if (!page)
			return (struct page *)ERR_PTR(-ENOMEM);
		err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (unlikely(err)) {
			put_page(page);
			if (err == -EEXIST)
				goto repeat;
			return (struct page *)ERR_PTR(err);
		}
filler:
		if (filler)
			err = filler(data, page);
		else
			err = mapping->aops->readpage(static_cast<struct file *>(data), page);
		if (err < 0) {
			put_page(page);
			return (struct page *)ERR_PTR(err);
		}
		wait_on_page_locked(page);
		if (!PageUptodate(page)) {
			put_page(page);
			return (struct page *)ERR_PTR(-EIO);
		}
		goto out;
	}
	if (PageUptodate(page))
		goto out;
	wait_on_page_locked(page);
	if (PageUptodate(page))
		goto out;
	lock_page(page);
	if (!page->mapping) {
		unlock_page(page);
		put_page(page);
		goto repeat;
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		goto out;
	}
	ClearPageError(page);
	goto filler;
out:
	mark_page_accessed(page);
	return page;
}
} // namespace

struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(void *, struct page *), void *data)
{
	return do_read_cache_page(mapping, index, filler, data, mapping_gfp_mask(mapping));
}

struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return do_read_cache_page(mapping, index, nullptr, nullptr, gfp);
}

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->aops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata)
{
	return mapping->aops->write_end(file, mapping, pos, len, copied, page, fsdata);
}

void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2)
{
	if (mapping1 > mapping2) {
		struct address_space *t = mapping1;
		mapping1 = mapping2;
		mapping2 = t;
	}
	if (mapping1)
		down_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		down_write(&mapping2->invalidate_lock);
}

void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2)
{
	if (mapping1)
		up_write(&mapping1->invalidate_lock);
	if (mapping2 && mapping1 != mapping2)
		up_write(&mapping2->invalidate_lock);
}

void release_pages(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++)
		put_page(pages[i]);
}

void __pagevec_release(struct pagevec *pvec)
{
	release_pages(pvec->pages, pagevec_count(pvec));
	pagevec_init(pvec);
}

void pagevec_remove_exceptionals(struct pagevec *pvec)
{
	unsigned j = 0;
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		struct page *page = pvec->pages[i];
		if (!xa_is_value(page))
			pvec->pages[j++] = page;
	}
	pvec->nr = (unsigned char)j;
}

int __set_page_dirty_no_writeback(struct page *page)
{
	if (!PageDirty(page))
		return !TestSetPageDirty(page);
	return 0;
}

int set_page_dirty(struct page *page)
{
	page = compound_head(page);
	struct address_space *mapping = page->mapping;
	if (mapping && !((unsigned long)mapping & PAGE_MAPPING_ANON) && mapping->aops &&
	    mapping->aops->set_page_dirty)
		return mapping->aops->set_page_dirty(page);
	if (!PageDirty(page))
		return !TestSetPageDirty(page);
	return 0;
}

int set_page_dirty_lock(struct page *page)
{
	lock_page(page);
	int ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}

void cancel_dirty_page(struct page *page)
{
	/* Without dirty accounting cancelling is clearing the flag. */
	ClearPageDirty(page);
}

/* ---- write-back waiting and error reporting ---- */

void __filemap_set_wb_err(struct address_space *mapping, int err)
{
	errseq_set(&mapping->wb_err, err);
}

int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;
	if ((mapping->flags & (1UL << AS_ENOSPC)) &&
	    (__atomic_fetch_and(&mapping->flags, ~(1UL << AS_ENOSPC), __ATOMIC_SEQ_CST) & (1UL << AS_ENOSPC)))
		ret = -ENOSPC;
	if ((mapping->flags & (1UL << AS_EIO)) &&
	    (__atomic_fetch_and(&mapping->flags, ~(1UL << AS_EIO), __ATOMIC_SEQ_CST) & (1UL << AS_EIO)))
		ret = -EIO;
	return ret;
}

namespace {
int filemap_check_and_keep_errors(struct address_space *mapping)
{
	if (mapping->flags & (1UL << AS_EIO))
		return -EIO;
	if (mapping->flags & (1UL << AS_ENOSPC))
		return -ENOSPC;
	return 0;
}
} // namespace

void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return;
	unsigned long index = (unsigned long)start_byte >> PAGE_SHIFT;
	unsigned long end = (unsigned long)end_byte >> PAGE_SHIFT;
	struct pagevec pvec;
	pagevec_init(&pvec);
	while (index <= end) {
		unsigned nr = find_get_pages_range_tag(mapping, &index, end, PAGECACHE_TAG_WRITEBACK, PAGEVEC_SIZE,
						       pvec.pages);
		if (!nr)
			break;
		pvec.nr = (unsigned char)nr;
		for (unsigned i = 0; i < nr; i++) {
			wait_on_page_writeback(pvec.pages[i]);
			ClearPageError(pvec.pages[i]);
		}
		pagevec_release(&pvec);
		cond_resched();
	}
}

int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_errors(mapping);
}

int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(mapping, start, end);
	return filemap_check_and_keep_errors(mapping);
}

int filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	return filemap_fdatawait_range_keep_errors(mapping, 0, 0x7fffffffffffffffLL);
}

int file_check_and_advance_wb_err(struct file *file)
{
	int err = 0;
	errseq_t old = READ_ONCE(file->f_wb_err);
	struct address_space *mapping = file->f_mapping;

	if (errseq_check(&mapping->wb_err, old)) {
		spin_lock(&file->f_lock);
		err = errseq_check_and_advance(&mapping->wb_err, &file->f_wb_err);
		spin_unlock(&file->f_lock);
	}
	__atomic_fetch_and(&mapping->flags, ~((1UL << AS_EIO) | (1UL << AS_ENOSPC)), __ATOMIC_SEQ_CST);
	return err;
}

/* The generic page-by-page writer: every dirty page of the range through
 * the mapping's writepage. */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (mapping->aops && mapping->aops->writepages)
		return mapping->aops->writepages(mapping, wbc);
	if (!mapping->aops || !mapping->aops->writepage)
		return 0;
	unsigned long index = (unsigned long)wbc->range_start >> PAGE_SHIFT;
	unsigned long end = (unsigned long)wbc->range_end >> PAGE_SHIFT;
	int ret = 0;
	struct page *pages[PAGEVEC_SIZE];
	while (index <= end && wbc->nr_to_write > 0) {
		unsigned nr = find_get_pages_range_tag(mapping, &index, end, PAGECACHE_TAG_DIRTY, PAGEVEC_SIZE, pages);
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pages[i];
			lock_page(page);
			if (page->mapping != mapping || !PageDirty(page)) {
				unlock_page(page);
				continue;
			}
			if (PageWriteback(page)) {
				if (wbc->sync_mode == WB_SYNC_NONE) {
					unlock_page(page);
					continue;
				}
				wait_on_page_writeback(page);
			}
			ClearPageDirty(page);
			int err = mapping->aops->writepage(page, wbc);
			if (err && !ret)
				ret = err;
			wbc->nr_to_write--;
		}
		release_pages(pages, (int)nr);
		cond_resched();
	}
	return ret;
}

int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping_can_writeback(mapping) || !xa_marked(&mapping->i_pages, PAGECACHE_TAG_DIRTY))
		return 0;
	return do_writepages(mapping, wbc);
}

int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_control wbc = {};
	wbc.sync_mode = (enum writeback_sync_modes)sync_mode;
	wbc.nr_to_write = 0x7fffffffffffffffL;
	wbc.range_start = start;
	wbc.range_end = end;
	return filemap_fdatawrite_wbc(mapping, &wbc);
}

int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, 0x7fffffffffffffffLL, WB_SYNC_ALL);
}

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, 0x7fffffffffffffffLL, WB_SYNC_NONE);
}

int file_fdatawait_range(struct file *file, loff_t start, loff_t end)
{
	__filemap_fdatawait_range(file->f_mapping, start, end);
	return file_check_and_advance_wb_err(file);
}

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;
	if (mapping->cached_pages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		if (err != -EIO) {
			int err2 = filemap_fdatawait_range(mapping, lstart, lend);
			if (!err)
				err = err2;
		} else {
			filemap_check_errors(mapping);
		}
	} else {
		err = filemap_check_errors(mapping);
	}
	return err;
}

int file_write_and_wait_range(struct file *file, loff_t lstart, loff_t lend)
{
	int err = 0, err2;
	struct address_space *mapping = file->f_mapping;
	if (mapping->cached_pages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		if (err != -EIO)
			__filemap_fdatawait_range(mapping, lstart, lend);
	}
	err2 = file_check_and_advance_wb_err(file);
	if (!err)
		err = err2;
	return err;
}

/* ---- generic read ---- */

namespace {


inline void touch_file_atime(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		file_accessed(file);
}

/* Collects cached pages from the read position: stops at a gap, a value
 * entry, the end index, a full batch, or after a page that is not
 * uptodate or carries the read-ahead marker. */
void filemap_get_read_batch(struct address_space *mapping, unsigned long index, unsigned long max,
			    struct pagevec *pvec)
{
	rcu_read_lock();
	for (unsigned long i = index; i <= max; i++) {
		XA_STATE(xas, &mapping->i_pages, i);
		struct page *head;
repeat:
		xas_reset(&xas);
		head = static_cast<struct page *>(xas_load(&xas));
		if (xas_retry(&xas, head))
			goto repeat;
		if (!head || xa_is_value(head))
			break;
		if (!page_cache_get_speculative(head))
			goto repeat;
		if (unlikely(head != xas_reload_slot(&xas))) {
			put_page(head);
			goto repeat;
		}
		if (!pagevec_add(pvec, head))
			break;
		if (!PageUptodate(head))
			break;
		if (PageReclaim(head))
			break;
		if (i == ~0UL)
			break;
	}
	rcu_read_unlock();
}

int filemap_create_page(struct file *file, struct address_space *mapping, unsigned long index,
			struct pagevec *pvec)
{
	struct page *page = __page_cache_alloc(mapping_gfp_mask(mapping));
	if (!page)
		return -ENOMEM;
	filemap_invalidate_lock_shared(mapping);
	int error = add_to_page_cache_lru(page, mapping, index, mapping_gfp_constraint(mapping, GFP_KERNEL));
	if (error == -EEXIST)
		error = AOP_TRUNCATED_PAGE;
	if (error)
		goto error;
	error = filemap_read_page(file, mapping, page);
	if (error)
		goto error;
	filemap_invalidate_unlock_shared(mapping);
	pagevec_add(pvec, page);
	return 0;
error:
	filemap_invalidate_unlock_shared(mapping);
	put_page(page);
	return error;
}

bool filemap_range_uptodate(struct address_space *mapping, loff_t pos, struct iov_iter *iter, struct page *page)
{
	if (PageUptodate(page))
		return true;
	if (iter->iter_type == ITER_PIPE)
		return false;
	if (!mapping->aops->is_partially_uptodate)
		return false;
	if (mapping->host->i_blkbits >= PAGE_SHIFT)
		return false;
	unsigned long count = iov_iter_count(iter);
	unsigned long off;
	if (page_offset(page) > pos) {
		count -= (unsigned long)(page_offset(page) - pos);
		off = 0;
	} else {
		off = (unsigned long)(pos - page_offset(page));
	}
	return mapping->aops->is_partially_uptodate(page, off, count);
}

int filemap_update_page(struct kiocb *iocb, struct address_space *mapping, struct iov_iter *iter,
			struct page *page)
{
	int error;
	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (!down_read_trylock(&mapping->invalidate_lock))
			return -EAGAIN;
	} else {
		filemap_invalidate_lock_shared(mapping);
	}

	if (!trylock_page(page)) {
		error = -EAGAIN;
		if (iocb->ki_flags & (IOCB_NOWAIT | IOCB_NOIO))
			goto unlock_mapping;
		if (!(iocb->ki_flags & IOCB_WAITQ)) {
			filemap_invalidate_unlock_shared(mapping);
			/* The batch's reference is dropped by the wait. */
			get_page(page);
			put_and_wait_on_page_locked(page, TASK_KILLABLE);
			return AOP_TRUNCATED_PAGE;
		}
		error = __lock_page_async(page, (struct wait_entry *)iocb->ki_waitq);
		if (error)
			goto unlock_mapping;
	}

	error = AOP_TRUNCATED_PAGE;
	if (!page->mapping)
		goto unlock;
	error = 0;
	if (filemap_range_uptodate(mapping, iocb->ki_pos, iter, page))
		goto unlock;
	error = -EAGAIN;
	if (iocb->ki_flags & (IOCB_NOIO | IOCB_NOWAIT | IOCB_WAITQ))
		goto unlock;
	error = filemap_read_page(iocb->ki_filp, mapping, page);
	goto unlock_mapping;
unlock:
	unlock_page(page);
unlock_mapping:
	filemap_invalidate_unlock_shared(mapping);
	if (error == AOP_TRUNCATED_PAGE)
		put_page(page);
	return error;
}

int filemap_readahead(struct kiocb *iocb, struct file *file, struct address_space *mapping, struct page *page,
		      unsigned long last_index)
{
	DEFINE_READAHEAD(req, file, &file->f_ra, mapping, page->index);
	if (iocb->ki_flags & IOCB_NOIO)
		return -EAGAIN;
	page_cache_async_ra(&req, page, last_index - page->index);
	return 0;
}

int filemap_get_pages(struct kiocb *iocb, struct iov_iter *iter, struct pagevec *pvec)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct file_ra_state *ra = &filp->f_ra;
	unsigned long index = (unsigned long)iocb->ki_pos >> PAGE_SHIFT;
	unsigned long last_index = (unsigned long)(iocb->ki_pos + (loff_t)iov_iter_count(iter) + PAGE_SIZE - 1) >>
				   PAGE_SHIFT;
	struct page *page;
	int err = 0;

retry:
	if (fatal_pending())
		return -EINTR;

	filemap_get_read_batch(mapping, index, last_index - 1, pvec);
	if (!pagevec_count(pvec)) {
		if (iocb->ki_flags & IOCB_NOIO)
			return -EAGAIN;
		DEFINE_READAHEAD(req, filp, ra, mapping, index);
		page_cache_sync_ra(&req, last_index - index);
		filemap_get_read_batch(mapping, index, last_index - 1, pvec);
	}
	if (!pagevec_count(pvec)) {
		if (iocb->ki_flags & (IOCB_NOWAIT | IOCB_WAITQ))
			return -EAGAIN;
		err = filemap_create_page(filp, mapping, (unsigned long)iocb->ki_pos >> PAGE_SHIFT, pvec);
		if (err == AOP_TRUNCATED_PAGE)
			goto retry;
		return err;
	}

	page = pvec->pages[pagevec_count(pvec) - 1];
	if (PageReclaim(page)) {
		err = filemap_readahead(iocb, filp, mapping, page, last_index);
		if (err)
			goto err;
	}
	if (!PageUptodate(page)) {
		if ((iocb->ki_flags & IOCB_WAITQ) && pagevec_count(pvec) > 1)
			iocb->ki_flags |= IOCB_NOWAIT;
		err = filemap_update_page(iocb, mapping, iter, page);
		if (err)
			goto err;
	}
	return 0;
err:
	if (err < 0)
		put_page(page);
	if (likely(--pvec->nr))
		return 0;
	if (err == AOP_TRUNCATED_PAGE)
		goto retry;
	return err;
}

} // namespace

int filemap_read_page(struct file *file, struct address_space *mapping, struct page *page)
{
	ClearPageError(page);
	int error = mapping->aops->readpage(file, page);
	if (error)
		return error;
	error = wait_on_page_locked_killable(page);
	if (error)
		return error;
	if (PageUptodate(page))
		return 0;
	if (file)
		file->f_ra.max_window /= 4;
	return -EIO;
}

long filemap_read(struct kiocb *iocb, struct iov_iter *iter, long already_read)
{
	struct file *filp = iocb->ki_filp;
	struct file_ra_state *ra = &filp->f_ra;
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct pagevec pvec;
	int error = 0;
	bool writably_mapped;
	loff_t isize, end_offset;

	if (unlikely(iocb->ki_pos >= inode->i_sb->s_maxbytes))
		return 0;
	if (unlikely(!iov_iter_count(iter)))
		return 0;
	if ((loff_t)iter->count > inode->i_sb->s_maxbytes - iocb->ki_pos)
		iter->count = (size_t)(inode->i_sb->s_maxbytes - iocb->ki_pos);
	pagevec_init(&pvec);

	do {
		cond_resched();
		/* Nothing past the end is read, so no page is created there:
		 * on a file system without backing store such pages could
		 * only be taken back by truncation. */
		if (unlikely(iocb->ki_pos >= i_size_read(inode)))
			break;
		if ((iocb->ki_flags & IOCB_WAITQ) && already_read)
			iocb->ki_flags |= IOCB_NOWAIT;

		error = filemap_get_pages(iocb, iter, &pvec);
		if (error < 0)
			break;

		isize = i_size_read(inode);
		if (unlikely(iocb->ki_pos >= isize))
			goto put_pages;
		end_offset = isize < iocb->ki_pos + (loff_t)iter->count ? isize : iocb->ki_pos + (loff_t)iter->count;

		writably_mapped = mapping_writably_mapped(mapping);

		if (((unsigned long)(iocb->ki_pos >> PAGE_SHIFT)) != ((unsigned long)ra->last_pos >> PAGE_SHIFT) ||
		    ra->last_pos < 0)
			mark_page_accessed(pvec.pages[0]);

		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			if (end_offset < page_offset(page))
				break;
			if (i > 0)
				mark_page_accessed(page);
			if (writably_mapped)
				flush_dcache_page(page);
			size_t offset = (size_t)iocb->ki_pos & (PAGE_SIZE - 1);
			size_t bytes = PAGE_SIZE - offset;
			if ((loff_t)bytes > end_offset - iocb->ki_pos)
				bytes = (size_t)(end_offset - iocb->ki_pos);
			size_t copied = copy_page_to_iter(page, offset, bytes, iter);
			already_read += (long)copied;
			iocb->ki_pos += (loff_t)copied;
			ra->last_pos = iocb->ki_pos;
			if (copied < bytes) {
				error = -EFAULT;
				break;
			}
		}
put_pages:
		for (unsigned i = 0; i < pagevec_count(&pvec); i++)
			put_page(pvec.pages[i]);
		pagevec_init(&pvec);
	} while (iov_iter_count(iter) && iocb->ki_pos < isize && !error);

	touch_file_atime(filp);
	return already_read ? already_read : error;
}

long generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	long retval = 0;

	if (!count)
		return 0;
	if (iocb->ki_flags & IOCB_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;
		loff_t size = i_size_read(inode);

		if (iocb->ki_flags & IOCB_NOWAIT) {
			if (filemap_range_needs_writeback(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1))
				return -EAGAIN;
		} else {
			retval = filemap_write_and_wait_range(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1);
			if (retval < 0)
				return retval;
		}
		touch_file_atime(file);
		retval = mapping->aops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= (size_t)retval;
		}
		if (retval != -EIOCBQUEUED)
			iov_iter_revert(iter, count - iov_iter_count(iter));
		if (retval < 0 || !count || iocb->ki_pos >= size)
			return retval;
	}
	return filemap_read(iocb, iter, retval);
}

/* ---- generic write ---- */

long generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->aops;
	long status = 0;
	long written = 0;

	do {
		struct page *page;
		void *fsdata = nullptr;
		unsigned long offset = (unsigned long)pos & (PAGE_SIZE - 1);
		unsigned long bytes = PAGE_SIZE - offset;
		if (bytes > iov_iter_count(i))
			bytes = iov_iter_count(i);
		size_t copied;

again:
		if (unlikely(fault_in_iov_iter_readable(i, bytes) == bytes)) {
			status = -EFAULT;
			break;
		}
		if (fatal_pending()) {
			status = -EINTR;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, (unsigned)bytes, 0, &page, &fsdata);
		if (unlikely(status < 0))
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		copied = copy_page_from_iter_atomic(page, (unsigned)offset, bytes, i);
		flush_dcache_page(page);

		status = a_ops->write_end(file, mapping, pos, (unsigned)bytes, (unsigned)copied, page, fsdata);
		if (unlikely(status != (long)copied)) {
			iov_iter_revert(i, copied - (status > 0 ? (size_t)status : 0));
			if (unlikely(status < 0))
				break;
		}
		cond_resched();

		if (unlikely(status == 0)) {
			/* Nothing was accepted: retry with what could be
			 * copied, after faulting the source in again. */
			if (copied)
				bytes = copied;
			goto again;
		}
		pos += status;
		written += status;
		/* The dirty throttle joins here with the dirty limits. */
	} while (iov_iter_count(i));

	return written ? written : status;
}

long generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	size_t write_len = iov_iter_count(from);
	loff_t end = pos + (loff_t)write_len - 1;
	long written;

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (filemap_range_has_page(mapping, pos, end))
			return -EAGAIN;
	} else {
		written = filemap_write_and_wait_range(mapping, pos, end);
		if (written)
			return written;
	}
	written = invalidate_inode_pages2_range(mapping, (unsigned long)pos >> PAGE_SHIFT,
						(unsigned long)end >> PAGE_SHIFT);
	if (written) {
		if (written == -EBUSY)
			return 0;
		return written;
	}
	written = mapping->aops->direct_IO(iocb, from);
	if (written > 0 && mapping->cached_pages &&
	    invalidate_inode_pages2_range(mapping, (unsigned long)pos >> PAGE_SHIFT, (unsigned long)end >> PAGE_SHIFT))
		dio_warn_stale_pagecache(file);
	if (written > 0) {
		pos += written;
		write_len -= (size_t)written;
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, pos);
			mark_inode_dirty(inode);
		}
		iocb->ki_pos = pos;
	}
	if (written != -EIOCBQUEUED)
		iov_iter_revert(from, write_len - iov_iter_count(from));
	return written;
}

long __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	long written = 0, err, status;

	/* The task's backing-device hint joins with backing devices. */
	err = file_remove_privs(file);
	if (err)
		return err;
	err = file_update_time(file);
	if (err)
		return err;

	if (iocb->ki_flags & IOCB_DIRECT) {
		written = generic_file_direct_write(iocb, from);
		if (written < 0 || !iov_iter_count(from))
			return written;
		loff_t pos = iocb->ki_pos;
		status = generic_perform_write(file, from, pos);
		if (unlikely(status < 0))
			return written ? written : status;
		loff_t endbyte = pos + status - 1;
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err == 0) {
			iocb->ki_pos = endbyte + 1;
			written += status;
			invalidate_mapping_pages(mapping, (unsigned long)pos >> PAGE_SHIFT,
						 (unsigned long)endbyte >> PAGE_SHIFT);
		}
		return written ? written : err;
	}
	written = generic_perform_write(file, from, iocb->ki_pos);
	if (likely(written > 0))
		iocb->ki_pos += written;
	return written;
}

long generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	long ret;

	down_write(&inode->i_rwsem);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	up_write(&inode->i_rwsem);

	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (err < 0)
			ret = err;
	}
	return ret;
}

/* ---- file page faults ---- */

namespace {

/* Drops the mmap lock for I/O when the fault may be retried; the file
 * reference keeps the file alive past the caller's view of the VMA. */
struct file *maybe_unlock_mmap_for_io(struct fault_desc *vmf, struct file *fpin)
{
	unsigned int flags = vmf->flags;
	if (fpin)
		return fpin;
	if ((flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT)) == FAULT_FLAG_ALLOW_RETRY &&
	    !(flags & FAULT_FLAG_TRIED)) {
		fpin = get_file(vmf->vma->vm_file);
		up_read(&vmf->vma->vm_mm->mmap_lock);
	}
	return fpin;
}

int lock_page_maybe_drop_mmap(struct fault_desc *vmf, struct page *page, struct file **fpin)
{
	if (trylock_page(page))
		return 1;
	if (vmf->flags & FAULT_FLAG_RETRY_NOWAIT)
		return 0;
	*fpin = maybe_unlock_mmap_for_io(vmf, *fpin);
	if (vmf->flags & FAULT_FLAG_KILLABLE) {
		if (__lock_page_killable(page)) {
			if (*fpin == nullptr)
				up_read(&vmf->vma->vm_mm->mmap_lock);
			return 0;
		}
	} else {
		__lock_page(page);
	}
	return 1;
}

struct file *do_sync_mmap_readahead(struct fault_desc *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct address_space *mapping = file->f_mapping;
	DEFINE_READAHEAD(req, file, ra, mapping, vmf->pgoff);
	struct file *fpin = nullptr;
	unsigned int mmap_misses;

	if (vmf->vma->vm_flags & VM_RAND_READ)
		return fpin;
	if (!ra->max_window)
		return fpin;
	if (vmf->vma->vm_flags & VM_SEQ_READ) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_sync_ra(&req, ra->max_window);
		return fpin;
	}
	mmap_misses = READ_ONCE(ra->mmap_misses);
	if (mmap_misses < 1000)
		WRITE_ONCE(ra->mmap_misses, ++mmap_misses);
	if (mmap_misses > 100)
		return fpin;

	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	ra->start = vmf->pgoff > ra->max_window / 2 ? vmf->pgoff - ra->max_window / 2 : 0;
	ra->size = ra->max_window;
	ra->lookahead = ra->max_window / 4;
	req.index = ra->start;
	do_page_cache_ra(&req, ra->size, ra->lookahead);
	return fpin;
}

struct file *do_async_mmap_readahead(struct fault_desc *vmf, struct page *page)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	DEFINE_READAHEAD(req, file, ra, file->f_mapping, vmf->pgoff);
	struct file *fpin = nullptr;

	if ((vmf->vma->vm_flags & VM_RAND_READ) || !ra->max_window)
		return fpin;
	unsigned int mmap_misses = READ_ONCE(ra->mmap_misses);
	if (mmap_misses)
		WRITE_ONCE(ra->mmap_misses, --mmap_misses);
	if (PageReclaim(page)) {
		fpin = maybe_unlock_mmap_for_io(vmf, fpin);
		page_cache_async_ra(&req, page, ra->max_window);
	}
	return fpin;
}

} // namespace

vm_fault_t filemap_fault(struct fault_desc *vmf)
{
	int error;
	struct file *file = vmf->vma->vm_file;
	struct file *fpin = nullptr;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned long offset = vmf->pgoff;
	unsigned long max_off;
	struct page *page;
	vm_fault_t ret = 0;
	bool mapping_locked = false;

	max_off = (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (unlikely(offset >= max_off))
		return VM_FAULT_SIGBUS;

	page = find_get_page(mapping, offset);
	if (likely(page) && !(vmf->flags & FAULT_FLAG_TRIED)) {
		fpin = do_async_mmap_readahead(vmf, page);
		if (unlikely(!PageUptodate(page))) {
			filemap_invalidate_lock_shared(mapping);
			mapping_locked = true;
		}
	} else if (!page) {
		count_vm_events(PGMAJFAULT, 1);
		ret = VM_FAULT_MAJOR;
		fpin = do_sync_mmap_readahead(vmf);
retry_find:
		if (!mapping_locked) {
			filemap_invalidate_lock_shared(mapping);
			mapping_locked = true;
		}
		page = pagecache_get_page(mapping, offset, FGP_CREAT | FGP_FOR_MMAP, vmf->gfp_mask);
		if (!page) {
			if (fpin)
				goto out_retry;
			filemap_invalidate_unlock_shared(mapping);
			return VM_FAULT_OOM;
		}
	}

	if (!lock_page_maybe_drop_mmap(vmf, page, &fpin))
		goto out_retry;

	if (unlikely(page->mapping != mapping)) {
		unlock_page(page);
		put_page(page);
		goto retry_find;
	}

	if (unlikely(!PageUptodate(page))) {
		if (!mapping_locked) {
			unlock_page(page);
			put_page(page);
			goto retry_find;
		}
		goto page_not_uptodate;
	}

	if (fpin) {
		unlock_page(page);
		goto out_retry;
	}
	if (mapping_locked)
		filemap_invalidate_unlock_shared(mapping);

	max_off = (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (unlikely(offset >= max_off)) {
		unlock_page(page);
		put_page(page);
		return VM_FAULT_SIGBUS;
	}
	vmf->page = page;
	return ret | VM_FAULT_LOCKED;

page_not_uptodate:
	fpin = maybe_unlock_mmap_for_io(vmf, fpin);
	error = filemap_read_page(file, mapping, page);
	if (fpin)
		goto out_retry;
	put_page(page);
	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;
	filemap_invalidate_unlock_shared(mapping);
	return VM_FAULT_SIGBUS;

out_retry:
	if (page)
		put_page(page);
	if (mapping_locked)
		filemap_invalidate_unlock_shared(mapping);
	if (fpin)
		fput(fpin);
	return ret | VM_FAULT_RETRY;
}

namespace {
struct page *next_uptodate_page(struct page *page, struct address_space *mapping, struct xarray_cursor *xas,
				unsigned long end_pgoff)
{
	unsigned long max_idx;
	do {
		if (!page)
			return nullptr;
		if (xas_retry(xas, page))
			continue;
		if (xa_is_value(page))
			continue;
		if (PageLocked(page))
			continue;
		if (!page_cache_get_speculative(page))
			continue;
		if (unlikely(page != xas_reload_slot(xas)))
			goto skip;
		if (!PageUptodate(page) || PageReclaim(page))
			goto skip;
		if (!trylock_page(page))
			goto skip;
		if (page->mapping != mapping)
			goto unlock;
		if (!PageUptodate(page))
			goto unlock;
		max_idx = (unsigned long)((i_size_read(mapping->host) + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (xas->xa_index >= max_idx)
			goto unlock;
		return page;
unlock:
		unlock_page(page);
skip:
		put_page(page);
	} while ((page = static_cast<struct page *>(xas_find(xas, end_pgoff))) != nullptr);
	return nullptr;
}
} // namespace

vm_fault_t filemap_map_pages(struct fault_desc *vmf, unsigned long start_pgoff, unsigned long end_pgoff)
{
	struct vm_area_struct *vma = vmf->vma;
	struct file *file = vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	unsigned long last_pgoff = start_pgoff;
	unsigned long addr;
	XA_STATE(xas, &mapping->i_pages, start_pgoff);
	struct page *page;
	unsigned int mmap_misses = READ_ONCE(file->f_ra.mmap_misses);
	vm_fault_t ret = 0;

	rcu_read_lock();
	page = next_uptodate_page(static_cast<struct page *>(xas_find(&xas, end_pgoff)), mapping, &xas, end_pgoff);
	if (!page)
		goto out;

	if (!fault_prepare_pte_table(vmf)) {
		unlock_page(page);
		put_page(page);
		ret = VM_FAULT_NOPAGE;
		goto out;
	}

	addr = vma->vm_start + ((start_pgoff - vma->vm_pgoff) << PAGE_SHIFT);
	vmf->pte = fault_pte_offset_map_lock(vmf, addr);
	do {
		if (mmap_misses > 0)
			mmap_misses--;
		addr += (xas.xa_index - last_pgoff) << PAGE_SHIFT;
		vmf->pte += xas.xa_index - last_pgoff;
		last_pgoff = xas.xa_index;
		if (!fault_pte_none(vmf->pte)) {
			unlock_page(page);
			put_page(page);
			continue;
		}
		if (vmf->address == addr)
			ret = VM_FAULT_NOPAGE;
		do_set_pte(vmf, page, addr);
		unlock_page(page);
	} while ((page = next_uptodate_page(static_cast<struct page *>(xas_find(&xas, end_pgoff)), mapping,
					    &xas, end_pgoff)) != nullptr);
	spin_unlock(vmf->ptl);
out:
	rcu_read_unlock();
	WRITE_ONCE(file->f_ra.mmap_misses, mmap_misses);
	return ret;
}

vm_fault_t filemap_page_mkwrite(struct fault_desc *vmf)
{
	struct address_space *mapping = vmf->vma->vm_file->f_mapping;
	struct page *page = vmf->page;
	vm_fault_t ret = VM_FAULT_LOCKED;

	cond_resched();
	/* Superblock freezing is not built: nothing to enter. */
	file_update_time(vmf->vma->vm_file);
	lock_page(page);
	if (page->mapping != mapping) {
		unlock_page(page);
		ret = VM_FAULT_NOPAGE;
		goto out;
	}
	set_page_dirty(page);
	wait_for_stable_page(page);
out:
	return ret;
}

const struct vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.map_pages = filemap_map_pages,
	.page_mkwrite = filemap_page_mkwrite,
};

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct address_space *mapping = file->f_mapping;
	if (!mapping->aops || !mapping->aops->readpage)
		return -ENOEXEC;
	touch_file_atime(file);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(file, vma);
}
