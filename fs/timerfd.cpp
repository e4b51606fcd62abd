// SPDX-License-Identifier: GPL-2.0
/* timerfd: a timer whose expirations are read as a count.  The timer
 * callback only counts and wakes; a periodic timer is moved on to its next
 * period when the count is read or the setting queried, so a reader that
 * comes late gets every missed period in one count.  An absolute real-time
 * timer armed with cancel-on-set sits on cancel_list, and setting the
 * real-time clock marks it (moffs = KTIME_MAX) so that its next read,
 * setting or count change reports -ECANCELED once. */
#include <vemar/timerfd.h>
#include <vemar/anon_inodes.h>
#include <vemar/capability.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/hrtimer.h>
#include <vemar/ktime.h>
#include <vemar/poll.h>
#include <vemar/posix-timers.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/sched.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/uaccess.h>
#include <vemar/workqueue.h>
#include <asm/io.h>

struct timerfd_ctx {
	/* An alarm clock's timer is a high-resolution timer on the clock
	 * the alarm base follows (real time for 8, boot time for 9). */
	union {
		struct hrtimer tmr;
	} t;
	ktime_t tintv;
	ktime_t moffs;
	struct waitqueue_head wqh;
	u64 ticks;
	int clockid;
	u16 expired;
	u16 settime_flags;
	struct rcu_head rcu;
	struct list_head clist;
	spinlock_t cancel_lock;
	bool might_cancel;
};

namespace {

constexpr ktime_t KTIME_MAX_V = 0x7fffffffffffffffLL;
constexpr int TFD_CREATE_FLAGS = TFD_CLOEXEC | TFD_NONBLOCK;
constexpr int TFD_SETTIME_FLAGS = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;

LIST_HEAD(cancel_list);
DEFINE_SPINLOCK(cancel_lock);

inline bool isalarm(const struct timerfd_ctx *ctx)
{
	return ctx->clockid == CLOCK_REALTIME_ALARM || ctx->clockid == CLOCK_BOOTTIME_ALARM;
}

/* The high-resolution clock a context's timer runs on. */
inline int timer_clock(int clockid)
{
	switch (clockid) {
	case CLOCK_REALTIME_ALARM:
		return CLOCK_REALTIME;
	case CLOCK_BOOTTIME_ALARM:
		return CLOCK_BOOTTIME;
	default:
		return clockid;
	}
}

inline bool clock_accepted(int clockid)
{
	return clockid == CLOCK_REALTIME || clockid == CLOCK_MONOTONIC || clockid == CLOCK_BOOTTIME ||
	       clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM;
}

inline ktime_t mono_to_real_offset() { return ktime_mono_to_any(0, TK_OFFS_REAL); }

inline void wake_locked_readable(struct timerfd_ctx *ctx)
{
	__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, (void *)(uintptr_t)EPOLLIN);
}

/* Count an expiry (interrupt context). */
void timerfd_triggered(struct timerfd_ctx *ctx)
{
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	ctx->expired = 1;
	ctx->ticks++;
	wake_locked_readable(ctx);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
}

enum hrtimer_restart timerfd_tmrproc(struct hrtimer *htmr)
{
	timerfd_triggered(container_of(htmr, struct timerfd_ctx, t.tmr));
	return HRTIMER_NORESTART;
}

enum hrtimer_restart timerfd_alarmproc(struct hrtimer *htmr)
{
	timerfd_triggered(container_of(htmr, struct timerfd_ctx, t.tmr));
	return HRTIMER_NORESTART;
}

void __timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	if (ctx->might_cancel) {
		ctx->might_cancel = false;
		spin_lock(&cancel_lock);
		list_del_rcu(&ctx->clist);
		spin_unlock(&cancel_lock);
	}
}

void timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	spin_lock(&ctx->cancel_lock);
	__timerfd_remove_cancel(ctx);
	spin_unlock(&ctx->cancel_lock);
}

/* A context that was marked by a clock set since: take the mark (wqh lock
 * held). */
bool timerfd_canceled(struct timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->moffs != KTIME_MAX_V)
		return false;
	ctx->moffs = mono_to_real_offset();
	return true;
}

void timerfd_setup_cancel(struct timerfd_ctx *ctx, int flags)
{
	spin_lock(&ctx->cancel_lock);
	if ((ctx->clockid == CLOCK_REALTIME || ctx->clockid == CLOCK_REALTIME_ALARM) &&
	    (flags & TFD_TIMER_ABSTIME) && (flags & TFD_TIMER_CANCEL_ON_SET)) {
		if (!ctx->might_cancel) {
			/* Only clock sets from now on concern this arming. */
			ctx->moffs = mono_to_real_offset();
			ctx->might_cancel = true;
			spin_lock(&cancel_lock);
			list_add_rcu(&ctx->clist, &cancel_list);
			spin_unlock(&cancel_lock);
		}
	} else {
		__timerfd_remove_cancel(ctx);
	}
	spin_unlock(&ctx->cancel_lock);
}

inline void timerfd_restart(struct timerfd_ctx *ctx)
{
	hrtimer_start_range_ns(&ctx->t.tmr, hrtimer_get_softexpires(&ctx->t.tmr), 0, HRTIMER_MODE_ABS);
}

ktime_t timerfd_get_remaining(struct timerfd_ctx *ctx)
{
	ktime_t remaining = __hrtimer_get_remaining(&ctx->t.tmr, true);
	return remaining < 0 ? 0 : remaining;
}

/* Arm (wqh lock held, timer stopped). */
int timerfd_setup(struct timerfd_ctx *ctx, int flags, const struct itimerspec64 *ktmr)
{
	ktime_t texp = timespec64_to_ktime(ktmr->it_value);
	enum hrtimer_mode htmode = (flags & TFD_TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;

	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec64_to_ktime(ktmr->it_interval);
	hrtimer_init(&ctx->t.tmr, timer_clock(ctx->clockid), htmode);
	hrtimer_set_expires(&ctx->t.tmr, texp);
	ctx->t.tmr.function = isalarm(ctx) ? timerfd_alarmproc : timerfd_tmrproc;
	if (texp != 0) {
		/* Every task is in the initial time namespace: an absolute
		 * expiry needs no translation. */
		hrtimer_start(&ctx->t.tmr, texp, htmode);
		if (timerfd_canceled(ctx))
			return -ECANCELED;
	}
	ctx->settime_flags = (u16)(flags & TFD_SETTIME_FLAGS);
	return 0;
}

int timerfd_release(struct inode *, struct file *file)
{
	auto *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	timerfd_remove_cancel(ctx);
	hrtimer_cancel(&ctx->t.tmr);
	kfree_rcu(ctx, rcu);
	return 0;
}

unsigned timerfd_poll(struct file *file, poll_table *wait)
{
	auto *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	unsigned events = 0;
	unsigned long flags;

	poll_wait(file, &ctx->wqh, wait);
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	if (ctx->ticks)
		events |= EPOLLIN;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return events;
}

long timerfd_read(struct file *file, char __user *buf, size_t count, loff_t *)
{
	auto *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	long res = 0;
	u64 ticks = 0;

	if (count < sizeof(ticks))
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	if (file->f_flags & O_NONBLOCK_BIT) {
		res = -EAGAIN;
	} else if (!ctx->ticks) {
		struct wait_entry wait;
		wait.flags = 0;
		wait.private_ = current;
		wait.func = default_wake_function;
		list_add_tail(&wait.entry, &ctx->wqh.head);
		for (;;) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (ctx->ticks)
				break;
			if (signal_pending(current)) {
				res = -ERESTARTSYS;
				break;
			}
			spin_unlock_irq(&ctx->wqh.lock);
			schedule();
			spin_lock_irq(&ctx->wqh.lock);
		}
		__set_current_state(TASK_RUNNING);
		list_del(&wait.entry);
	}

	if (timerfd_canceled(ctx)) {
		ctx->ticks = 0;
		ctx->expired = 0;
		res = -ECANCELED;
	}
	if (ctx->ticks) {
		ticks = ctx->ticks;
		if (ctx->expired && ctx->tintv) {
			/* The periods missed since the expiry that was counted. */
			ticks += hrtimer_forward_now(&ctx->t.tmr, ctx->tintv) - 1;
			timerfd_restart(ctx);
		}
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (ticks)
		res = copy_to_user(buf, &ticks, sizeof(ticks)) ? -EFAULT : (long)sizeof(ticks);
	return res;
}

long timerfd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	if (cmd != TFD_IOC_SET_TICKS)
		return -ENOTTY;
	u64 ticks;
	if (copy_from_user(&ticks, (const void __user *)arg, sizeof(ticks)))
		return -EFAULT;
	if (!ticks)
		return -EINVAL;
	long ret = 0;
	spin_lock_irq(&ctx->wqh.lock);
	if (!timerfd_canceled(ctx)) {
		ctx->ticks = ticks;
		wake_locked_readable(ctx);
	} else {
		ret = -ECANCELED;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return ret;
}

void timerfd_show(struct seq_file *m, struct file *file)
{
	auto *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	spin_lock_irq(&ctx->wqh.lock);
	struct timespec64 value = ktime_to_timespec64(timerfd_get_remaining(ctx));
	struct timespec64 interval = ktime_to_timespec64(ctx->tintv);
	u64 ticks = ctx->ticks;
	unsigned sflags = ctx->settime_flags;
	spin_unlock_irq(&ctx->wqh.lock);
	seq_printf(m,
		   "clockid: %d\nticks: %llu\nsettime flags: 0%o\nit_value: (%llu, %llu)\nit_interval: (%llu, %llu)\n",
		   ctx->clockid, (unsigned long long)ticks, sflags, (unsigned long long)value.tv_sec,
		   (unsigned long long)value.tv_nsec, (unsigned long long)interval.tv_sec,
		   (unsigned long long)interval.tv_nsec);
}

const struct file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.unlocked_ioctl = timerfd_ioctl,
	.release = timerfd_release,
	.show_fdinfo = timerfd_show,
};

int timerfd_fget(int fd, struct fd *p)
{
	struct fd f = fdget((unsigned)fd);
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &timerfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	*p = f;
	return 0;
}

inline bool itimerspec64_valid(const struct itimerspec64 *its)
{
	return timespec64_valid(&its->it_value) && timespec64_valid(&its->it_interval);
}

void timerfd_resume_work(struct work_item *) { timerfd_clock_was_set(); }
DECLARE_WORK(timerfd_work, timerfd_resume_work);

} // namespace

void timerfd_clock_was_set(void)
{
	ktime_t moffs = mono_to_real_offset();
	struct timerfd_ctx *ctx;
	unsigned long flags;

	rcu_read_lock();
	list_for_each_entry_rcu(ctx, &cancel_list, clist) {
		if (!ctx->might_cancel)
			continue;
		spin_lock_irqsave(&ctx->wqh.lock, flags);
		if (ctx->moffs != moffs) {
			ctx->moffs = KTIME_MAX_V;
			ctx->ticks++;
			wake_locked_readable(ctx);
		}
		spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	}
	rcu_read_unlock();
}

void timerfd_resume(void)
{
	schedule_work(&timerfd_work);
}

long sys_timerfd_create(int clockid, int flags)
{
	if (flags & ~TFD_CREATE_FLAGS)
		return -EINVAL;
	if (!clock_accepted(clockid))
		return -EINVAL;
	if ((clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM) && !capable(CAP_WAKE_ALARM))
		return -EPERM;

	auto *ctx = static_cast<struct timerfd_ctx *>(kzalloc(sizeof(struct timerfd_ctx), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	__init_waitqueue_head(&ctx->wqh, "&ctx->wqh", nullptr);
	spin_lock_init(&ctx->cancel_lock);
	ctx->clockid = clockid;
	hrtimer_init(&ctx->t.tmr, timer_clock(clockid), HRTIMER_MODE_ABS);
	ctx->t.tmr.function = isalarm(ctx) ? timerfd_alarmproc : timerfd_tmrproc;
	ctx->moffs = mono_to_real_offset();

	int ufd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, O_RDWR | (flags & TFD_CREATE_FLAGS));
	if (ufd < 0)
		kfree(ctx);
	return ufd;
}

int do_timerfd_settime(int ufd, int flags, const struct itimerspec64 *new_value, struct itimerspec64 *old_value)
{
	if ((flags & ~TFD_SETTIME_FLAGS) || !itimerspec64_valid(new_value))
		return -EINVAL;
	struct fd f;
	int ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	auto *ctx = static_cast<struct timerfd_ctx *>(f.file->private_data);
	if (isalarm(ctx) && !capable(CAP_WAKE_ALARM)) {
		fdput(f);
		return -EPERM;
	}

	timerfd_setup_cancel(ctx, flags);

	/* The callback may be running on another CPU: wait for it outside
	 * the lock it takes. */
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (hrtimer_try_to_cancel(&ctx->t.tmr) >= 0)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		cpu_relax();
	}
	if (ctx->expired && ctx->tintv)
		hrtimer_forward_now(&ctx->t.tmr, ctx->tintv);
	old_value->it_value = ktime_to_timespec64(timerfd_get_remaining(ctx));
	old_value->it_interval = ktime_to_timespec64(ctx->tintv);
	ret = timerfd_setup(ctx, flags, new_value);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return ret;
}

int do_timerfd_gettime(int ufd, struct itimerspec64 *t)
{
	struct fd f;
	int ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	auto *ctx = static_cast<struct timerfd_ctx *>(f.file->private_data);
	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && ctx->tintv) {
		ctx->expired = 0;
		ctx->ticks += hrtimer_forward_now(&ctx->t.tmr, ctx->tintv) - 1;
		timerfd_restart(ctx);
	}
	t->it_value = ktime_to_timespec64(timerfd_get_remaining(ctx));
	t->it_interval = ktime_to_timespec64(ctx->tintv);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return 0;
}

long sys_timerfd_settime(int ufd, int flags, const void __user *utmr, void __user *otmr)
{
	struct itimerspec64 new_value, old_value;
	if (get_itimerspec64(&new_value, utmr))
		return -EFAULT;
	int ret = do_timerfd_settime(ufd, flags, &new_value, &old_value);
	if (ret)
		return ret;
	if (otmr && put_itimerspec64(&old_value, otmr))
		return -EFAULT;
	return 0;
}

long sys_timerfd_gettime(int ufd, void __user *otmr)
{
	struct itimerspec64 kotmr;
	int ret = do_timerfd_gettime(ufd, &kotmr);
	if (ret)
		return ret;
	return put_itimerspec64(&kotmr, otmr) ? -EFAULT : 0;
}
