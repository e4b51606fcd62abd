// SPDX-License-Identifier: GPL-2.0
/* Splice: data moves between files and pipes as page references.  Files
 * fill pipes through their splice_read operation (for most, a read_iter
 * into a pipe iterator that queues page-cache pages), pipes drain into
 * files through splice_write (for most, a write_iter over a vector of the
 * pipe's pages), pipes feed pipes by moving or sharing buffers, and user
 * pages enter a pipe pinned.  Direct file-to-file transfers run through a
 * private pipe of the calling task. */
#include <vemar/splice.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/pagemap.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/slab.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/wait.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

constexpr int SIGPIPE_NR = 13;
constexpr unsigned int SENDPAGE_MSG_MORE = 0x8000;
constexpr unsigned int SENDPAGE_NOTLAST = 0x20000;

inline unsigned int ring_mask(const struct pipe_inode_info *pipe) { return pipe->ring_size - 1; }

inline void release_buf(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(pipe, buf);
}

inline int confirm_buf(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	return buf->ops->confirm ? buf->ops->confirm(pipe, buf) : 0;
}

inline bool get_buf(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	return buf->ops->get(pipe, buf);
}

/* A second reference to ibuf, in obuf: never a gift, never merged into. */
bool share_buf(struct pipe_inode_info *ipipe, struct pipe_buffer *ibuf, struct pipe_buffer *obuf)
{
	if (!get_buf(ipipe, ibuf))
		return false;
	*obuf = *ibuf;
	obuf->flags &= ~(PIPE_BUF_FLAG_GIFT | PIPE_BUF_FLAG_CAN_MERGE);
	return true;
}

/* Whether a pipe written to has lost its last reader; the writer gets its
 * SIGPIPE. */
bool reader_gone(struct pipe_inode_info *pipe)
{
	if (pipe->readers)
		return false;
	send_sig(SIGPIPE_NR, current, 0);
	return true;
}

/* Asynchronous notification of pipes is not kept (their fasync lists stay
 * empty), so waking a side is the barrier and the wait-queue wake-up. */
void wakeup_pipe_readers(struct pipe_inode_info *pipe)
{
	smp_mb();
	if (waitqueue_active(&pipe->rd_wait))
		wake_up_interruptible(&pipe->rd_wait);
}

void wakeup_pipe_writers(struct pipe_inode_info *pipe)
{
	smp_mb();
	if (waitqueue_active(&pipe->wr_wait))
		wake_up_interruptible(&pipe->wr_wait);
}

inline unsigned int nonblock_of(const struct file *f)
{
	return (f->f_flags & O_NONBLOCK_BIT) ? SPLICE_F_NONBLOCK : 0;
}

/* ---- buffer operations ---- */

int page_cache_pipe_buf_confirm(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (PageUptodate(page))
		return 0;
	lock_page(page);
	int err = 0;
	if (!page->mapping)
		err = -ENODATA;	/* truncated while it sat in the pipe */
	else if (!PageUptodate(page))
		err = -EIO;
	unlock_page(page);
	return err;
}

void page_cache_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	put_page(buf->page);
	buf->flags &= ~PIPE_BUF_FLAG_LRU;
}

bool page_cache_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	lock_page(page);
	if (page->mapping) {
		WARN_ON(!PageUptodate(page));
		wait_on_page_writeback(page);
		if (page_has_private(page) && !try_to_release_page(page, GFP_KERNEL))
			goto out_unlock;
		/* Out of the cache with the pipe's reference the only one left. */
		if (invalidate_inode_page(page)) {
			buf->flags |= PIPE_BUF_FLAG_LRU;
			return true;
		}
	}
out_unlock:
	unlock_page(page);
	return false;
}

bool user_page_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!(buf->flags & PIPE_BUF_FLAG_GIFT))
		return false;
	buf->flags |= PIPE_BUF_FLAG_LRU;
	return generic_pipe_buf_try_steal(pipe, buf);
}

/* ---- waiting ---- */

long wait_for_space(struct pipe_inode_info *pipe, unsigned int flags)
{
	for (;;) {
		if (unlikely(reader_gone(pipe))) {
			return -EPIPE;
		}
		if (!pipe_full(pipe->head, pipe->tail, pipe->max_usage))
			return 0;
		if (flags & SPLICE_F_NONBLOCK)
			return -EAGAIN;
		if (signal_pending(current))
			return -ERESTARTSYS;
		pipe_wait_writable(pipe);
	}
}

/* Waits (unlocked first) until the input pipe holds a buffer or has no
 * writers left. */
long ipipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	if (!pipe_empty(pipe->head, pipe->tail))
		return 0;
	long ret = 0;
	pipe_lock(pipe);
	while (pipe_empty(pipe->head, pipe->tail)) {
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		if (!pipe->writers)
			break;
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		pipe_wait_readable(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

/* Waits until the output pipe has room or no readers. */
long opipe_prep(struct pipe_inode_info *pipe, unsigned int flags)
{
	if (!pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return 0;
	long ret = 0;
	pipe_lock(pipe);
	while (pipe_full(pipe->head, pipe->tail, pipe->max_usage)) {
		if (reader_gone(pipe)) {
			ret = -EPIPE;
			break;
		}
		if (flags & SPLICE_F_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		pipe_wait_writable(pipe);
	}
	pipe_unlock(pipe);
	return ret;
}

/* ---- draining a pipe ---- */

int splice_from_pipe_next(struct pipe_inode_info *pipe, struct splice_state *sd)
{
	if (signal_pending(current))
		return -ERESTARTSYS;
	for (;;) {
		while (pipe_empty(pipe->head, pipe->tail)) {
			if (!pipe->writers)
				return 0;
			if (sd->num_spliced)
				return 0;
			if (sd->flags & SPLICE_F_NONBLOCK)
				return -EAGAIN;
			if (signal_pending(current))
				return -ERESTARTSYS;
			if (sd->need_wakeup) {
				wakeup_pipe_writers(pipe);
				sd->need_wakeup = false;
			}
			pipe_wait_readable(pipe);
		}
		struct pipe_buffer *buf = &pipe->bufs[pipe->tail & ring_mask(pipe)];
		if (buf->len)
			return 1;
		/* An empty buffer is dropped on the way. */
		release_buf(pipe, buf);
		pipe->tail++;
		if (pipe->files)
			sd->need_wakeup = true;
	}
}

/* Hands buffers from the tail to the actor: 1 when the pipe ran dry and
 * more is wanted, 0 when done, or the actor's error. */
int splice_from_pipe_feed(struct pipe_inode_info *pipe, struct splice_state *sd, splice_actor *actor)
{
	unsigned int mask = ring_mask(pipe);
	while (!pipe_empty(pipe->head, pipe->tail)) {
		struct pipe_buffer *buf = &pipe->bufs[pipe->tail & mask];
		sd->len = buf->len;
		if (sd->len > sd->total_len)
			sd->len = (u32)sd->total_len;
		int ret = confirm_buf(pipe, buf);
		if (unlikely(ret))
			return ret == -ENODATA ? 0 : ret;
		ret = actor(pipe, buf, sd);
		if (ret <= 0)
			return ret;
		buf->offset += (unsigned int)ret;
		buf->len -= (unsigned int)ret;
		sd->num_spliced += (u64)ret;
		sd->len -= (u32)ret;
		sd->pos += ret;
		sd->total_len -= (u64)ret;
		if (!buf->len) {
			release_buf(pipe, buf);
			pipe->tail++;
			if (pipe->files)
				sd->need_wakeup = true;
		}
		if (!sd->total_len)
			return 0;
	}
	return 1;
}

/* ---- filling a pipe ---- */

long do_splice_to(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	if (unlikely(!(in->f_mode & FMODE_READ)))
		return -EBADF;
	unsigned int used = pipe_occupancy(pipe->head, pipe->tail);
	size_t space = used < pipe->max_usage ? (size_t)(pipe->max_usage - used) << PAGE_SHIFT : 0;
	if (len > space)
		len = space;
	long ret = rw_verify_area(READ, in, ppos, len);
	if (unlikely(ret < 0))
		return ret;
	if (unlikely(len > MAX_RW_COUNT))
		len = MAX_RW_COUNT;
	if (unlikely(!in->f_op->splice_read))
		return -EINVAL;
	return in->f_op->splice_read(in, ppos, pipe, len, flags);
}

long do_splice_from(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	if (unlikely(!out->f_op->splice_write))
		return -EINVAL;
	return out->f_op->splice_write(pipe, out, ppos, len, flags);
}

/* Pipe to pipe: whole buffers move, a partial one is shared. */
long splice_pipe_to_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe, size_t len,
			 unsigned int flags)
{
	long ret;
	bool input_wakeup;
retry:
	ret = ipipe_prep(ipipe, flags);
	if (ret)
		return ret;
	ret = opipe_prep(opipe, flags);
	if (ret)
		return ret;
	input_wakeup = false;
	pipe_double_lock(ipipe, opipe);
	{
		unsigned int i_mask = ring_mask(ipipe), o_mask = ring_mask(opipe);
		unsigned int i_tail = ipipe->tail, o_head = opipe->head;
		do {
			if (reader_gone(opipe)) {
				if (!ret)
					ret = -EPIPE;
				break;
			}
			unsigned int i_head = ipipe->head, o_tail = opipe->tail;
			if (pipe_empty(i_head, i_tail) && !ipipe->writers)
				break;
			if (pipe_empty(i_head, i_tail) || pipe_full(o_head, o_tail, opipe->max_usage)) {
				if (ret)
					break;
				if (flags & SPLICE_F_NONBLOCK) {
					ret = -EAGAIN;
					break;
				}
				pipe_unlock(ipipe);
				pipe_unlock(opipe);
				goto retry;
			}
			struct pipe_buffer *ibuf = &ipipe->bufs[i_tail & i_mask];
			struct pipe_buffer *obuf = &opipe->bufs[o_head & o_mask];
			size_t o_len;
			if (len >= ibuf->len) {
				*obuf = *ibuf;
				ibuf->ops = nullptr;
				i_tail++;
				ipipe->tail = i_tail;
				input_wakeup = true;
				o_len = obuf->len;
			} else {
				if (!share_buf(ipipe, ibuf, obuf)) {
					if (!ret)
						ret = -EFAULT;
					break;
				}
				obuf->len = (unsigned int)len;
				ibuf->offset += (unsigned int)len;
				ibuf->len -= (unsigned int)len;
				o_len = len;
			}
			o_head++;
			opipe->head = o_head;
			ret += (long)o_len;
			len -= o_len;
		} while (len);
	}
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	if (input_wakeup)
		wakeup_pipe_writers(ipipe);
	return ret;
}

/* tee: the input's buffers are shared into the output, never consumed. */
long link_pipe(struct pipe_inode_info *ipipe, struct pipe_inode_info *opipe, size_t len, unsigned int)
{
	long ret = 0;
	pipe_double_lock(ipipe, opipe);
	unsigned int i_mask = ring_mask(ipipe), o_mask = ring_mask(opipe);
	unsigned int i_tail = ipipe->tail, o_head = opipe->head;
	do {
		if (reader_gone(opipe)) {
			if (!ret)
				ret = -EPIPE;
			break;
		}
		if (pipe_empty(ipipe->head, i_tail) || pipe_full(o_head, opipe->tail, opipe->max_usage))
			break;
		struct pipe_buffer *ibuf = &ipipe->bufs[i_tail & i_mask];
		struct pipe_buffer *obuf = &opipe->bufs[o_head & o_mask];
		if (!share_buf(ipipe, ibuf, obuf)) {
			if (!ret)
				ret = -EFAULT;
			break;
		}
		if (obuf->len > len)
			obuf->len = (unsigned int)len;
		ret += obuf->len;
		len -= obuf->len;
		o_head++;
		opipe->head = o_head;
		i_tail++;
	} while (len);
	pipe_unlock(ipipe);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

/* ---- vmsplice ---- */

long iter_to_pipe(struct iov_iter *from, struct pipe_inode_info *pipe, unsigned int buf_flags)
{
	struct pipe_buffer buf = { .page = nullptr, .offset = 0, .len = 0, .ops = &user_page_pipe_buf_ops,
				   .flags = buf_flags, .private_ = 0 };
	long total = 0, ret = 0;
	bool failed = false;

	while (iov_iter_count(from) && !failed) {
		struct page *pages[16];
		size_t start;
		ssize_t copied = iov_iter_get_pages(from, pages, ~0UL, 16, &start);
		if (copied <= 0) {
			ret = copied;
			break;
		}
		for (int n = 0; copied; n++, start = 0) {
			size_t size = min((size_t)copied, (size_t)PAGE_SIZE - start);
			if (!failed) {
				buf.page = pages[n];
				buf.offset = (unsigned int)start;
				buf.len = (unsigned int)size;
				ret = add_to_pipe(pipe, &buf);
				if (unlikely(ret < 0)) {
					failed = true;
				} else {
					iov_iter_advance(from, (size_t)ret);
					total += ret;
				}
			} else {
				put_page(pages[n]);
			}
			copied -= (ssize_t)size;
		}
	}
	return total ? total : ret;
}

int pipe_to_user(struct pipe_inode_info *, struct pipe_buffer *buf, struct splice_state *sd)
{
	size_t n = copy_page_to_iter(buf->page, buf->offset, sd->len, sd->target.iter);
	return n == sd->len ? (int)n : -EFAULT;
}

long vmsplice_to_user(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, true);
	if (!pipe)
		return -EBADF;
	struct splice_state sd = {};
	sd.total_len = iov_iter_count(iter);
	sd.flags = flags;
	sd.target.iter = iter;
	long ret = 0;
	if (sd.total_len) {
		pipe_lock(pipe);
		ret = __splice_from_pipe(pipe, &sd, pipe_to_user);
		pipe_unlock(pipe);
	}
	return ret;
}

long vmsplice_to_pipe(struct file *file, struct iov_iter *iter, unsigned int flags)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, true);
	if (!pipe)
		return -EBADF;
	unsigned int buf_flags = (flags & SPLICE_F_GIFT) ? PIPE_BUF_FLAG_GIFT : 0;
	pipe_lock(pipe);
	long ret = wait_for_space(pipe, flags);
	if (!ret)
		ret = iter_to_pipe(iter, pipe, buf_flags);
	pipe_unlock(pipe);
	if (ret > 0)
		wakeup_pipe_readers(pipe);
	return ret;
}

/* ---- the direct transfer's actor and the sendpage actor ---- */

long direct_splice_actor(struct pipe_inode_info *pipe, struct splice_state *sd)
{
	return do_splice_from(pipe, sd->target.file, sd->opos, sd->total_len, sd->flags);
}

int pipe_to_sendpage(struct pipe_inode_info *pipe, struct pipe_buffer *buf, struct splice_state *sd)
{
	struct file *file = sd->target.file;
	if (!file->f_op->sendpage)
		return -EINVAL;
	loff_t pos = sd->pos;
	int more = (sd->flags & SPLICE_F_MORE) ? (int)SENDPAGE_MSG_MORE : 0;
	if (sd->len < sd->total_len && pipe_occupancy(pipe->head, pipe->tail) > 1)
		more |= (int)SENDPAGE_NOTLAST;
	return (int)file->f_op->sendpage(file, buf->page, (int)buf->offset, sd->len, &pos, more);
}

} // namespace

/* ---- exported buffer operations ---- */

const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	.confirm = page_cache_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.try_steal = page_cache_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations user_page_pipe_buf_ops = {
	.confirm = nullptr,
	.release = page_cache_pipe_buf_release,
	.try_steal = user_page_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations default_pipe_buf_ops = {
	.confirm = nullptr,
	.release = generic_pipe_buf_release,
	.try_steal = generic_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations nosteal_pipe_buf_ops = {
	.confirm = nullptr,
	.release = generic_pipe_buf_release,
	.try_steal = nullptr,
	.get = generic_pipe_buf_get,
};

/* ---- queueing into a pipe ---- */

long add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	long ret;
	if (unlikely(reader_gone(pipe))) {
		ret = -EPIPE;
	} else if (pipe_full(pipe->head, pipe->tail, pipe->max_usage)) {
		ret = -EAGAIN;
	} else {
		unsigned int head = pipe->head;
		pipe->bufs[head & ring_mask(pipe)] = *buf;
		pipe->head = head + 1;
		return buf->len;
	}
	release_buf(pipe, buf);
	return ret;
}

long splice_to_pipe(struct pipe_inode_info *pipe, struct splice_page_batch *spd)
{
	unsigned int spd_pages = (unsigned int)spd->nr_pages;
	unsigned int mask = ring_mask(pipe);
	long ret = 0, page_nr = 0;

	if (!spd_pages)
		return 0;
	if (unlikely(reader_gone(pipe))) {
		ret = -EPIPE;
		goto out;
	}
	while (!pipe_full(pipe->head, pipe->tail, pipe->max_usage)) {
		struct pipe_buffer *buf = &pipe->bufs[pipe->head & mask];
		buf->page = spd->pages[page_nr];
		buf->offset = spd->spans[page_nr].offset;
		buf->len = spd->spans[page_nr].len;
		buf->private_ = spd->spans[page_nr].private_;
		buf->ops = spd->ops;
		buf->flags = 0;
		pipe->head++;
		page_nr++;
		ret += buf->len;
		if (!--spd->nr_pages)
			break;
	}
	if (!ret)
		ret = -EAGAIN;
out:
	while ((unsigned int)page_nr < spd_pages)
		spd->release(spd, (unsigned int)page_nr++);
	return ret;
}

int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_page_batch *spd)
{
	unsigned int max_usage = READ_ONCE(pipe->max_usage);
	spd->nr_pages_max = max_usage;
	if (max_usage <= SPLICE_BATCH_INLINE)
		return 0;
	spd->pages = (struct page **)kmalloc_array(max_usage, sizeof(struct page *), GFP_KERNEL);
	spd->spans = (struct page_span *)kmalloc_array(max_usage, sizeof(struct page_span), GFP_KERNEL);
	if (spd->pages && spd->spans)
		return 0;
	kfree(spd->pages);
	kfree(spd->spans);
	return -ENOMEM;
}

void splice_shrink_spd(struct splice_page_batch *spd)
{
	if (spd->nr_pages_max <= SPLICE_BATCH_INLINE)
		return;
	kfree(spd->pages);
	kfree(spd->spans);
}

/* ---- draining ---- */

long __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_state *sd, splice_actor *actor)
{
	long ret;
	sd->num_spliced = 0;
	sd->need_wakeup = false;
	do {
		cond_resched();
		ret = splice_from_pipe_next(pipe, sd);
		if (ret > 0)
			ret = splice_from_pipe_feed(pipe, sd, actor);
	} while (ret > 0);
	if (sd->need_wakeup)
		wakeup_pipe_writers(pipe);
	return sd->num_spliced ? (long)sd->num_spliced : ret;
}

long splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags,
		      splice_actor *actor)
{
	struct splice_state sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;
	pipe_lock(pipe);
	long ret = __splice_from_pipe(pipe, &sd, actor);
	pipe_unlock(pipe);
	*ppos = sd.pos;
	return ret;
}

long iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
			    unsigned int flags)
{
	struct splice_state sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;
	unsigned int nbufs = pipe->max_usage;
	struct bio_vec *array = (struct bio_vec *)kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL);
	long ret;

	if (unlikely(!array))
		return -ENOMEM;
	pipe_lock(pipe);
	sd.num_spliced = 0;
	sd.need_wakeup = false;
	while (sd.total_len) {
		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		if (unlikely(nbufs < pipe->max_usage)) {
			kfree(array);
			nbufs = pipe->max_usage;
			array = (struct bio_vec *)kcalloc(nbufs, sizeof(struct bio_vec), GFP_KERNEL);
			if (!array) {
				ret = -ENOMEM;
				break;
			}
		}
		unsigned int mask = ring_mask(pipe);
		unsigned int head = pipe->head, tail = pipe->tail;
		size_t left = sd.total_len;
		unsigned int n = 0;
		for (; !pipe_empty(head, tail) && left && n < nbufs; tail++) {
			struct pipe_buffer *buf = &pipe->bufs[tail & mask];
			size_t this_len = buf->len;
			if (!this_len)
				continue;
			if (this_len > left)
				this_len = left;
			ret = confirm_buf(pipe, buf);
			if (unlikely(ret)) {
				if (ret == -ENODATA)
					ret = 0;
				goto done;
			}
			array[n].bv_page = buf->page;
			array[n].bv_len = (unsigned int)this_len;
			array[n].bv_offset = buf->offset;
			left -= this_len;
			n++;
		}
		struct iov_iter from;
		iov_iter_bvec(&from, WRITE, array, n, sd.total_len - left);
		ret = vfs_iter_write(out, &from, &sd.pos, 0);
		if (ret <= 0)
			break;
		sd.num_spliced += (u64)ret;
		sd.total_len -= (u64)ret;
		*ppos = sd.pos;
		/* Release the buffers written whole, trim the one written in part. */
		tail = pipe->tail;
		size_t written = (size_t)ret;
		while (written) {
			struct pipe_buffer *buf = &pipe->bufs[tail & mask];
			if (written >= buf->len) {
				written -= buf->len;
				buf->len = 0;
				release_buf(pipe, buf);
				tail++;
				pipe->tail = tail;
				if (pipe->files)
					sd.need_wakeup = true;
			} else {
				buf->offset += (unsigned int)written;
				buf->len -= (unsigned int)written;
				written = 0;
			}
		}
	}
done:
	kfree(array);
	if (sd.need_wakeup)
		wakeup_pipe_writers(pipe);
	pipe_unlock(pipe);
	if (sd.num_spliced)
		ret = (long)sd.num_spliced;
	return ret;
}

long generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
			     unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_sendpage);
}

long generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			      unsigned int)
{
	struct iov_iter to;
	struct kiocb kiocb;

	iov_iter_pipe(&to, READ, pipe, len);
	init_sync_kiocb(&kiocb, in);
	kiocb.ki_pos = *ppos;
	long ret = in->f_op->read_iter(&kiocb, &to);
	if (ret > 0) {
		*ppos = kiocb.ki_pos;
		file_accessed(in);
	} else if (ret < 0) {
		/* Give back whatever the iterator put into the pipe. */
		to.head = to.start_head;
		to.iov_offset = 0;
		iov_iter_advance(&to, 0);
		/* The callers read -EAGAIN as: nothing could be queued. */
		if (ret == -EFAULT)
			ret = -EAGAIN;
	}
	return ret;
}

long splice_file_to_pipe(struct file *in, struct pipe_inode_info *opipe, loff_t *offset, size_t len,
			 unsigned int flags)
{
	pipe_lock(opipe);
	long ret = wait_for_space(opipe, flags);
	if (!ret)
		ret = do_splice_to(in, offset, opipe, len, flags);
	pipe_unlock(opipe);
	if (ret > 0)
		wakeup_pipe_readers(opipe);
	return ret;
}

long splice_direct_to_actor(struct file *in, struct splice_state *sd, splice_direct_actor *actor)
{
	umode_t i_mode = file_inode(in)->i_mode;
	if (unlikely(!S_ISREG(i_mode) && !S_ISBLK(i_mode)))
		return -EINVAL;

	struct pipe_inode_info *pipe = current->splice_pipe;
	if (unlikely(!pipe)) {
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		/* Never opened as a file: pipe_lock leaves it alone, and the
		 * one reader keeps splice_read from seeing a broken pipe. */
		pipe->readers = 1;
		current->splice_pipe = pipe;
	}

	long ret = 0, bytes = 0;
	size_t len = sd->total_len;
	unsigned int flags = sd->flags;
	/* The output side never waits non-blocking; the input keeps it. */
	sd->flags &= ~SPLICE_F_NONBLOCK;
	unsigned int more = sd->flags & SPLICE_F_MORE;
	WARN_ON_ONCE(!pipe_empty(pipe->head, pipe->tail));

	while (len) {
		loff_t pos = sd->pos, prev_pos = pos;
		ret = do_splice_to(in, &pos, pipe, len, flags);
		if (unlikely(ret <= 0))
			goto out_release;
		size_t read_len = (size_t)ret;
		sd->total_len = read_len;
		if (read_len < len)
			sd->flags |= SPLICE_F_MORE;
		else if (!more)
			sd->flags &= ~SPLICE_F_MORE;
		ret = actor(pipe, sd);
		if (unlikely(ret <= 0)) {
			sd->pos = prev_pos;
			goto out_release;
		}
		bytes += ret;
		len -= (size_t)ret;
		sd->pos = pos;
		if ((size_t)ret < read_len) {
			sd->pos = prev_pos + ret;
			goto out_release;
		}
	}
done:
	pipe->tail = pipe->head = 0;
	file_accessed(in);
	return bytes;

out_release:
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = &pipe->bufs[i];
		if (buf->ops)
			release_buf(pipe, buf);
	}
	if (!bytes)
		bytes = ret;
	goto done;
}

long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len, unsigned int flags)
{
	if (unlikely(!(out->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (unlikely(out->f_flags & O_APPEND))
		return -EINVAL;
	long ret = rw_verify_area(WRITE, out, opos, len);
	if (unlikely(ret < 0))
		return ret;
	struct splice_state sd = {};
	sd.total_len = len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.target.file = out;
	sd.opos = opos;
	ret = splice_direct_to_actor(in, &sd, direct_splice_actor);
	if (ret > 0)
		*ppos = sd.pos;
	return ret;
}

long do_splice(struct file *in, loff_t *off_in, struct file *out, loff_t *off_out, size_t len, unsigned int flags)
{
	if (unlikely(!(in->f_mode & FMODE_READ) || !(out->f_mode & FMODE_WRITE)))
		return -EBADF;
	struct pipe_inode_info *ipipe = get_pipe_info(in, true);
	struct pipe_inode_info *opipe = get_pipe_info(out, true);
	loff_t offset;
	long ret;

	if (ipipe && opipe) {
		if (off_in || off_out)
			return -ESPIPE;
		if (ipipe == opipe)
			return -EINVAL;
		flags |= nonblock_of(in) | nonblock_of(out);
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in)
			return -ESPIPE;
		if (off_out) {
			if (!(out->f_mode & FMODE_PWRITE))
				return -EINVAL;
			offset = *off_out;
		} else {
			offset = out->f_pos;
		}
		if (unlikely(out->f_flags & O_APPEND))
			return -EINVAL;
		ret = rw_verify_area(WRITE, out, &offset, len);
		if (unlikely(ret < 0))
			return ret;
		flags |= nonblock_of(in);
		/* No file system freezes yet: the write section is open. */
		ret = do_splice_from(ipipe, out, &offset, len, flags);
		if (!off_out)
			out->f_pos = offset;
		else
			*off_out = offset;
		return ret;
	}
	if (opipe) {
		if (off_out)
			return -ESPIPE;
		if (off_in) {
			if (!(in->f_mode & FMODE_PREAD))
				return -EINVAL;
			offset = *off_in;
		} else {
			offset = in->f_pos;
		}
		flags |= nonblock_of(out);
		ret = splice_file_to_pipe(in, opipe, &offset, len, flags);
		if (!off_in)
			in->f_pos = offset;
		else
			*off_in = offset;
		return ret;
	}
	return -EINVAL;
}

long do_tee(struct file *in, struct file *out, size_t len, unsigned int flags)
{
	if (unlikely(!(in->f_mode & FMODE_READ) || !(out->f_mode & FMODE_WRITE)))
		return -EBADF;
	struct pipe_inode_info *ipipe = get_pipe_info(in, true);
	struct pipe_inode_info *opipe = get_pipe_info(out, true);
	if (!ipipe || !opipe || ipipe == opipe)
		return -EINVAL;
	flags |= nonblock_of(in) | nonblock_of(out);
	long ret = ipipe_prep(ipipe, flags);
	if (!ret) {
		ret = opipe_prep(opipe, flags);
		if (!ret)
			ret = link_pipe(ipipe, opipe, len, flags);
	}
	return ret;
}

/* ---- system calls ---- */

long sys_splice(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned int flags)
{
	if (unlikely(!len))
		return 0;
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	long ret = -EBADF;
	struct fd in = fdget((unsigned int)fd_in);
	if (!in.file)
		return ret;
	struct fd out = fdget((unsigned int)fd_out);
	if (out.file) {
		struct pipe_inode_info *ipipe = get_pipe_info(in.file, true);
		struct pipe_inode_info *opipe = get_pipe_info(out.file, true);
		loff_t in_off = 0, out_off = 0;
		loff_t *kin = nullptr, *kout = nullptr;
		if ((ipipe && off_in) || (opipe && off_out)) {
			ret = -ESPIPE;
			goto out_put;
		}
		if (off_out) {
			if (copy_from_user(&out_off, off_out, sizeof(loff_t))) {
				ret = -EFAULT;
				goto out_put;
			}
			kout = &out_off;
		}
		if (off_in) {
			if (copy_from_user(&in_off, off_in, sizeof(loff_t))) {
				ret = -EFAULT;
				goto out_put;
			}
			kin = &in_off;
		}
		ret = do_splice(in.file, kin, out.file, kout, len, flags);
		if (ret >= 0) {
			/* The data has moved even when the offsets cannot be told. */
			if (kout && copy_to_user(off_out, kout, sizeof(loff_t)))
				ret = -EFAULT;
			else if (kin && copy_to_user(off_in, kin, sizeof(loff_t)))
				ret = -EFAULT;
		}
out_put:
		fdput(out);
	}
	fdput(in);
	return ret;
}

long sys_vmsplice(int fd, const struct iovec *uiov, unsigned long nr_segs, unsigned int flags)
{
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	struct fd f = fdget((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	long ret;
	int type;
	if (f.file->f_mode & FMODE_WRITE) {
		type = WRITE;
	} else if (f.file->f_mode & FMODE_READ) {
		type = READ;
	} else {
		fdput(f);
		return -EBADF;
	}
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ret = import_iovec(type, uiov, (unsigned)nr_segs, UIO_FASTIOV, &iov, &iter);
	if (ret >= 0) {
		if (!iov_iter_count(&iter))
			ret = 0;
		else if (type == WRITE)
			ret = vmsplice_to_pipe(f.file, &iter, flags);
		else
			ret = vmsplice_to_user(f.file, &iter, flags);
		kfree(iov);
	}
	fdput(f);
	return ret;
}

long sys_tee(int fdin, int fdout, size_t len, unsigned int flags)
{
	if (unlikely(flags & ~SPLICE_F_ALL))
		return -EINVAL;
	if (unlikely(!len))
		return 0;
	long ret = -EBADF;
	struct fd in = fdget((unsigned int)fdin);
	if (in.file) {
		struct fd out = fdget((unsigned int)fdout);
		if (out.file) {
			ret = do_tee(in.file, out.file, len, flags);
			fdput(out);
		}
		fdput(in);
	}
	return ret;
}
