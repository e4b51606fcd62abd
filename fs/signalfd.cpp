// SPDX-License-Identifier: GPL-2.0
/* signalfd: the descriptor keeps only the set of signals it does not take
 * (the complement of the asked set, with SIGKILL and SIGSTOP never taken).
 * Reads always work on the reading task's own queues, private before
 * shared, and sleep on its handler table's signalfd queue, which every
 * signal queued to the task wakes. */
#include <vemar/signalfd.h>
#include <vemar/anon_inodes.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/poll.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/seq_file.h>
#include <vemar/task.h>
#include <vemar/bug.h>

struct signalfd_ctx {
	u64 sigmask; /* the signals this descriptor does not take */
};

namespace {

constexpr u64 UNTAKEABLE = (1ULL << (SIGKILL - 1)) | (1ULL << (SIGSTOP - 1));

inline u64 stored_mask(u64 asked) { return ~(asked & ~UNTAKEABLE); }

int signalfd_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

inline bool takeable_pending(struct task_struct *t, u64 excluded)
{
	return ((t->pending.signal | t->signal->shared_pending.signal) & ~excluded) != 0;
}

unsigned signalfd_poll(struct file *file, poll_table *wait)
{
	auto *ctx = static_cast<struct signalfd_ctx *>(file->private_data);
	unsigned events = 0;

	poll_wait(file, &current->sighand->signalfd_wqh, wait);
	spin_lock_irq(&current->sighand->siglock);
	if (takeable_pending(current, ctx->sigmask))
		events |= EPOLLIN;
	spin_unlock_irq(&current->sighand->siglock);
	return events;
}

/* One signal off the reading task's queues: its number, 0 when none is
 * there and the caller may not wait, -EAGAIN when it may not block, or
 * -ERESTARTSYS when something else wants the task. */
long signalfd_dequeue(struct signalfd_ctx *ctx, struct ksiginfo *info, bool nonblock)
{
	struct sighand *sh = current->sighand;
	spin_lock_irq(&sh->siglock);
	long ret = dequeue_signal(current, &ctx->sigmask, info);
	if (ret) {
		spin_unlock_irq(&sh->siglock);
		return ret;
	}
	if (nonblock) {
		spin_unlock_irq(&sh->siglock);
		return -EAGAIN;
	}

	struct wait_entry wait;
	wait.flags = 0;
	wait.private_ = current;
	wait.func = default_wake_function;
	INIT_LIST_HEAD(&wait.entry);
	add_wait_queue(&sh->signalfd_wqh, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		ret = dequeue_signal(current, &ctx->sigmask, info);
		if (ret)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&sh->siglock);
		schedule();
		spin_lock_irq(&sh->siglock);
	}
	spin_unlock_irq(&sh->siglock);
	remove_wait_queue(&sh->signalfd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	return ret;
}

long signalfd_read(struct file *file, char __user *buf, size_t count, loff_t *)
{
	auto *ctx = static_cast<struct signalfd_ctx *>(file->private_data);
	bool nonblock = (file->f_flags & O_NONBLOCK_BIT) != 0;
	size_t slots = count / sizeof(struct signalfd_siginfo);
	if (!slots)
		return -EINVAL;

	long total = 0, ret = 0;
	auto *out = reinterpret_cast<struct signalfd_siginfo __user *>(buf);
	for (; slots; slots--, out++) {
		struct ksiginfo info;
		/* Only the first record may wait. */
		ret = signalfd_dequeue(ctx, &info, nonblock);
		if (ret <= 0)
			break;
		struct signalfd_siginfo rec;
		signalfd_fill_record(&rec, &info);
		if (copy_to_user(out, &rec, sizeof(rec))) {
			ret = -EFAULT;
			break;
		}
		total += (long)sizeof(rec);
		nonblock = true;
	}
	return total ? total : ret;
}

void signalfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	auto *ctx = static_cast<struct signalfd_ctx *>(f->private_data);
	spin_lock_irq(&current->sighand->siglock);
	u64 taken = ~ctx->sigmask;
	spin_unlock_irq(&current->sighand->siglock);
	seq_printf(m, "sigmask:\t%016llx\n", (unsigned long long)taken);
}

const struct file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

} // namespace

void signalfd_fill_record(struct signalfd_siginfo *n, const struct ksiginfo *k)
{
	memset(n, 0, sizeof(*n));
	n->ssi_signo = (u32)k->si_signo;
	n->ssi_errno = k->si_errno;
	n->ssi_code = k->si_code;
	switch (siginfo_layout((unsigned)k->si_signo, k->si_code)) {
	case SIL_KILL:
		n->ssi_pid = (u32)k->si_pid;
		n->ssi_uid = k->si_uid;
		break;
	case SIL_TIMER:
		n->ssi_tid = (u32)k->si_tid;
		n->ssi_overrun = (u32)k->si_overrun;
		n->ssi_ptr = (u64)(uintptr_t)k->si_ptr;
		n->ssi_int = k->si_int;
		break;
	case SIL_POLL:
		n->ssi_band = (u32)k->si_band;
		n->ssi_fd = k->si_fd;
		break;
	case SIL_FAULT:
	case SIL_FAULT_BNDERR:
	case SIL_FAULT_PKUERR:
	case SIL_FAULT_PERF_EVENT:
		n->ssi_addr = (u64)(uintptr_t)k->si_addr;
		break;
	case SIL_FAULT_TRAPNO:
		n->ssi_addr = (u64)(uintptr_t)k->si_addr;
		n->ssi_trapno = (u32)k->si_trapno;
		break;
	case SIL_FAULT_MCEERR:
		n->ssi_addr = (u64)(uintptr_t)k->si_addr;
		n->ssi_addr_lsb = (u16)k->si_addr_lsb;
		break;
	case SIL_CHLD:
		n->ssi_pid = (u32)k->si_pid;
		n->ssi_uid = k->si_uid;
		n->ssi_status = k->si_status;
		n->ssi_utime = (u64)k->si_utime;
		n->ssi_stime = (u64)k->si_stime;
		break;
	case SIL_RT:
		n->ssi_pid = (u32)k->si_pid;
		n->ssi_uid = k->si_uid;
		n->ssi_ptr = (u64)(uintptr_t)k->si_ptr;
		n->ssi_int = k->si_int;
		break;
	case SIL_SYS:
		n->ssi_call_addr = (u64)(uintptr_t)k->si_call_addr;
		n->ssi_syscall = k->si_syscall;
		n->ssi_arch = k->si_arch;
		break;
	}
}

void signalfd_cleanup(struct sighand *sighand)
{
	struct waitqueue_head *wqh = &sighand->signalfd_wqh;
	if (likely(!waitqueue_active(wqh)))
		return;
	__wake_up_pollfree(wqh);
}

long sys_signalfd4(int ufd, const u64 __user *user_mask, size_t sizemask, int flags)
{
	if (sizemask != sizeof(u64))
		return -EINVAL;
	u64 asked;
	if (copy_from_user(&asked, user_mask, sizeof(asked)))
		return -EFAULT;
	if (flags & ~(SFD_CLOEXEC | SFD_NONBLOCK))
		return -EINVAL;
	u64 mask = stored_mask(asked);

	if (ufd == -1) {
		auto *ctx = static_cast<struct signalfd_ctx *>(kmalloc(sizeof(struct signalfd_ctx), GFP_KERNEL));
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = mask;
		int fd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx, O_RDWR | (flags & (SFD_CLOEXEC | SFD_NONBLOCK)));
		if (fd < 0)
			kfree(ctx);
		return fd;
	}

	struct fd f = fdget((unsigned)ufd);
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &signalfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	auto *ctx = static_cast<struct signalfd_ctx *>(f.file->private_data);
	spin_lock_irq(&current->sighand->siglock);
	ctx->sigmask = mask;
	spin_unlock_irq(&current->sighand->siglock);
	wake_up(&current->sighand->signalfd_wqh);
	fdput(f);
	return ufd;
}
