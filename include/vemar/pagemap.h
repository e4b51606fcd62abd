/* The page cache: pages of files kept in each inode's address_space by
 * page index, the page lock and the hashed page wait queues, write-back
 * waiting and error reporting, the generic read, write and fault paths,
 * read-ahead and truncation.  File systems fill the address-space
 * operations and call these; the file layer reaches them through the
 * generic file operations. */
#pragma once

#include <vemar/fs.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/wait.h>

struct kiocb;
struct iov_iter;
struct fault_desc;

/* Marks of the page tree. */
#define PAGECACHE_TAG_DIRTY XA_MARK_0
#define PAGECACHE_TAG_WRITEBACK XA_MARK_1
#define PAGECACHE_TAG_TOWRITE XA_MARK_2

/* Lookup flags of pagecache_get_page. */
#define FGP_ACCESSED 0x00000001u
#define FGP_LOCK 0x00000002u
#define FGP_CREAT 0x00000004u
#define FGP_WRITE 0x00000008u
#define FGP_NOFS 0x00000010u
#define FGP_NOWAIT 0x00000020u
#define FGP_FOR_MMAP 0x00000040u
#define FGP_HEAD 0x00000080u
#define FGP_ENTRY 0x00000100u

#ifndef IOCB_WAITQ
#define IOCB_WAITQ 0x80000
#endif

/* write_begin flags. */
#define AOP_FLAG_NOFS 0x0002u

/* Internal result of the page-update steps: the page left the cache. */
#define AOP_TRUNCATED_PAGE 0x80001

/* A batch of pages. */
#define PAGEVEC_SIZE 15
struct pagevec {
	unsigned char nr;
	bool percpu_pvec_drained;
	struct page *pages[PAGEVEC_SIZE];
};
static inline void pagevec_init(struct pagevec *pvec)
{
	pvec->nr = 0;
	pvec->percpu_pvec_drained = false;
}
static inline unsigned pagevec_count(const struct pagevec *pvec) { return pvec->nr; }
static inline unsigned pagevec_space(const struct pagevec *pvec) { return PAGEVEC_SIZE - pvec->nr; }
static inline unsigned pagevec_add(struct pagevec *pvec, struct page *page)
{
	pvec->pages[pvec->nr++] = page;
	return pagevec_space(pvec);
}

/* One read-ahead request. */
struct ra_request {
	struct file *file;
	struct address_space *mapping;
	struct file_ra_state *ra;
	unsigned long index;
	unsigned int pending_pages;
	unsigned int batch_count;
};
#define DEFINE_READAHEAD(name, f, r, m, i)                                                    \
	struct ra_request name = {.file = (f), .mapping = (m), .ra = (r), .index = (i),       \
				  .pending_pages = 0, .batch_count = 0}

/* Read-ahead window of files whose backing device says nothing else
 * (128 KiB). */
#define VM_READAHEAD_PAGES 32

/* Page-wait behaviours. */
enum behavior {
	EXCLUSIVE,
	SHARED,
	DROP,
};

/* Write-back control (the parts the ranged write-back uses). */
enum writeback_sync_modes {
	WB_SYNC_NONE,
	WB_SYNC_ALL,
};
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
};

__BEGIN_DECLS
extern int sysctl_page_lock_unfairness;
extern const struct address_space_operations empty_aops;
extern const struct address_space_operations ram_aops;
extern const struct vm_operations_struct generic_file_vm_ops;

void pagecache_init(void);
void address_space_init_once(struct address_space *mapping);

/* Page lock and waits. */
void unlock_page(struct page *page);
void __lock_page(struct page *page);
int __lock_page_killable(struct page *page);
int __lock_page_async(struct page *page, struct wait_entry *wait);
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags);
void wait_on_page_bit(struct page *page, int bit_nr);
int wait_on_page_bit_killable(struct page *page, int bit_nr);
int put_and_wait_on_page_locked(struct page *page, int state);
void wait_on_page_private_2(struct page *page);
int wait_on_page_private_2_killable(struct page *page);
void end_page_private_2(struct page *page);
void end_page_writeback(struct page *page);
void page_endio(struct page *page, bool is_write, int err);
void add_page_wait_queue(struct page *page, struct wait_entry *waiter);
void wait_on_page_writeback(struct page *page);
void wait_for_stable_page(struct page *page);
void mark_page_accessed(struct page *page);

/* The page tree. */
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, unsigned int fgp_flags,
				gfp_t gfp);
unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			  struct pagevec *pvec, unsigned long *indices);
unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			   struct pagevec *pvec, unsigned long *indices);
unsigned find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
			      unsigned int nr_pages, struct page **pages);
unsigned find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
			       struct page **pages);
unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				  xa_mark_t tag, unsigned int nr_pages, struct page **pages);
unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence);
bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
bool filemap_range_needs_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
void dio_warn_stale_pagecache(struct file *filp);
struct page *__page_cache_alloc(gfp_t gfp);
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
int __add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp,
			       void **shadowp);
void __delete_from_page_cache(struct page *page, void *shadow);
void delete_from_page_cache(struct page *page);
void delete_from_page_cache_batch(struct address_space *mapping, struct pagevec *pvec);
void replace_page_cache_page(struct page *old, struct page *new_);
int try_to_release_page(struct page *page, gfp_t gfp);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags);
struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(void *, struct page *), void *data);
struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp);
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata);
void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2);
void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2);
void __pagevec_release(struct pagevec *pvec);
void pagevec_remove_exceptionals(struct pagevec *pvec);
void release_pages(struct page **pages, int nr);
int __set_page_dirty_no_writeback(struct page *page);
int set_page_dirty(struct page *page);
/* set_page_dirty under the page lock. */
int set_page_dirty_lock(struct page *page);
void cancel_dirty_page(struct page *page);

/* Write-back waiting and errors. */
void __filemap_set_wb_err(struct address_space *mapping, int err);
int filemap_check_errors(struct address_space *mapping);
int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait_keep_errors(struct address_space *mapping);
int file_check_and_advance_wb_err(struct file *file);
int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc);
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_flush(struct address_space *mapping);
void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
int file_fdatawait_range(struct file *file, loff_t start, loff_t end);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);
int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);

/* Generic read and write. */
long generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
long filemap_read(struct kiocb *iocb, struct iov_iter *iter, long already_read);
long generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos);
long generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from);
long __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
long generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
int filemap_read_page(struct file *file, struct address_space *mapping, struct page *page);

/* File page faults. */
vm_fault_t filemap_fault(struct fault_desc *vmf);
vm_fault_t filemap_map_pages(struct fault_desc *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
vm_fault_t filemap_page_mkwrite(struct fault_desc *vmf);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);

/* Read-ahead. */
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
void page_cache_sync_ra(struct ra_request *req, unsigned long req_count);
void page_cache_async_ra(struct ra_request *req, struct page *page, unsigned long req_count);
void force_page_cache_ra(struct ra_request *req, unsigned long nr_to_read);
void do_page_cache_ra(struct ra_request *req, unsigned long nr_to_read, unsigned long lookahead_size);
void page_cache_ra_unbounded(struct ra_request *req, unsigned long nr_to_read, unsigned long lookahead_size);
void readahead_expand(struct ra_request *req, loff_t new_start, size_t new_len);
int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *, struct page *), void *data);
struct page *__readahead_batch_next(struct ra_request *req);
long ksys_readahead(int fd, loff_t offset, size_t count);

/* Truncation and invalidation. */
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void truncate_inode_pages_final(struct address_space *mapping);
void truncate_pagecache(struct inode *inode, loff_t newsize);
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
int truncate_inode_page(struct address_space *mapping, struct page *page);
int generic_error_remove_page(struct address_space *mapping, struct page *page);
void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
int invalidate_inode_page(struct page *page);
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
void invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
				unsigned long *nr_pagevec);
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end);
int invalidate_inode_pages2(struct address_space *mapping);

/* Removing file pages from process page tables (mm/memory.cpp). */
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen, int even_cows);
void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows);
void unmap_mapping_page(struct page *page);

/* The simple in-memory operations (fs/libfs.cpp). */
int simple_readpage(struct file *file, struct page *page);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       unsigned flags, struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		     unsigned copied, struct page *page, void *fsdata);
__END_DECLS

static inline bool trylock_page(struct page *page)
{
	page = compound_head(page);
	return !(__atomic_fetch_or(&page->flags, 1UL << PG_locked, __ATOMIC_ACQUIRE) & (1UL << PG_locked));
}
static inline void lock_page(struct page *page)
{
	if (!trylock_page(page))
		__lock_page(page);
}
static inline int lock_page_killable(struct page *page)
{
	if (!trylock_page(page))
		return __lock_page_killable(page);
	return 0;
}
static inline void wait_on_page_locked(struct page *page)
{
	if (PageLocked(page))
		wait_on_page_bit(compound_head(page), PG_locked);
}
static inline int wait_on_page_locked_killable(struct page *page)
{
	if (!PageLocked(page))
		return 0;
	return wait_on_page_bit_killable(compound_head(page), PG_locked);
}

static inline void mapping_set_error(struct address_space *mapping, int error)
{
	if (!error)
		return;
	__filemap_set_wb_err(mapping, error);
	if (error == -ENOSPC)
		__atomic_fetch_or(&mapping->flags, 1UL << AS_ENOSPC, __ATOMIC_RELAXED);
	else
		__atomic_fetch_or(&mapping->flags, 1UL << AS_EIO, __ATOMIC_RELAXED);
}
static inline void mapping_set_unevictable(struct address_space *mapping)
{
	__atomic_fetch_or(&mapping->flags, 1UL << AS_UNEVICTABLE, __ATOMIC_RELAXED);
}
static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}
static inline bool mapping_exiting(const struct address_space *mapping)
{
	return (mapping->flags >> AS_EXITING) & 1;
}
static inline gfp_t mapping_gfp_mask(const struct address_space *mapping) { return mapping->alloc_flags; }
static inline gfp_t mapping_gfp_constraint(const struct address_space *mapping, gfp_t gfp)
{
	return mapping->alloc_flags & gfp;
}
static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask) { m->alloc_flags = mask; }
static inline bool mapping_mapped(const struct address_space *mapping)
{
	return mapping->mapping_vmas.rb_root.rb_node != nullptr;
}
static inline bool mapping_writably_mapped(const struct address_space *mapping)
{
	return __atomic_load_n(&mapping->mmap_writable.counter, __ATOMIC_RELAXED) > 0;
}
static inline unsigned long page_index(const struct page *page) { return page->index; }
static inline loff_t page_offset(const struct page *page) { return (loff_t)page->index << PAGE_SHIFT; }
static inline bool page_mapped(const struct page *page) { return page_mapcount(compound_head(page)) > 0; }
static inline bool page_has_private(const struct page *page)
{
	return page->flags & ((1UL << PG_private) | (1UL << PG_private_2));
}
static inline struct page *find_get_page(struct address_space *mapping, unsigned long offset)
{
	return pagecache_get_page(mapping, offset, 0, 0);
}
static inline struct page *find_lock_page(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, FGP_LOCK, 0);
}
static inline struct page *find_or_create_page(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return pagecache_get_page(mapping, index, FGP_LOCK | FGP_ACCESSED | FGP_CREAT, gfp);
}
static inline struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data)
{
	return read_cache_page(mapping, index, nullptr, data);
}
static inline void pagevec_release(struct pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
static inline void filemap_invalidate_lock_shared(struct address_space *mapping)
{
	down_read(&mapping->invalidate_lock);
}
static inline void filemap_invalidate_unlock_shared(struct address_space *mapping)
{
	up_read(&mapping->invalidate_lock);
}
static inline void filemap_invalidate_lock(struct address_space *mapping)
{
	down_write(&mapping->invalidate_lock);
}
static inline void filemap_invalidate_unlock(struct address_space *mapping)
{
	up_write(&mapping->invalidate_lock);
}
static inline void zero_user_segments(struct page *page, unsigned start1, unsigned end1, unsigned start2,
				      unsigned end2)
{
	char *kaddr = (char *)page_address(page);
	if (end1 > start1)
		__builtin_memset(kaddr + start1, 0, end1 - start1);
	if (end2 > start2)
		__builtin_memset(kaddr + start2, 0, end2 - start2);
	flush_dcache_page(page);
}
static inline void zero_user(struct page *page, unsigned start, unsigned size)
{
	zero_user_segments(page, start, start + size, 0, 0);
}
