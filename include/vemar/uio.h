/* I/O vector iterators: the one cursor through which data moves between a
 * kernel buffer or page and the other side of an I/O request: user memory
 * segments, kernel memory segments, page segments, pages held in an
 * XArray, or nowhere.  Every copy advances the iterator by exactly what it
 * reports, stops short at the first fault and never passes count. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>
#include <vemar/kernel.h>
#include <vemar/lib_page.h>

struct xarray;
struct pipe_inode_info;

#define READ 0
#define WRITE 1

#define UIO_FASTIOV 8
#define UIO_MAXIOV 1024
/* The largest int rounded down to a page. */
#define MAX_RW_COUNT (INT_MAX & PAGE_MASK)
static_assert(MAX_RW_COUNT == 2147479552UL);

struct iovec {
	void *iov_base; /* user address */
	size_t iov_len;
};
struct kvec {
	void *iov_base;
	size_t iov_len;
};
static_assert(sizeof(struct iovec) == 16 && sizeof(struct kvec) == 16);

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};
static_assert(sizeof(struct bio_vec) == 16);

enum iter_type : u8 {
	ITER_IOVEC = 0,
	ITER_KVEC = 1,
	ITER_BVEC = 2,
	ITER_PIPE = 3,
	ITER_XARRAY = 4,
	ITER_DISCARD = 5,
};

struct iov_iter {
	u8 iter_type;
	bool nofault;
	bool data_source;
	size_t iov_offset;
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct xarray *xarray;
		struct pipe_inode_info *pipe;
	};
	union {
		unsigned long nr_segs;
		struct {
			unsigned int head;
			unsigned int start_head;
		};
		loff_t xarray_start;
	};
};
static_assert(sizeof(struct iov_iter) == 40);

/* Running state of a checksumming copy to an iterator: the sum so far and
 * the byte offset it covers (odd offsets rotate the next block's sum). */
struct csum_state {
	u32 csum;
	size_t off;
};

struct iov_iter_saved {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

__BEGIN_DECLS
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);
void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count);
ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages, size_t *start);

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, unsigned offset, size_t bytes, struct iov_iter *i);

size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *csstate, struct iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i);

void iov_iter_advance(struct iov_iter *i, size_t bytes);
void iov_iter_revert(struct iov_iter *i, size_t bytes);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_saved *state);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
int iov_iter_npages(const struct iov_iter *i, int maxpages);
size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size);
const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags);

int import_single_range(int type, void *buf, size_t len, struct iovec *iov, struct iov_iter *i);
struct iovec *iovec_from_user(const struct iovec *uvector, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
ssize_t __import_iovec(int type, const struct iovec *uvec, unsigned nr_segs, unsigned fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat);
ssize_t import_iovec(int type, const struct iovec *uvec, unsigned nr_segs, unsigned fast_segs,
		     struct iovec **iovp, struct iov_iter *i);
__END_DECLS

static inline size_t iov_iter_count(const struct iov_iter *i) { return i->count; }
static inline bool iter_is_iovec(const struct iov_iter *i) { return i->iter_type == ITER_IOVEC; }
static inline bool iov_iter_is_kvec(const struct iov_iter *i) { return i->iter_type == ITER_KVEC; }
static inline bool iov_iter_is_bvec(const struct iov_iter *i) { return i->iter_type == ITER_BVEC; }
static inline bool iov_iter_is_discard(const struct iov_iter *i) { return i->iter_type == ITER_DISCARD; }
static inline bool iov_iter_is_xarray(const struct iov_iter *i) { return i->iter_type == ITER_XARRAY; }
static inline bool iov_iter_is_pipe(const struct iov_iter *i) { return i->iter_type == ITER_PIPE; }
static inline unsigned char iov_iter_rw(const struct iov_iter *i) { return i->data_source ? WRITE : READ; }
static inline void iov_iter_save_state(struct iov_iter *i, struct iov_iter_saved *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}
static inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_to_iter(addr, bytes, i);
}
static inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}
