// SPDX-License-Identifier: GPL-2.0
/* Pipes and FIFOs: a ring of page-sized buffers between free-running head
 * and tail counters, read and written under the ring's mutex; small writes
 * merge into the last page, packet mode keeps one write per buffer.
 * Anonymous pipes live on the internal "pipefs"; FIFOs of any file system
 * attach a ring to their inode at first open. */
#include <vemar/pipe_fs_i.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/poll.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/lib_page.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/pagemap.h>
#include <vemar/mm_space.h>
#include <vemar/splice.h>

#include <vemar/signal.h>
char *dynamic_dname(struct dentry *, char *buffer, int buflen, const char *fmt, ...);

unsigned int pipe_max_size = 1048576;
unsigned long pipe_user_pages_hard;
unsigned long pipe_user_pages_soft = PIPE_DEF_BUFFERS * 1024;

namespace {
constexpr int SIGPIPE_NR = 13;
constexpr unsigned int FIONREAD_CMD = 0x541b;
struct vfsmount *pipe_mnt;

#define wait_event_interruptible_exclusive_local(wq, condition)                                       \
	({                                                                                            \
		int __ret = 0;                                                                        \
		if (!(condition))                                                                     \
			__ret = (int)___wait_event(wq, condition, TASK_INTERRUPTIBLE, 1, 0, schedule()); \
		__ret;                                                                                \
	})

inline void wake_sync_poll(struct waitqueue_head *wq, unsigned int events)
{
	__wake_up_sync_key(wq, TASK_INTERRUPTIBLE, (void *)(uintptr_t)events);
}

unsigned long account_pipe_buffers(struct user_account *user, unsigned long old, unsigned long new_)
{
	if (!user)
		return new_;
	return (unsigned long)atomic_long_add_return((long)(new_ - old), &user->pipe_bufs);
}

bool too_many_pipe_buffers_soft(unsigned long user_bufs)
{
	unsigned long soft_limit = READ_ONCE(pipe_user_pages_soft);
	return soft_limit && user_bufs > soft_limit;
}

bool too_many_pipe_buffers_hard(unsigned long user_bufs)
{
	unsigned long hard_limit = READ_ONCE(pipe_user_pages_hard);
	return hard_limit && user_bufs > hard_limit;
}

bool pipe_is_unprivileged_user(void)
{
	return !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN);
}

void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	/* A page nobody else holds (no splice or tee shares it) becomes the
	 * spare for the next write. */
	if (page_count(page) == 1 && !pipe->tmp_page)
		pipe->tmp_page = page;
	else
		put_page(page);
}

bool anon_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (page_count(page) != 1)
		return false;
	lock_page(page);
	return true;
}

inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(pipe, buf);
}

inline int pipe_buf_confirm(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	if (!buf->ops->confirm)
		return 0;
	return buf->ops->confirm(pipe, buf);
}

inline bool pipe_readable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int writers = READ_ONCE(pipe->writers);
	return !pipe_empty(head, tail) || !writers;
}

inline bool pipe_writable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int max_usage = READ_ONCE(pipe->max_usage);
	return !pipe_full(head, tail, max_usage) || !READ_ONCE(pipe->readers);
}

long pipe_read(struct kiocb *iocb, struct iov_iter *to)
{
	size_t total_len = iov_iter_count(to);
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	bool was_full, wake_next_reader = false;
	long ret;

	if (unlikely(total_len == 0))
		return 0;
	ret = 0;
	mutex_lock(&pipe->mutex);
	was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
	for (;;) {
		unsigned int head = smp_load_acquire(&pipe->head);
		unsigned int tail = pipe->tail;
		unsigned int mask = pipe->ring_size - 1;

		if (!pipe_empty(head, tail)) {
			struct pipe_buffer *buf = &pipe->bufs[tail & mask];
			size_t chars = buf->len;

			if (chars > total_len) {
				if (buf->flags & PIPE_BUF_FLAG_WHOLE) {
					if (ret == 0)
						ret = -ENOBUFS;
					break;
				}
				chars = total_len;
			}
			int error = pipe_buf_confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			size_t written = copy_page_to_iter(buf->page, buf->offset, chars, to);
			if (unlikely(written < chars)) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (long)chars;
			buf->offset += (unsigned int)chars;
			buf->len -= (unsigned int)chars;
			/* A packet is read whole: the rest of it is dropped. */
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				pipe_buf_release(pipe, buf);
				spin_lock_irq(&pipe->rd_wait.lock);
				tail++;
				pipe->tail = tail;
				spin_unlock_irq(&pipe->rd_wait.lock);
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (!pipe_empty(head, tail))
				continue;
		}
		if (!pipe->writers)
			break;
		if (ret)
			break;
		if (filp->f_flags & O_NONBLOCK_BIT) {
			ret = -EAGAIN;
			break;
		}
		mutex_unlock(&pipe->mutex);
		if (unlikely(was_full))
			wake_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
		if (wait_event_interruptible_exclusive_local(pipe->rd_wait, pipe_readable(pipe)) < 0)
			return -ERESTARTSYS;
		mutex_lock(&pipe->mutex);
		was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
		wake_next_reader = true;
	}
	if (pipe_empty(pipe->head, pipe->tail))
		wake_next_reader = false;
	mutex_unlock(&pipe->mutex);

	if (was_full)
		wake_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (wake_next_reader)
		wake_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	/* Access times of pipefs inodes are not kept. */
	return ret;
}

inline bool is_packetized(struct file *file)
{
	return (file->f_flags & O_DIRECT_PACKET) != 0;
}

long pipe_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int head;
	long ret = 0;
	size_t total_len = iov_iter_count(from);
	size_t chars;
	bool was_empty = false;
	bool wake_next_writer = false;

	if (unlikely(total_len == 0))
		return 0;
	mutex_lock(&pipe->mutex);
	if (!pipe->readers) {
		send_sig(SIGPIPE_NR, current, 0);
		ret = -EPIPE;
		goto out;
	}

	head = pipe->head;
	was_empty = pipe_empty(head, pipe->tail);
	chars = total_len & (PAGE_SIZE - 1);
	if (chars && !was_empty) {
		unsigned int mask = pipe->ring_size - 1;
		struct pipe_buffer *buf = &pipe->bufs[(head - 1) & mask];
		unsigned int offset = buf->offset + buf->len;

		if ((buf->flags & PIPE_BUF_FLAG_CAN_MERGE) && offset + chars <= PAGE_SIZE) {
			ret = pipe_buf_confirm(pipe, buf);
			if (ret)
				goto out;
			ret = (long)copy_page_from_iter(buf->page, offset, chars, from);
			if (unlikely(ret < (long)chars)) {
				ret = -EFAULT;
				goto out;
			}
			buf->len += (unsigned int)ret;
			if (!iov_iter_count(from))
				goto out;
		}
	}

	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE_NR, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}
		head = pipe->head;
		if (!pipe_full(head, pipe->tail, pipe->max_usage)) {
			unsigned int mask = pipe->ring_size - 1;
			struct pipe_buffer *buf = &pipe->bufs[head & mask];
			struct page *page = pipe->tmp_page;

			if (!page) {
				page = alloc_pages(GFP_KERNEL_ACCOUNT, 0);
				if (unlikely(!page)) {
					ret = ret ? ret : -ENOMEM;
					break;
				}
				pipe->tmp_page = page;
			}
			spin_lock_irq(&pipe->rd_wait.lock);
			head = pipe->head;
			if (pipe_full(head, pipe->tail, pipe->max_usage)) {
				spin_unlock_irq(&pipe->rd_wait.lock);
				continue;
			}
			pipe->head = head + 1;
			spin_unlock_irq(&pipe->rd_wait.lock);

			buf = &pipe->bufs[head & mask];
			buf->page = page;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = 0;
			buf->flags = is_packetized(filp) ? PIPE_BUF_FLAG_PACKET : PIPE_BUF_FLAG_CAN_MERGE;
			pipe->tmp_page = nullptr;

			size_t copied = copy_page_from_iter(page, 0, PAGE_SIZE, from);
			if (unlikely(copied < PAGE_SIZE && iov_iter_count(from))) {
				buf->len = (unsigned int)copied;
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (long)copied;
			buf->len = (unsigned int)copied;
			if (!iov_iter_count(from))
				break;
		}
		if (!pipe_full(pipe->head, pipe->tail, pipe->max_usage))
			continue;
		if (filp->f_flags & O_NONBLOCK_BIT) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}
		mutex_unlock(&pipe->mutex);
		if (was_empty)
			wake_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
		(void)wait_event_interruptible_exclusive_local(pipe->wr_wait, pipe_writable(pipe));
		mutex_lock(&pipe->mutex);
		was_empty = pipe_empty(pipe->head, pipe->tail);
		wake_next_writer = true;
	}
out:
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		wake_next_writer = false;
	mutex_unlock(&pipe->mutex);
	if (was_empty || pipe->poll_usage)
		wake_sync_poll(&pipe->rd_wait, EPOLLIN | EPOLLRDNORM);
	if (wake_next_writer)
		wake_sync_poll(&pipe->wr_wait, EPOLLOUT | EPOLLWRNORM);
	if (ret > 0) {
		struct inode *inode = file_inode(filp);
		inode->i_mtime = inode->i_ctime = current_time(inode);
	}
	return ret;
}

long pipe_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;

	if (cmd != FIONREAD_CMD)
		return -ENOIOCTLCMD;
	mutex_lock(&pipe->mutex);
	int count = 0;
	for (unsigned int t = pipe->tail; t != pipe->head; t++)
		count += (int)pipe->bufs[t & (pipe->ring_size - 1)].len;
	mutex_unlock(&pipe->mutex);
	return copy_to_user((void *)arg, &count, sizeof(count)) ? -EFAULT : 0;
}

unsigned pipe_poll(struct file *filp, poll_table *wait)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int mask = 0;

	WRITE_ONCE(pipe->poll_usage, true);
	if (filp->f_mode & FMODE_READ)
		poll_wait(filp, &pipe->rd_wait, wait);
	if (filp->f_mode & FMODE_WRITE)
		poll_wait(filp, &pipe->wr_wait, wait);

	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	if (filp->f_mode & FMODE_READ) {
		if (!pipe_empty(head, tail))
			mask |= EPOLLIN | EPOLLRDNORM;
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= EPOLLHUP;
	}
	if (filp->f_mode & FMODE_WRITE) {
		if (!pipe_full(head, tail, pipe->max_usage))
			mask |= EPOLLOUT | EPOLLWRNORM;
		if (!pipe->readers)
			mask |= EPOLLERR;
	}
	return mask;
}

void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe)
{
	bool kill = false;

	spin_lock(&inode->i_lock);
	if (!--pipe->files) {
		inode->i_pipe = nullptr;
		kill = true;
	}
	spin_unlock(&inode->i_lock);
	if (kill)
		free_pipe_info(pipe);
}

int pipe_release(struct inode *inode, struct file *file)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	mutex_lock(&pipe->mutex);
	if (file->f_mode & FMODE_READ)
		pipe->readers--;
	if (file->f_mode & FMODE_WRITE)
		pipe->writers--;
	if (!pipe->readers != !pipe->writers) {
		__wake_up(&pipe->rd_wait, TASK_INTERRUPTIBLE, 0,
			  (void *)(uintptr_t)(EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM | EPOLLERR | EPOLLHUP));
		__wake_up(&pipe->wr_wait, TASK_INTERRUPTIBLE, 0,
			  (void *)(uintptr_t)(EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM | EPOLLERR | EPOLLHUP));
	}
	mutex_unlock(&pipe->mutex);
	put_pipe_info(inode, pipe);
	return 0;
}

int pipe_fasync(int, struct file *, int)
{
	/* Asynchronous notification arrives with fcntl's owner records. */
	return 0;
}

int wait_for_partner(struct pipe_inode_info *pipe, unsigned int *cnt)
{
	unsigned int cur = *cnt;
	while (cur == *cnt) {
		mutex_unlock(&pipe->mutex);
		int r = wait_event_interruptible(pipe->rd_wait, cur != READ_ONCE(*cnt));
		mutex_lock(&pipe->mutex);
		if (r < 0 || signal_pending(current))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

void wake_up_partner(struct pipe_inode_info *pipe)
{
	wake_up_interruptible_all(&pipe->rd_wait);
}

int fifo_open(struct inode *inode, struct file *filp)
{
	struct pipe_inode_info *pipe;
	bool is_pipe = inode->i_sb->s_magic == PIPEFS_MAGIC;
	int ret;

	filp->f_version = 0;
	spin_lock(&inode->i_lock);
	if (inode->i_pipe) {
		pipe = inode->i_pipe;
		pipe->files++;
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		pipe->files = 1;
		spin_lock(&inode->i_lock);
		if (unlikely(inode->i_pipe)) {
			inode->i_pipe->files++;
			spin_unlock(&inode->i_lock);
			free_pipe_info(pipe);
			pipe = inode->i_pipe;
		} else {
			inode->i_pipe = pipe;
			spin_unlock(&inode->i_lock);
		}
	}
	filp->private_data = pipe;
	mutex_lock(&pipe->mutex);
	stream_open(inode, filp);

	switch (filp->f_mode & (FMODE_READ | FMODE_WRITE)) {
	case FMODE_READ:
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->writers) {
			if (filp->f_flags & O_NONBLOCK_BIT) {
				filp->f_version = pipe->w_counter;
			} else {
				if (wait_for_partner(pipe, &pipe->w_counter))
					goto err_rd;
			}
		}
		break;
	case FMODE_WRITE:
		ret = -ENXIO;
		if (!is_pipe && (filp->f_flags & O_NONBLOCK_BIT) && !pipe->readers)
			goto err;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->readers) {
			if (wait_for_partner(pipe, &pipe->r_counter))
				goto err_wr;
		}
		break;
	case FMODE_READ | FMODE_WRITE:
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	mutex_unlock(&pipe->mutex);
	return 0;

err_rd:
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wr_wait);
	ret = -ERESTARTSYS;
	goto err;
err_wr:
	if (!--pipe->writers)
		wake_up_interruptible_all(&pipe->rd_wait);
	ret = -ERESTARTSYS;
err:
	mutex_unlock(&pipe->mutex);
	put_pipe_info(inode, pipe);
	return ret;
}

int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots)
{
	struct pipe_buffer *bufs = (struct pipe_buffer *)kcalloc(nr_slots, sizeof(*bufs), GFP_KERNEL_ACCOUNT);
	if (unlikely(!bufs))
		return -ENOMEM;

	spin_lock_irq(&pipe->rd_wait.lock);
	unsigned int mask = pipe->ring_size - 1;
	unsigned int head = pipe->head, tail = pipe->tail;
	unsigned int n = pipe_occupancy(head, tail);
	if (nr_slots < n) {
		spin_unlock_irq(&pipe->rd_wait.lock);
		kfree(bufs);
		return -EBUSY;
	}
	if (n > 0) {
		unsigned int h = head & mask, t = tail & mask;
		if (h > t) {
			memcpy(bufs, pipe->bufs + t, n * sizeof(struct pipe_buffer));
		} else {
			unsigned int tsize = pipe->ring_size - t;
			if (h > 0)
				memcpy(bufs + tsize, pipe->bufs, h * sizeof(struct pipe_buffer));
			memcpy(bufs, pipe->bufs + t, tsize * sizeof(struct pipe_buffer));
		}
	}
	head = n;
	tail = 0;
	kfree(pipe->bufs);
	pipe->bufs = bufs;
	pipe->ring_size = nr_slots;
	if (pipe->max_usage > nr_slots)
		pipe->max_usage = nr_slots;
	pipe->tail = tail;
	pipe->head = head;
	spin_unlock_irq(&pipe->rd_wait.lock);
	wake_up_interruptible(&pipe->wr_wait);
	return 0;
}

long pipe_set_size(struct pipe_inode_info *pipe, unsigned long arg)
{
	unsigned long user_bufs;
	unsigned int nr_slots, size;
	long ret = 0;

	size = round_pipe_size(arg);
	nr_slots = size >> PAGE_SHIFT;
	if (!nr_slots)
		return -EINVAL;
	if (nr_slots > pipe->max_usage && size > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		return -EPERM;
	user_bufs = account_pipe_buffers(pipe->user, pipe->nr_accounted, nr_slots);
	if (nr_slots > pipe->max_usage &&
	    (too_many_pipe_buffers_hard(user_bufs) || too_many_pipe_buffers_soft(user_bufs)) &&
	    pipe_is_unprivileged_user()) {
		ret = -EPERM;
		goto out_revert_acct;
	}
	ret = pipe_resize_ring(pipe, nr_slots);
	if (ret < 0)
		goto out_revert_acct;
	pipe->max_usage = nr_slots;
	pipe->nr_accounted = nr_slots;
	return (long)pipe->max_usage * PAGE_SIZE;

out_revert_acct:
	(void)account_pipe_buffers(pipe->user, nr_slots, pipe->nr_accounted);
	return ret;
}

/* ---- pipefs ---- */

char *pipefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "pipe:[%lu]", (unsigned long)d_inode(dentry)->i_ino);
}

const struct dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

const struct super_operations pipefs_ops = {
	.free_inode = free_inode_nonrcu,
	.statfs = simple_statfs,
};

const struct pseudo_fs_params pipefs_params = {
	.magic = PIPEFS_MAGIC,
	.ops = &pipefs_ops,
	.dops = &pipefs_dentry_operations,
	.root_mode = 0600,
};

int pipefs_init_fs_context(struct fs_context *fc)
{
	return init_pseudo_fs_context(fc, &pipefs_params);
}

struct fs_type pipe_fs_type = {
	.name = "pipefs",
	.init_fs_context = pipefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

struct inode *get_pipe_inode(void)
{
	struct inode *inode = new_inode_pseudo(pipe_mnt->mnt_sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	struct pipe_inode_info *pipe = alloc_pipe_info();
	if (!pipe) {
		iput(inode);
		return nullptr;
	}
	inode->i_pipe = pipe;
	pipe->files = 2;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipefifo_fops;
	/* Marked dirty from the start, so it never joins a dirty list. */
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = S_IFIFO | 0600;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}
} // namespace

const struct pipe_buf_operations anon_pipe_buf_ops = {
	.confirm = nullptr,
	.release = anon_pipe_buf_release,
	.try_steal = anon_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct file_operations pipefifo_fops = {
	.llseek = no_llseek,
	.read_iter = pipe_read,
	.write_iter = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = fifo_open,
	.release = pipe_release,
	.fasync = pipe_fasync,
	.splice_write = iter_file_splice_write,
};

bool generic_pipe_buf_get(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	if (WARN_ON_ONCE(page_count(buf->page) <= 0))
		return false;
	get_page(buf->page);
	return true;
}

void generic_pipe_buf_release(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	put_page(buf->page);
}

bool generic_pipe_buf_try_steal(struct pipe_inode_info *, struct pipe_buffer *buf)
{
	struct page *page = buf->page;
	if (page_count(page) != 1)
		return false;
	lock_page(page);
	return true;
}

unsigned int round_pipe_size(unsigned long size)
{
	if (size > (1U << 31))
		return 0;
	if (size < PAGE_SIZE)
		return PAGE_SIZE;
	unsigned long p = PAGE_SIZE;
	while (p < size)
		p <<= 1;
	return (unsigned int)p;
}

struct pipe_inode_info *alloc_pipe_info(void)
{
	struct pipe_inode_info *pipe;
	unsigned long pipe_bufs = PIPE_DEF_BUFFERS;
	struct user_account *user = current_user() ? get_uid(current_user()) : nullptr;
	unsigned long user_bufs;
	unsigned int max_size = READ_ONCE(pipe_max_size);

	pipe = (struct pipe_inode_info *)kzalloc(sizeof(struct pipe_inode_info), GFP_KERNEL_ACCOUNT);
	if (pipe == nullptr)
		goto out_free_uid;
	if (pipe_bufs * PAGE_SIZE > max_size && !capable(CAP_SYS_RESOURCE))
		pipe_bufs = max_size >> PAGE_SHIFT;
	user_bufs = account_pipe_buffers(user, 0, pipe_bufs);
	if (too_many_pipe_buffers_soft(user_bufs) && pipe_is_unprivileged_user()) {
		user_bufs = account_pipe_buffers(user, pipe_bufs, PIPE_MIN_DEF_BUFFERS);
		pipe_bufs = PIPE_MIN_DEF_BUFFERS;
	}
	if (too_many_pipe_buffers_hard(user_bufs) && pipe_is_unprivileged_user())
		goto out_revert_acct;
	pipe->bufs = (struct pipe_buffer *)kcalloc(pipe_bufs, sizeof(struct pipe_buffer), GFP_KERNEL_ACCOUNT);
	if (pipe->bufs) {
		__init_waitqueue_head(&pipe->rd_wait, "&pipe->rd_wait", nullptr);
		__init_waitqueue_head(&pipe->wr_wait, "&pipe->wr_wait", nullptr);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->max_usage = (unsigned int)pipe_bufs;
		pipe->ring_size = (unsigned int)pipe_bufs;
		pipe->nr_accounted = (unsigned int)pipe_bufs;
		pipe->user = user;
		mutex_init(&pipe->mutex);
		return pipe;
	}
out_revert_acct:
	(void)account_pipe_buffers(user, pipe_bufs, 0);
	kfree(pipe);
out_free_uid:
	if (user)
		free_uid(user);
	return nullptr;
}

void free_pipe_info(struct pipe_inode_info *pipe)
{
	(void)account_pipe_buffers(pipe->user, pipe->nr_accounted, 0);
	if (pipe->user)
		free_uid(pipe->user);
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = pipe->bufs + i;
		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_pages(pipe->tmp_page, 0);
	kfree(pipe->bufs);
	kfree(pipe);
}

struct pipe_inode_info *get_pipe_info(struct file *file, bool)
{
	if (file->f_op != &pipefifo_fops)
		return nullptr;
	return (struct pipe_inode_info *)file->private_data;
}

void pipe_lock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_lock(&pipe->mutex);
}

void pipe_unlock(struct pipe_inode_info *pipe)
{
	if (pipe->files)
		mutex_unlock(&pipe->mutex);
}

void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

void pipe_wait_readable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	(void)wait_event_interruptible(pipe->rd_wait, pipe_readable(pipe));
	pipe_lock(pipe);
}

void pipe_wait_writable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	(void)wait_event_interruptible(pipe->wr_wait, pipe_writable(pipe));
	pipe_lock(pipe);
}

long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = get_pipe_info(file, false);
	long ret;

	if (!pipe)
		return -EBADF;
	mutex_lock(&pipe->mutex);
	switch (cmd) {
	case F_SETPIPE_SZ:
		ret = pipe_set_size(pipe, arg);
		break;
	case F_GETPIPE_SZ:
		ret = (long)pipe->max_usage * PAGE_SIZE;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&pipe->mutex);
	return ret;
}

int create_pipe_files(struct file **res, int flags)
{
	if (!pipe_mnt)
		return -ENFILE;
	struct inode *inode = get_pipe_inode();
	if (!inode)
		return -ENFILE;

	struct file *f = alloc_file_pseudo(inode, pipe_mnt, "",
					   O_WRONLY | (flags & (int)(O_NONBLOCK_BIT | O_DIRECT_PACKET)), &pipefifo_fops);
	if (IS_ERR(f)) {
		free_pipe_info(inode->i_pipe);
		iput(inode);
		return (int)PTR_ERR(f);
	}
	f->private_data = inode->i_pipe;

	res[0] = alloc_file_clone(f, O_RDONLY | (flags & (int)O_NONBLOCK_BIT), &pipefifo_fops);
	if (IS_ERR(res[0])) {
		put_pipe_info(inode, inode->i_pipe);
		fput(f);
		return (int)PTR_ERR(res[0]);
	}
	res[0]->private_data = inode->i_pipe;
	res[1] = f;
	stream_open(inode, res[0]);
	stream_open(inode, res[1]);
	return 0;
}

namespace {
int __do_pipe_flags(int *fd, struct file **files, int flags)
{
	int error, fdw, fdr;

	if (flags & ~(int)(O_CLOEXEC_BIT | O_NONBLOCK_BIT | O_DIRECT_PACKET | O_EXCL))
		return -EINVAL;
	if (flags & O_EXCL)
		return -ENOPKG;	/* notification pipes are not supported */
	error = create_pipe_files(files, flags);
	if (error)
		return error;
	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_read_pipe;
	fdr = error;
	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_fdr;
	fdw = error;
	fd[0] = fdr;
	fd[1] = fdw;
	return 0;
err_fdr:
	put_unused_fd((unsigned int)fdr);
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}
} // namespace

int do_pipe_flags(int *fd, int flags)
{
	struct file *files[2];
	int error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		fd_install((unsigned int)fd[0], files[0]);
		fd_install((unsigned int)fd[1], files[1]);
	}
	return error;
}

long sys_pipe2(int *fildes, int flags)
{
	struct file *files[2];
	int fd[2];
	int error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		if (unlikely(copy_to_user(fildes, fd, sizeof(fd)))) {
			fput(files[0]);
			fput(files[1]);
			put_unused_fd((unsigned int)fd[0]);
			put_unused_fd((unsigned int)fd[1]);
			error = -EFAULT;
		} else {
			fd_install((unsigned int)fd[0], files[0]);
			fd_install((unsigned int)fd[1], files[1]);
		}
	}
	return error;
}

int init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);
	if (!err) {
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = (int)PTR_ERR(pipe_mnt);
			pipe_mnt = nullptr;
			unregister_filesystem(&pipe_fs_type);
		}
	}
	return err;
}
fs_initcall(init_pipe_fs);
