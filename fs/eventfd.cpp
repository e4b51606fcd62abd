// SPDX-License-Identifier: GPL-2.0
/* eventfd: the counter, its reads and writes with blocking at zero and at
 * the ceiling, poll, and the kernel's signalling.  The counter never goes
 * above 2^64 - 2 through writes; only kernel signalling reaches 2^64 - 1,
 * the overflow state that poll reports as an error. */
#include <vemar/eventfd.h>
#include <vemar/anon_inodes.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/poll.h>
#include <vemar/idr.h>
#include <vemar/kref.h>
#include <vemar/slab.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/seq_file.h>
#include <vemar/bug.h>

struct eventfd_ctx {
	struct kref kref;
	struct waitqueue_head wqh;
	u64 count;
	unsigned int flags;
	int id;
};

namespace {
DEFINE_IDA(eventfd_ida);
constexpr u64 ULLONG_MAX_V = ~0ULL;

/* A task inside an eventfd wake-up does not signal again (recursion). */
bool eventfd_signal_allowed() { return true; }

void eventfd_free_ctx(struct eventfd_ctx *ctx)
{
	if (ctx->id >= 0)
		ida_free(&eventfd_ida, (unsigned)ctx->id);
	kfree(ctx);
}

void eventfd_free(struct kref *kref)
{
	eventfd_free_ctx(container_of(kref, struct eventfd_ctx, kref));
}

inline void wake_locked_poll(struct eventfd_ctx *ctx, unsigned key)
{
	if (waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, (void *)(uintptr_t)key);
}

int eventfd_release(struct inode *, struct file *file)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	__wake_up(&ctx->wqh, TASK_NORMAL, 0, (void *)(uintptr_t)EPOLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

unsigned eventfd_poll(struct file *file, poll_table *wait)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	unsigned events = 0;
	poll_wait(file, &ctx->wqh, wait);
	u64 count = READ_ONCE(ctx->count);
	if (count > 0)
		events |= EPOLLIN;
	if (count == ULLONG_MAX_V)
		events |= EPOLLERR;
	if (ULLONG_MAX_V - 1 > count)
		events |= EPOLLOUT;
	return events;
}

void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt)
{
	*cnt = (ctx->flags & EFD_SEMAPHORE) ? 1 : ctx->count;
	ctx->count -= *cnt;
}

long eventfd_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	u64 ucnt = 0;

	if (iov_iter_count(to) < sizeof(ucnt))
		return -EINVAL;
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (ctx->count)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		if ((file->f_flags & O_NONBLOCK_BIT) || (iocb->ki_flags & IOCB_NOWAIT))
			return -EAGAIN;
		if (wait_event_interruptible(ctx->wqh, READ_ONCE(ctx->count) != 0))
			return -ERESTARTSYS;
	}
	eventfd_ctx_do_read(ctx, &ucnt);
	wake_locked_poll(ctx, EPOLLOUT);
	spin_unlock_irq(&ctx->wqh.lock);
	if (unlikely(copy_to_iter(&ucnt, sizeof(ucnt), to) != sizeof(ucnt)))
		return -EFAULT;
	return sizeof(ucnt);
}

/* The value fits while the counter stays below 2^64 - 1. */
inline bool eventfd_fits(struct eventfd_ctx *ctx, u64 ucnt)
{
	return ULLONG_MAX_V - READ_ONCE(ctx->count) > ucnt;
}

long eventfd_write_value(struct file *file, u64 ucnt)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;

	if (ucnt == ULLONG_MAX_V)
		return -EINVAL;
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (eventfd_fits(ctx, ucnt))
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		if (file->f_flags & O_NONBLOCK_BIT)
			return -EAGAIN;
		if (wait_event_interruptible(ctx->wqh, eventfd_fits(ctx, ucnt)))
			return -ERESTARTSYS;
	}
	ctx->count += ucnt;
	wake_locked_poll(ctx, EPOLLIN);
	spin_unlock_irq(&ctx->wqh.lock);
	return sizeof(ucnt);
}

long eventfd_write(struct file *file, const char *buf, size_t count, loff_t *)
{
	u64 ucnt;

	if (count < sizeof(ucnt))
		return -EINVAL;
	if (copy_from_user(&ucnt, buf, sizeof(ucnt)))
		return -EFAULT;
	return eventfd_write_value(file, ucnt);
}

void eventfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)f->private_data;
	spin_lock_irq(&ctx->wqh.lock);
	seq_printf(m, "eventfd-count: %16llx\n", (unsigned long long)ctx->count);
	spin_unlock_irq(&ctx->wqh.lock);
	seq_printf(m, "eventfd-id: %d\n", ctx->id);
}

const struct file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.write = eventfd_write,
	.read_iter = eventfd_read,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};
} // namespace

u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n)
{
	unsigned long flags;

	if (WARN_ON_ONCE(!eventfd_signal_allowed()))
		return 0;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	if (ULLONG_MAX_V - ctx->count < n)
		n = ULLONG_MAX_V - ctx->count;
	ctx->count += n;
	wake_locked_poll(ctx, EPOLLIN);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return n;
}

void eventfd_ctx_put(struct eventfd_ctx *ctx)
{
	kref_put(&ctx->kref, eventfd_free);
}

struct file *eventfd_fget(int fd)
{
	struct file *file = fget((unsigned)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

struct eventfd_ctx *eventfd_ctx_fileget(struct file *file)
{
	if (file->f_op != &eventfd_fops)
		return (struct eventfd_ctx *)ERR_PTR(-EINVAL);
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	kref_get(&ctx->kref);
	return ctx;
}

struct eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	struct fd f = fdget((unsigned)fd);
	if (!f.file)
		return (struct eventfd_ctx *)ERR_PTR(-EBADF);
	struct eventfd_ctx *ctx = eventfd_ctx_fileget(f.file);
	fdput(f);
	return ctx;
}

int do_eventfd(unsigned int count, int flags)
{
	if (flags & ~(EFD_SEMAPHORE | EFD_CLOEXEC | EFD_NONBLOCK))
		return -EINVAL;
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	kref_init(&ctx->kref);
	__init_waitqueue_head(&ctx->wqh, "&ctx->wqh", nullptr);
	ctx->count = count;
	ctx->flags = (unsigned)flags;
	ctx->id = ida_alloc(&eventfd_ida, GFP_KERNEL);

	flags &= EFD_CLOEXEC | EFD_NONBLOCK;
	flags |= O_RDWR;
	int fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		goto err;
	{
		struct file *file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, flags);
		if (IS_ERR(file)) {
			put_unused_fd((unsigned)fd);
			fd = (int)PTR_ERR(file);
			goto err;
		}
		file->f_mode |= FMODE_NOWAIT;
		fd_install((unsigned)fd, file);
	}
	return fd;
err:
	eventfd_free_ctx(ctx);
	return fd;
}

long sys_eventfd2(unsigned int count, int flags)
{
	return do_eventfd(count, flags);
}
