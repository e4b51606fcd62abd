/* I/O vector iterators over user segments, kernel segments, page segments,
 * XArray pages and the discard sink.  All copies share one segment walk:
 * a step may process fewer bytes than asked (a user fault), and the walk
 * then stops exactly there, with the iterator left at that byte. */
#include <vemar/uio.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/checksum.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/rcupdate.h>
#include <asm/current.h>
#include <asm/thread_info.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/xarray.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/printk.h>
#include <vemar/mm.h>

extern "C" {
/* The architecture's user copies: the number of bytes not done. */
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long __arch_clear_user(void *addr, unsigned long n);
/* Fault user pages in; the number of bytes that could not be. */
size_t fault_in_readable(const char *uaddr, size_t size);
size_t fault_in_writeable(char *uaddr, size_t size);
/* The buffer kinds a pipe iterator appends: its own pages and page-cache
 * pages.  Only splice builds pipe iterators, and it defines both. */
extern const struct pipe_buf_operations default_pipe_buf_ops __weak;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops __weak;
/* Pages for pipe iterators: weak, so that the many users of the plain
 * iterators need not link the page allocator. */
struct page *alloc_pages(gfp_t gfp, unsigned int order) __weak;
}

namespace {

/* 32-bit task: the thread flag the compatibility system calls run with. */
constexpr unsigned long tif_32bit = 1UL << 22;
/* User addresses end at 1 << 48. */
constexpr unsigned long user_va_end = 1UL << 48;

bool user_range_ok(const void *addr, size_t size)
{
	unsigned long a = (unsigned long)addr;
	return a + size >= a && a + size <= user_va_end;
}

size_t copy_user_out(void *to, const void *from, size_t n)
{
	if (!user_range_ok(to, n))
		return n;
	return __arch_copy_to_user(to, from, n);
}

size_t copy_user_in(void *to, const void *from, size_t n)
{
	if (!user_range_ok(from, n))
		return n;
	return __arch_copy_from_user(to, from, n);
}

size_t clear_user_range(void *to, size_t n)
{
	if (!user_range_ok(to, n))
		return n;
	return __arch_clear_user(to, n);
}

/* iovec and kvec share one layout: {base, length}. */
template <typename Step>
size_t walk_segments(struct iov_iter *i, size_t len, Step step)
{
	const struct kvec *p = i->kvec;
	size_t skip = i->iov_offset, progress = 0;
	do {
		size_t part = min(len, p->iov_len - skip);
		if (likely(part)) {
			size_t remain = step((char *)p->iov_base + skip, progress, part);
			size_t consumed = part - remain;
			progress += consumed;
			skip += consumed;
			len -= consumed;
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (len);
	i->nr_segs -= (unsigned long)(p - i->kvec);
	i->kvec = p;
	i->iov_offset = skip;
	i->count -= progress;
	return progress;
}

template <typename Step>
size_t walk_bvec(struct iov_iter *i, size_t len, Step step)
{
	const struct bio_vec *p = i->bvec;
	size_t skip = i->iov_offset, progress = 0;
	do {
		size_t offset = p->bv_offset + skip;
		struct page *page = nth_page(p->bv_page, offset / PAGE_SIZE);
		char *kaddr = (char *)page_address(page);
		size_t part = min(min(len, (size_t)(p->bv_len - skip)), (size_t)(PAGE_SIZE - offset % PAGE_SIZE));
		size_t remain = part ? step(kaddr + offset % PAGE_SIZE, progress, part) : 0;
		size_t consumed = part - remain;
		len -= consumed;
		progress += consumed;
		skip += consumed;
		if (skip >= p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain)
			break;
	} while (len);
	i->nr_segs -= (unsigned long)(p - i->bvec);
	i->bvec = p;
	i->iov_offset = skip;
	i->count -= progress;
	return progress;
}

template <typename Step>
size_t walk_xarray(struct iov_iter *i, size_t len, Step step)
{
	loff_t pos = i->xarray_start + (loff_t)i->iov_offset;
	size_t progress = 0;

	rcu_read_lock();
	while (len) {
		void *entry = xa_load(i->xarray, (unsigned long)pos >> PAGE_SHIFT);
		if (!entry)
			break;
		if (WARN_ON(xa_is_value(entry)))
			break;
		size_t offset = (size_t)pos & (PAGE_SIZE - 1);
		size_t part = min(len, (size_t)PAGE_SIZE - offset);
		size_t remain = step((char *)page_address((struct page *)entry) + offset, progress, part);
		size_t consumed = part - remain;
		progress += consumed;
		len -= consumed;
		pos += (loff_t)consumed;
		if (remain)
			break;
	}
	rcu_read_unlock();
	i->iov_offset += progress;
	i->count -= progress;
	return progress;
}

/* Runs a user step over iovec iterators and a kernel step over the other
 * kinds. */
template <typename UserStep, typename KernelStep>
size_t iterate_and_advance(struct iov_iter *i, size_t len, UserStep ustep, KernelStep kstep)
{
	if (unlikely(i->count < len))
		len = i->count;
	if (unlikely(!len))
		return 0;
	switch (i->iter_type) {
	case ITER_IOVEC:
		return walk_segments(i, len, ustep);
	case ITER_KVEC:
		return walk_segments(i, len, kstep);
	case ITER_BVEC:
		return walk_bvec(i, len, kstep);
	case ITER_XARRAY:
		return walk_xarray(i, len, kstep);
	case ITER_DISCARD:
		i->count -= len;
		return len;
	default:
		/* Pipe iterators take data only through the copies to them
		 * (copy_to_pipe, copy_page_to_pipe): anything else is misuse. */
		WARN_ON_ONCE(1);
		return 0;
	}
}

void iov_iter_iovec_advance(struct iov_iter *i, size_t size)
{
	const struct kvec *iov, *end;
	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;
	for (iov = i->kvec, end = iov + i->nr_segs; iov < end; iov++) {
		if (likely(size < iov->iov_len))
			break;
		size -= iov->iov_len;
	}
	i->iov_offset = size;
	i->nr_segs -= (unsigned long)(iov - i->kvec);
	i->kvec = iov;
}

void iov_iter_bvec_advance(struct iov_iter *i, size_t size)
{
	const struct bio_vec *bvec, *end;
	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;
	for (bvec = i->bvec, end = bvec + i->nr_segs; bvec < end; bvec++) {
		if (likely(size < bvec->bv_len))
			break;
		size -= bvec->bv_len;
	}
	WARN_ONCE(bvec == end && size, "Attempted to advance past end of bvec iter\n");
	i->iov_offset = size;
	i->nr_segs -= (unsigned long)(bvec - i->bvec);
	i->bvec = bvec;
}

/* A range must lie within the page; compound pages are not described by
 * this system's page descriptors, so every page counts as order 0. */
bool page_range_check(size_t offset, size_t n)
{
	size_t v = n + offset;
	if (likely(n <= v && v <= PAGE_SIZE))
		return true;
	WARN_ON(1);
	return false;
}

__wsum csum_add32(__wsum a, __wsum b)
{
	u32 res = a + b;
	return res + (res < b);
}

/* A block that starts at an odd offset has its bytes in the other halves
 * of the 16-bit words: rotate its sum before adding. */
__wsum csum_block_add32(__wsum sum, __wsum block, size_t offset)
{
	if (offset & 1)
		block = ror32(block, 8);
	return csum_add32(sum, block);
}

bool in_compat_syscall_now()
{
	return ((const struct thread_info *)get_current())->flags & tif_32bit;
}

void init_segments(struct iov_iter *i, unsigned int direction, u8 type, const void *segs, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	*i = (struct iov_iter){};
	i->iter_type = type;
	i->data_source = direction != READ;
	i->kvec = (const struct kvec *)segs;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}


/* ---- pipe iterators ----
 * A pipe iterator appends buffers at the pipe's head.  With iov_offset 0
 * the iterator stands at the pipe's head (the next slot); otherwise it
 * stands in the last buffer, whose data ends at iov_offset in its page. */

inline unsigned int pipe_mask(const struct pipe_inode_info *pipe) { return pipe->ring_size - 1; }

bool pipe_iter_sane(const struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head, p_tail = pipe->tail;
	if (i->iov_offset) {
		if (!pipe_empty(p_head, p_tail) && i->head == p_head - 1) {
			const struct pipe_buffer *b = &pipe->bufs[i->head & pipe_mask(pipe)];
			if (b->offset + b->len == i->iov_offset)
				return true;
		}
	} else if (i->head == p_head) {
		return true;
	}
	printk(KERN_ERR "idx = %d, offset = %zd\n", (int)i->head, (ssize_t)i->iov_offset);
	printk(KERN_ERR "head = %d, tail = %d, buffers = %d\n", (int)p_head, (int)p_tail, (int)pipe->ring_size);
	for (unsigned int k = 0; k < pipe->ring_size; k++)
		printk(KERN_ERR "[%p %p %d %d]\n", pipe->bufs[k].ops, pipe->bufs[k].page, (int)pipe->bufs[k].offset,
		       (int)pipe->bufs[k].len);
	WARN_ON(1);
	return false;
}

void pipe_release_buf(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	if (ops)
		ops->release(pipe, buf);
}

/* The buffer the next byte goes into: the iterator's own partly filled
 * page, else a fresh page appended at the head; nullptr when the pipe is
 * full or no page can be had.  *off receives the in-page offset. */
struct pipe_buffer *pipe_room(struct iov_iter *i, size_t *off)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int mask = pipe_mask(pipe);
	if (i->iov_offset && i->iov_offset < PAGE_SIZE) {
		struct pipe_buffer *b = &pipe->bufs[i->head & mask];
		if (b->ops == &default_pipe_buf_ops) {
			*off = i->iov_offset;
			return b;
		}
	}
	unsigned int p_head = pipe->head;
	if (pipe_full(p_head, pipe->tail, pipe->max_usage))
		return nullptr;
	struct page *page = alloc_pages(GFP_USER, 0);
	if (!page)
		return nullptr;
	struct pipe_buffer *b = &pipe->bufs[p_head & mask];
	*b = (struct pipe_buffer){ .page = page, .offset = 0, .len = 0, .ops = &default_pipe_buf_ops, .flags = 0,
				   .private_ = 0 };
	pipe->head = p_head + 1;
	i->head = p_head;
	i->iov_offset = 0;
	*off = 0;
	return b;
}

/* Copies (or zeroes, from == nullptr) into fresh pipe pages. */
size_t copy_to_pipe(const char *from, size_t bytes, struct iov_iter *i)
{
	if (!pipe_iter_sane(i))
		return 0;
	if (bytes > i->count)
		bytes = i->count;
	size_t done = 0;
	while (done < bytes) {
		size_t off;
		struct pipe_buffer *b = pipe_room(i, &off);
		if (!b)
			break;
		size_t n = min(bytes - done, (size_t)PAGE_SIZE - off);
		char *to = (char *)page_address(b->page) + off;
		if (from)
			memcpy(to, from + done, n);
		else
			memset(to, 0, n);
		b->len += (unsigned int)n;
		i->iov_offset = off + n;
		done += n;
	}
	i->count -= done;
	return done;
}

/* A page-cache page goes into the pipe by reference. */
size_t copy_page_to_pipe(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	if (!pipe_iter_sane(i))
		return 0;
	if (bytes > i->count)
		bytes = i->count;
	if (!bytes)
		return 0;
	if (i->iov_offset) {
		struct pipe_buffer *b = &pipe->bufs[i->head & pipe_mask(pipe)];
		if (b->page == page && i->iov_offset == offset) {
			b->len += (unsigned int)bytes;
			i->iov_offset += bytes;
			i->count -= bytes;
			return bytes;
		}
	}
	unsigned int p_head = pipe->head;
	if (pipe_full(p_head, pipe->tail, pipe->max_usage))
		return 0;
	get_page(page);
	pipe->bufs[p_head & pipe_mask(pipe)] =
		(struct pipe_buffer){ .page = page, .offset = (unsigned int)offset, .len = (unsigned int)bytes,
				      .ops = &page_cache_pipe_buf_ops, .flags = 0, .private_ = 0 };
	pipe->head = p_head + 1;
	i->head = p_head;
	i->iov_offset = offset + bytes;
	i->count -= bytes;
	return bytes;
}

/* Everything past the iterator's position is discarded: later buffers are
 * released and the current one is cut at the position. */
void pipe_truncate(struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int mask = pipe_mask(pipe);
	unsigned int p_head = pipe->head;
	if (pipe_empty(p_head, pipe->tail))
		return;
	unsigned int i_head = i->head;
	if (i->iov_offset) {
		struct pipe_buffer *b = &pipe->bufs[i_head & mask];
		b->len = (unsigned int)(i->iov_offset - b->offset);
		i_head++;
	}
	while (p_head != i_head) {
		p_head--;
		pipe_release_buf(pipe, &pipe->bufs[p_head & mask]);
	}
	pipe->head = p_head;
}

void pipe_advance(struct iov_iter *i, size_t size)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int mask = pipe_mask(pipe);
	if (size) {
		unsigned int i_head = i->head;
		size_t left = size, off = 0;
		if (i->iov_offset)
			left += i->iov_offset - pipe->bufs[i_head & mask].offset;
		for (;; i_head++) {
			if (i_head == pipe->head) {
				off = 0;
				break;
			}
			const struct pipe_buffer *b = &pipe->bufs[i_head & mask];
			if (left <= b->len) {
				off = b->offset + left;
				break;
			}
			left -= b->len;
		}
		i->head = i_head;
		i->iov_offset = off;
	}
	i->count -= size;
	pipe_truncate(i);
}

/* Steps back over the buffers from the current one, never before the
 * start head, and discards what lies past the new position. */
void pipe_revert(struct iov_iter *i, size_t unroll)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int mask = pipe_mask(pipe);
	unsigned int i_head = i->head;
	size_t off = i->iov_offset;
	if (!off) {
		if (i_head == i->start_head) {
			pipe_truncate(i);
			return;
		}
		i_head--;
		off = pipe->bufs[i_head & mask].offset + pipe->bufs[i_head & mask].len;
	}
	for (;;) {
		const struct pipe_buffer *b = &pipe->bufs[i_head & mask];
		size_t n = off - b->offset;
		if (unroll < n) {
			off -= unroll;
			break;
		}
		unroll -= n;
		if (i_head == i->start_head) {
			off = 0;
			break;
		}
		i_head--;
		off = pipe->bufs[i_head & mask].offset + pipe->bufs[i_head & mask].len;
	}
	i->head = i_head;
	i->iov_offset = off;
	pipe_truncate(i);
}

} // namespace

extern "C" {

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count)
{
	init_segments(i, direction, ITER_IOVEC, iov, nr_segs, count);
}

void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count)
{
	init_segments(i, direction, ITER_KVEC, kvec, nr_segs, count);
}

void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count)
{
	init_segments(i, direction, ITER_BVEC, bvec, nr_segs, count);
}

void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count)
{
	BUG_ON(direction & ~1U);
	*i = (struct iov_iter){};
	i->iter_type = ITER_XARRAY;
	i->data_source = direction != READ;
	i->xarray = xarray;
	i->xarray_start = start;
	i->count = count;
}

void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	*i = (struct iov_iter){};
	i->iter_type = ITER_DISCARD;
	i->count = count;
}

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;
	if (unlikely(i->iter_type == ITER_PIPE))
		return copy_to_pipe(from, bytes, i);
	return iterate_and_advance(
		i, bytes, [&](char *base, size_t progress, size_t len) { return copy_user_out(base, from + progress, len); },
		[&](char *base, size_t progress, size_t len) {
			memcpy(base, from + progress, len);
			return (size_t)0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;
	return iterate_and_advance(
		i, bytes, [&](char *base, size_t progress, size_t len) { return copy_user_in(to + progress, base, len); },
		[&](char *base, size_t progress, size_t len) {
			memcpy(to + progress, base, len);
			return (size_t)0;
		});
}

/* No cache-bypassing copy on this platform: the plain one. */
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}

size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	if (unlikely(i->iter_type == ITER_PIPE))
		return copy_to_pipe(nullptr, bytes, i);
	return iterate_and_advance(
		i, bytes, [&](char *base, size_t, size_t len) { return clear_user_range(base, len); },
		[&](char *base, size_t, size_t len) {
			memset(base, 0, len);
			return (size_t)0;
		});
}

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;
	if (!page_range_check(offset, bytes))
		return 0;
	if (i->iter_type == ITER_PIPE)
		return copy_page_to_pipe(page, offset, bytes, i);
	while (bytes) {
		char *kaddr = (char *)page_address(page);
		size_t n = _copy_to_iter(kaddr + offset, bytes, i);
		res += n;
		if (!n || n == bytes)
			break;
		bytes -= n;
		offset += n;
	}
	return res;
}

size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;
	if (!page_range_check(offset, bytes))
		return 0;
	while (bytes) {
		char *kaddr = (char *)page_address(page);
		size_t n = _copy_from_iter(kaddr + offset, bytes, i);
		res += n;
		if (!n || n == bytes)
			break;
		bytes -= n;
		offset += n;
	}
	return res;
}

size_t copy_page_from_iter_atomic(struct page *page, unsigned offset, size_t bytes, struct iov_iter *i)
{
	return copy_page_from_iter(page, offset, bytes, i);
}

size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *_csstate, struct iov_iter *i)
{
	struct csum_state *csstate = (struct csum_state *)_csstate;
	const char *from = (const char *)addr;

	if (WARN_ON(iov_iter_is_discard(i)))
		return 0;
	__wsum sum = csstate->csum;
	size_t off = csstate->off;
	bytes = iterate_and_advance(
		i, bytes,
		[&](char *base, size_t progress, size_t len) {
			/* A faulting step counts as not done at all. */
			if (copy_user_out(base, from + progress, len))
				return len;
			sum = csum_block_add32(sum, csum_partial(from + progress, (int)len, 0), off);
			off += len;
			return (size_t)0;
		},
		[&](char *base, size_t progress, size_t len) {
			memcpy(base, from + progress, len);
			sum = csum_block_add32(sum, csum_partial(from + progress, (int)len, 0), off);
			off += len;
			return (size_t)0;
		});
	csstate->csum = sum;
	csstate->off = off;
	return bytes;
}

size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iov_iter_is_discard(i)))
		return 0;
	__wsum sum = *csum;
	size_t off = 0;
	bytes = iterate_and_advance(
		i, bytes,
		[&](char *base, size_t progress, size_t len) {
			if (copy_user_in(to + progress, base, len))
				return len;
			sum = csum_block_add32(sum, csum_partial(to + progress, (int)len, 0), off);
			off += len;
			return (size_t)0;
		},
		[&](char *base, size_t progress, size_t len) {
			memcpy(to + progress, base, len);
			sum = csum_block_add32(sum, csum_partial(to + progress, (int)len, 0), off);
			off += len;
			return (size_t)0;
		});
	*csum = sum;
	return bytes;
}

void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
		iov_iter_iovec_advance(i, size);
		break;
	case ITER_BVEC:
		iov_iter_bvec_advance(i, size);
		break;
	case ITER_XARRAY:
		i->iov_offset += size;
		i->count -= size;
		break;
	case ITER_DISCARD:
		i->count -= size;
		break;
	case ITER_PIPE:
		pipe_advance(i, size);
		break;
	default:
		WARN_ON_ONCE(1);
	}
}

void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(i->iter_type == ITER_PIPE)) {
		pipe_revert(i, unroll);
		return;
	}
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_xarray(i)) {
		/* Callers revert at most what they advanced. */
		BUG();
	} else if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bvec = i->bvec;
		while (1) {
			size_t n = (--bvec)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	} else {
		const struct kvec *iov = i->kvec;
		while (1) {
			size_t n = (--iov)->iov_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->kvec = iov;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
}

void iov_iter_restore(struct iov_iter *i, struct iov_iter_saved *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i) && !iov_iter_is_kvec(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else
		i->kvec -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1 && (iter_is_iovec(i) || iov_iter_is_kvec(i)))
		return min(i->count, i->kvec->iov_len - i->iov_offset);
	if (i->nr_segs > 1 && iov_iter_is_bvec(i))
		return min(i->count, (size_t)(i->bvec->bv_len - i->iov_offset));
	return i->count;
}

unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count, skip = i->iov_offset;

	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
		for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
			size_t len = i->kvec[k].iov_len - skip;
			if (len) {
				res |= (unsigned long)i->kvec[k].iov_base + skip;
				if (len > size)
					len = size;
				res |= len;
				size -= len;
			}
		}
		return res;
	case ITER_BVEC:
		for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
			size_t len = i->bvec[k].bv_len - skip;
			res |= (unsigned long)i->bvec[k].bv_offset + skip;
			if (len > size)
				len = size;
			res |= len;
			size -= len;
		}
		return res;
	case ITER_XARRAY:
		if (!size)
			return 0;
		return ((unsigned long)i->xarray_start + i->iov_offset) | i->count;
	default:
		return 0;
	}
}

unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0, v = 0;
	size_t size = i->count;

	if (WARN_ON_ONCE(!iter_is_iovec(i)))
		return ~0U;
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		if (i->iov[k].iov_len) {
			unsigned long base = (unsigned long)i->iov[k].iov_base;
			if (v)
				res |= base | v;
			v = base + i->iov[k].iov_len;
			if (size <= i->iov[k].iov_len)
				break;
			size -= i->iov[k].iov_len;
		}
	}
	return res;
}

int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	size_t size = i->count, skip = i->iov_offset;
	int npages = 0;

	if (unlikely(!size))
		return 0;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
		for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
			size_t len = min(i->kvec[k].iov_len - skip, size);
			if (len) {
				unsigned long addr = (unsigned long)i->kvec[k].iov_base + skip;
				npages += (int)(DIV_ROUND_UP(addr + len, PAGE_SIZE) - addr / PAGE_SIZE);
				if (npages >= maxpages)
					return maxpages;
				size -= len;
			}
		}
		return npages;
	case ITER_BVEC:
		for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
			size_t len = min((size_t)i->bvec[k].bv_len - skip, size);
			size_t offs = (i->bvec[k].bv_offset + skip) % PAGE_SIZE;
			size -= len;
			npages += (int)DIV_ROUND_UP(offs + len, PAGE_SIZE);
			if (npages >= maxpages)
				return maxpages;
		}
		return npages;
	case ITER_XARRAY: {
		size_t offset = ((size_t)i->xarray_start + i->iov_offset) % PAGE_SIZE;
		npages = (int)DIV_ROUND_UP(offset + i->count, PAGE_SIZE);
		return min(npages, maxpages);
	}
	case ITER_PIPE: {
		struct pipe_inode_info *pipe = i->pipe;
		if (!pipe_iter_sane(i))
			return 0;
		unsigned int used = pipe_occupancy(pipe->head, pipe->tail);
		npages = used < pipe->max_usage ? (int)(pipe->max_usage - used) : 0;
		if (i->iov_offset && i->iov_offset < PAGE_SIZE &&
		    pipe->bufs[i->head & pipe_mask(pipe)].ops == &default_pipe_buf_ops)
			npages++;
		return min(npages, maxpages);
	}
	default:
		return 0;
	}
}

size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size)
{
	if (!iter_is_iovec(i))
		return 0;
	size_t count = min(size, iov_iter_count(i)), skip = i->iov_offset;
	size -= count;
	for (const struct iovec *p = i->iov; count; p++, skip = 0) {
		size_t len = min(count, p->iov_len - skip);
		if (unlikely(!len))
			continue;
		size_t ret = fault_in_readable((const char *)p->iov_base + skip, len);
		count -= len - ret;
		if (ret)
			break;
	}
	return count + size;
}

size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size)
{
	if (!iter_is_iovec(i))
		return 0;
	size_t count = min(size, iov_iter_count(i)), skip = i->iov_offset;
	size -= count;
	for (const struct iovec *p = i->iov; count; p++, skip = 0) {
		size_t len = min(count, p->iov_len - skip);
		if (unlikely(!len))
			continue;
		size_t ret = fault_in_writeable((char *)p->iov_base + skip, len);
		count -= len - ret;
		if (ret)
			break;
	}
	return count + size;
}

void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count)
{
	BUG_ON(direction != READ);
	WARN_ON(pipe_full(pipe->head, pipe->tail, pipe->max_usage));
	*i = (struct iov_iter){};
	i->iter_type = ITER_PIPE;
	i->data_source = false;
	i->pipe = pipe;
	i->iov_offset = 0;
	i->count = count;
	i->head = pipe->head;
	i->start_head = pipe->head;
}

const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags)
{
	*new_ = *old;
	if (iov_iter_is_discard(new_) || iov_iter_is_xarray(new_))
		return nullptr;
	if (iov_iter_is_bvec(new_))
		return new_->bvec = (const struct bio_vec *)kmemdup(new_->bvec, new_->nr_segs * sizeof(struct bio_vec),
								   flags);
	if (iter_is_iovec(new_) || iov_iter_is_kvec(new_))
		return new_->kvec = (const struct kvec *)kmemdup(new_->kvec, new_->nr_segs * sizeof(struct kvec), flags);
	WARN_ON(1);
	return nullptr;
}

int import_single_range(int rw, void *buf, size_t len, struct iovec *iov, struct iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!user_range_ok(buf, len)))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, (unsigned int)rw, iov, 1, len);
	return 0;
}

struct iovec *iovec_from_user(const struct iovec *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat)
{
	struct iovec *iov = fast_iov;

	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return (struct iovec *)ERR_PTR(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov)
			return (struct iovec *)ERR_PTR(-ENOMEM);
	}

	int ret = 0;
	if (compat) {
		/* 32-bit entries: {u32 base, u32 length}. */
		const u32 *u = (const u32 *)uvec;
		for (unsigned long seg = 0; seg < nr_segs && !ret; seg++) {
			u32 e[2];
			if (copy_user_in(e, u + 2 * seg, sizeof(e)))
				ret = -EFAULT;
			else if ((s32)e[1] < 0)
				ret = -EINVAL;
			else {
				iov[seg].iov_base = (void *)(unsigned long)e[0];
				iov[seg].iov_len = e[1];
			}
		}
	} else {
		if (copy_user_in(iov, uvec, nr_segs * sizeof(*uvec)))
			ret = -EFAULT;
		for (unsigned long seg = 0; seg < nr_segs && !ret; seg++)
			if ((ssize_t)iov[seg].iov_len < 0)
				ret = -EINVAL;
	}
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return (struct iovec *)ERR_PTR(ret);
	}
	return iov;
}

ssize_t __import_iovec(int type, const struct iovec *uvec, unsigned nr_segs, unsigned fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat)
{
	ssize_t total_len = 0;
	struct iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);

	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}

	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		ssize_t len = (ssize_t)iov[seg].iov_len;
		if (!user_range_ok(iov[seg].iov_base, (size_t)len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		/* Shorten so the whole transfer stays within one int. */
		if (len > (ssize_t)MAX_RW_COUNT - total_len) {
			len = (ssize_t)MAX_RW_COUNT - total_len;
			iov[seg].iov_len = (size_t)len;
		}
		total_len += len;
	}

	iov_iter_init(i, (unsigned int)type, iov, nr_segs, (size_t)total_len);
	if (iov == *iovp)
		*iovp = nullptr;
	else
		*iovp = iov;
	return total_len;
}

ssize_t import_iovec(int type, const struct iovec *uvec, unsigned nr_segs, unsigned fast_segs,
		     struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, in_compat_syscall_now());
}

} // extern "C"
