// SPDX-License-Identifier: GPL-2.0
/* select and poll: the poll request through which files register the
 * caller on their wait queues (9 entries inline, then pages of them), the
 * wake-up that filters by event key, and the two scanning loops with their
 * timeouts.  Sleeping is on the tick (the high-resolution sleep with slack
 * comes with its timer service), so a timeout ends on the first tick at or
 * after the end time. */
#include <vemar/poll.h>
#include <vemar/signal.h>
#include <vemar/syscalls.h>
#include <vemar/rcupdate.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/uaccess.h>
#include <vemar/ktime.h>
#include <vemar/jiffies.h>
#include <vemar/lib_page.h>
#include <vemar/string.h>

namespace {
constexpr unsigned POLLIN_SET = EPOLLRDNORM | EPOLLRDBAND | EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLNVAL;
constexpr unsigned POLLOUT_SET = EPOLLWRBAND | EPOLLWRNORM | EPOLLOUT | EPOLLERR | EPOLLNVAL;
constexpr unsigned POLLEX_SET = EPOLLPRI | EPOLLNVAL;
static_assert(POLLIN_SET == 0xf9 && POLLOUT_SET == 0x32c && POLLEX_SET == 0x22);
constexpr int N_INLINE_POLL_ENTRIES = 9;

struct poll_table_entry {
	struct file *filp;
	unsigned int key;
	struct wait_entry wait;
	struct waitqueue_head *wait_address;
};

struct poll_table_page {
	struct poll_table_page *next;
	struct poll_table_entry *entry;
	struct poll_table_entry entries[];
};
constexpr size_t ENTRIES_PER_PAGE = (PAGE_SIZE - sizeof(struct poll_table_page)) / sizeof(struct poll_table_entry);

struct poll_wqueues {
	poll_table pt;
	struct poll_table_page *table;
	struct task_struct *polling_task;
	int triggered;
	int error;
	int inline_index;
	struct poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

int pollwake(struct wait_entry *wait, unsigned mode, int sync, void *key)
{
	struct poll_table_entry *entry = container_of(wait, struct poll_table_entry, wait);
	if (key && !((uintptr_t)key & entry->key))
		return 0;
	struct poll_wqueues *pwq = (struct poll_wqueues *)wait->private_;
	smp_wmb();
	pwq->triggered = 1;
	struct wait_entry dummy = {};
	dummy.private_ = pwq->polling_task;
	return default_wake_function(&dummy, mode, sync, key);
}

struct poll_table_entry *poll_get_entry(struct poll_wqueues *p)
{
	struct poll_table_page *table = p->table;

	if (p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;
	if (!table || table->entry >= table->entries + ENTRIES_PER_PAGE) {
		struct poll_table_page *new_table = (struct poll_table_page *)kzalloc(PAGE_SIZE, GFP_KERNEL);
		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

void __pollwait(struct file *filp, struct waitqueue_head *wait_address, poll_table *p)
{
	struct poll_wqueues *pwq = container_of(p, struct poll_wqueues, pt);
	struct poll_table_entry *entry = poll_get_entry(pwq);
	if (!entry)
		return;
	entry->filp = get_file(filp);
	entry->wait_address = wait_address;
	entry->key = p->_key;
	init_wait_entry(&entry->wait, 0);
	entry->wait.func = pollwake;
	entry->wait.private_ = pwq;
	add_wait_queue(wait_address, &entry->wait);
}

void poll_initwait(struct poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}

void free_poll_entry(struct poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

void poll_freewait(struct poll_wqueues *pwq)
{
	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	struct poll_table_page *p = pwq->table;
	while (p) {
		for (struct poll_table_entry *e = p->entries; e < p->entry; e++)
			free_poll_entry(e);
		struct poll_table_page *old = p;
		p = p->next;
		kfree(old);
	}
}

/* Sleep until woken or until the end time (0: none); true on time-out. */
bool poll_schedule_timeout(struct poll_wqueues *pwq, int state, const struct timespec64 *end)
{
	long timeout = MAX_SCHEDULE_TIMEOUT;
	if (end) {
		s64 left = timespec64_to_ns(end) - (s64)ktime_get_ns();
		if (left <= 0)
			return true;
		/* Rounded up to whole ticks, plus the one in progress. */
		timeout = (long)((u64)left / (1000000000ULL / HZ)) + 2;
	}
	set_current_state(state);
	long rem = 0;
	if (!pwq->triggered)
		rem = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	__atomic_store_n(&pwq->triggered, 0, __ATOMIC_SEQ_CST);
	return end && rem == 0;
}

inline unsigned vfs_poll(struct file *file, poll_table *pt)
{
	if (unlikely(!file->f_op->poll))
		return DEFAULT_POLLMASK;
	return file->f_op->poll(file, pt);
}

unsigned do_pollfd(struct pollfd_record *pollfd, poll_table *pwait)
{
	int fd = pollfd->fd;
	unsigned mask = 0, filter;

	if (fd < 0)
		goto out;
	{
		struct fd f = fdget((unsigned)fd);
		mask = EPOLLNVAL;
		if (!f.file)
			goto out;
		filter = (unsigned)(u16)pollfd->events | EPOLLERR | EPOLLHUP;
		pwait->_key = filter;
		mask = vfs_poll(f.file, pwait) & filter;
		fdput(f);
	}
out:
	pollfd->revents = (short)mask;
	return mask;
}
} // namespace

u64 select_estimate_accuracy(const struct timespec64 *tv)
{
	/* Real-time tasks sleep exactly. */
	if (current->prio < MAX_RT_PRIO)
		return 0;
	struct timespec64 now;
	ktime_get_ts64(&now);
	s64 sec = tv->tv_sec - now.tv_sec, nsec = tv->tv_nsec - now.tv_nsec;
	if (nsec < 0) {
		sec--;
		nsec += 1000000000L;
	}
	if (sec < 0)
		return current->timer_slack_ns;
	/* 0.1% of the remaining time (0.5% for niced tasks), at most 100 ms. */
	u64 divfactor = task_nice(current) > 0 ? 200 : 1000;
	constexpr u64 MAX_SLACK = 100 * 1000000ULL;
	u64 slack;
	if ((u64)sec > MAX_SLACK / (1000000000ULL / divfactor))
		slack = MAX_SLACK;
	else
		slack = (u64)sec * (1000000000ULL / divfactor) + (u64)nsec / divfactor;
	if (slack > MAX_SLACK)
		slack = MAX_SLACK;
	return slack < current->timer_slack_ns ? current->timer_slack_ns : slack;
}

int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec)
{
	if (sec < 0 || nsec < 0 || nsec >= 1000000000L)
		return -EINVAL;
	if (!sec && !nsec) {
		to->tv_sec = to->tv_nsec = 0;
	} else {
		struct timespec64 now;
		ktime_get_ts64(&now);
		to->tv_sec = now.tv_sec + sec;
		to->tv_nsec = now.tv_nsec + nsec;
		if (to->tv_nsec >= 1000000000L) {
			to->tv_sec++;
			to->tv_nsec -= 1000000000L;
		}
		if (to->tv_sec < now.tv_sec)	/* saturate */
			to->tv_sec = 0x7fffffffffffffffL, to->tv_nsec = 999999999L;
	}
	return 0;
}

int do_sys_poll_kernel(struct pollfd_record *fds, unsigned int nfds, struct timespec64 *end_time)
{
	struct poll_wqueues table;
	poll_table *pt;
	int count = 0;
	bool timed_out = false;

	if (nfds > rlimit_nofile())
		return -EINVAL;
	poll_initwait(&table);
	pt = &table.pt;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt->_qproc = nullptr;
		timed_out = true;
	}
	for (;;) {
		for (unsigned int i = 0; i < nfds; i++) {
			if (do_pollfd(&fds[i], pt)) {
				count++;
				pt->_qproc = nullptr;
			}
		}
		pt->_qproc = nullptr;
		if (!count) {
			count = table.error;
			if (signal_pending(current))
				count = -ERESTARTNOHAND;
		}
		if (count || timed_out)
			break;
		if (poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, end_time))
			timed_out = true;
	}
	poll_freewait(&table);
	return count;
}

namespace {
/* The end of pselect6 and ppoll: the temporary mask goes back unless the
 * call restarts (then it goes back after the handler ran), and the time
 * left is written back so that a restart waits only for the rest. */
long poll_select_finish(struct timespec64 *end_time, struct timespec64 __user *utime, long ret)
{
	if (ret == -ERESTARTNOHAND) {
		if (!utime)
			return ret;
	} else {
		restore_saved_sigmask();
		if (!utime)
			return ret;
	}
	if (!end_time->tv_sec && !end_time->tv_nsec)
		return ret;
	struct timespec64 now, rts;
	ktime_get_ts64(&now);
	rts = timespec64_sub(*end_time, now);
	if (rts.tv_sec < 0)
		rts.tv_sec = rts.tv_nsec = 0;
	if (copy_to_user(utime, &rts, sizeof(rts)) && ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}
} // namespace

long sys_ppoll(struct pollfd_record *ufds, unsigned int nfds, const struct timespec64 *tsp, const void *sigmask,
	       size_t sigsetsize)
{
	struct timespec64 end_time, *to = nullptr;
	constexpr unsigned STACK_RECORDS = 30;
	struct pollfd_record stack_fds[STACK_RECORDS];
	struct pollfd_record *fds = stack_fds;

	if (tsp) {
		struct timespec64 ts;
		if (copy_from_user(&ts, tsp, sizeof(ts)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	if (int err = set_user_sigmask((const u64 *)sigmask, sigsetsize))
		return err;
	long ret = -EINVAL;
	if (nfds > rlimit_nofile())
		goto out;
	ret = -ENOMEM;
	if (nfds > STACK_RECORDS) {
		fds = (struct pollfd_record *)kvmalloc(nfds * sizeof(*fds), GFP_KERNEL);
		if (!fds)
			goto out;
	}
	ret = -EFAULT;
	if (!copy_from_user(fds, ufds, nfds * sizeof(*fds))) {
		ret = do_sys_poll_kernel(fds, nfds, to);
		for (unsigned int i = 0; i < nfds; i++) {
			if (copy_to_user(&ufds[i].revents, &fds[i].revents, sizeof(short))) {
				ret = -EFAULT;
				break;
			}
		}
	}
	if (fds != stack_fds)
		kvfree(fds);
out:
	return poll_select_finish(&end_time, to ? (struct timespec64 *)tsp : nullptr, ret);
}

int core_sys_select(int n, unsigned long __user *inp, unsigned long __user *outp, unsigned long __user *exp,
		    struct timespec64 *end_time)
{
	if (n < 0)
		return -EINVAL;
	{
		rcu_read_lock();
		struct fdtable *fdt = rcu_dereference(current->files->fdt);
		if ((unsigned)n > fdt->max_fds)
			n = (int)fdt->max_fds;
		rcu_read_unlock();
	}
	constexpr unsigned long BITS = 8 * sizeof(unsigned long);
	unsigned long words = ((unsigned long)n + BITS - 1) / BITS;
	unsigned long bytes = words * sizeof(unsigned long);
	unsigned long stack_bits[256 / sizeof(unsigned long)];
	unsigned long *bits = stack_bits;
	if (6 * words > sizeof(stack_bits) / sizeof(stack_bits[0])) {
		bits = (unsigned long *)kvmalloc(6 * bytes, GFP_KERNEL);
		if (!bits)
			return -ENOMEM;
	}
	unsigned long *in = bits, *out = bits + words, *ex = bits + 2 * words;
	unsigned long *res_in = bits + 3 * words, *res_out = bits + 4 * words, *res_ex = bits + 5 * words;
	int ret = -EFAULT;
	memset(bits, 0, 6 * bytes);
	if ((inp && copy_from_user(in, inp, bytes)) || (outp && copy_from_user(out, outp, bytes)) ||
	    (exp && copy_from_user(ex, exp, bytes)))
		goto out;
	ret = do_select_kernel(n, in, out, ex, res_in, res_out, res_ex, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		if (signal_pending(current)) {
			ret = -ERESTARTNOHAND;
			goto out;
		}
	}
	if ((inp && copy_to_user(inp, res_in, bytes)) || (outp && copy_to_user(outp, res_out, bytes)) ||
	    (exp && copy_to_user(exp, res_ex, bytes)))
		ret = -EFAULT;
out:
	if (bits != stack_bits)
		kvfree(bits);
	return ret;
}

long sys_pselect6(int n, unsigned long __user *inp, unsigned long __user *outp, unsigned long __user *exp,
		  struct timespec64 __user *tsp, void __user *sig)
{
	struct timespec64 end_time, *to = nullptr;
	if (tsp) {
		struct timespec64 ts;
		if (copy_from_user(&ts, tsp, sizeof(ts)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	/* The sixth argument names the mask and its size. */
	struct {
		const u64 __user *mask;
		size_t size;
	} pair = { nullptr, 0 };
	if (sig && copy_from_user(&pair, sig, sizeof(pair)))
		return -EFAULT;
	if (int err = set_user_sigmask(pair.mask, pair.size))
		return err;
	long ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_finish(&end_time, tsp, ret);
}

int do_select_kernel(int n, unsigned long *in, unsigned long *out, unsigned long *ex, unsigned long *res_in,
		     unsigned long *res_out, unsigned long *res_ex, struct timespec64 *end_time)
{
	struct poll_wqueues table;
	poll_table *wait;
	int retval = 0;
	bool timed_out = false;

	/* Every requested descriptor must be open. */
	{
		struct files_struct *files = current->files;
		rcu_read_lock();
		struct fdtable *fdt = rcu_dereference(files->fdt);
		int max = -1;
		for (int i = 0; i < n; i++) {
			unsigned long bit = 1UL << (i % 64);
			unsigned long w = i / 64;
			if (!(((in ? in[w] : 0) | (out ? out[w] : 0) | (ex ? ex[w] : 0)) & bit))
				continue;
			if ((unsigned)i >= fdt->max_fds || !fd_is_open((unsigned)i, fdt)) {
				rcu_read_unlock();
				return -EBADF;
			}
			max = i;
		}
		rcu_read_unlock();
		n = max + 1;
	}
	poll_initwait(&table);
	wait = &table.pt;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		wait->_qproc = nullptr;
		timed_out = true;
	}
	for (;;) {
		for (int i = 0; i < n; i++) {
			unsigned long bit = 1UL << (i % 64);
			unsigned long w = (unsigned long)i / 64;
			unsigned long want_in = in ? in[w] & bit : 0, want_out = out ? out[w] & bit : 0,
				      want_ex = ex ? ex[w] & bit : 0;
			if (!(want_in | want_out | want_ex))
				continue;
			struct fd f = fdget((unsigned)i);
			unsigned mask = EPOLLNVAL;
			if (f.file) {
				wait->_key = POLLEX_SET | (want_in ? POLLIN_SET : 0) | (want_out ? POLLOUT_SET : 0);
				mask = vfs_poll(f.file, wait);
				fdput(f);
			}
			if ((mask & POLLIN_SET) && want_in) {
				res_in[w] |= bit;
				retval++;
				wait->_qproc = nullptr;
			}
			if ((mask & POLLOUT_SET) && want_out) {
				res_out[w] |= bit;
				retval++;
				wait->_qproc = nullptr;
			}
			if ((mask & POLLEX_SET) && want_ex) {
				res_ex[w] |= bit;
				retval++;
				wait->_qproc = nullptr;
			}
		}
		wait->_qproc = nullptr;
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		if (poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, end_time))
			timed_out = true;
	}
	poll_freewait(&table);
	return retval;
}
