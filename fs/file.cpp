// SPDX-License-Identifier: GPL-2.0
/* Descriptor tables: the lowest-free allocation with the full-words bitmap
 * and the next-free hint, growth in powers of two of 128 slots, lock-free
 * installation and lookup, closing (one, a range, close-on-exec),
 * duplication and the copy at fork.  The table lock guards the bitmaps,
 * the hint, the slots and the table pointer; readers use RCU and the
 * file's reference count and recheck after taking a reference. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/slab.h>
#include <vemar/rcupdate.h>
#include <vemar/bitops.h>
#include <vemar/find.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/preempt.h>
#include <vemar/clone_flags.h>
#include <vemar/compiler.h>

unsigned int sysctl_nr_open = 1024 * 1024;

struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.full_fds_bits = init_files.full_fds_bits_init,
		.rcu = {},
	},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {0},
	.open_fds_init = {0},
	.full_fds_bits_init = {0},
	.fd_array = {},
};

namespace {
constexpr unsigned BITS = 64;

inline unsigned long words(unsigned int nbits) { return (nbits + BITS - 1) / BITS; }

void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

void free_fdtable_rcu(struct rcu_head *rcu)
{
	__free_fdtable(container_of(rcu, struct fdtable, rcu));
}

/* Copy the first max_fds / 64 words of the three bitmaps, zero the rest. */
void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / 8, set = (nfdt->max_fds - count) / 8;

	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset((char *)nfdt->open_fds + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset((char *)nfdt->close_on_exec + cpy, 0, set);
	cpy = (unsigned int)words(count / BITS) * 8;
	set = (unsigned int)words(nfdt->max_fds / BITS) * 8 - cpy;
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, cpy);
	memset((char *)nfdt->full_fds_bits + cpy, 0, set);
}

void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	BUG_ON(nfdt->max_fds < ofdt->max_fds);
	size_t cpy = ofdt->max_fds * sizeof(struct file *);
	size_t set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset((char *)nfdt->fd + cpy, 0, set);
	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

unsigned int roundup_pow_of_two_u(unsigned int n)
{
	unsigned int p = 1;
	while (p < n)
		p <<= 1;
	return p;
}
} // namespace

/* The size a table for descriptor nr gets: 128, 256, 512 ... slots, or
 * "nr_open" rounded up to 64. */
unsigned int fdtable_size_for(unsigned int nr)
{
	unsigned int n = roundup_pow_of_two_u(nr / 128 + 1) * 128;
	if (unlikely(n > sysctl_nr_open))
		n = ((sysctl_nr_open - 1) | (BITS - 1)) + 1;
	return n;
}

namespace {
struct fdtable *alloc_fdtable(unsigned int nr)
{
	nr = fdtable_size_for(nr);
	struct fdtable *fdt = (struct fdtable *)kmalloc(sizeof(struct fdtable), GFP_KERNEL_ACCOUNT);
	if (!fdt)
		return nullptr;
	fdt->max_fds = nr;
	fdt->fd = (struct file **)kvmalloc(nr * sizeof(struct file *), GFP_KERNEL_ACCOUNT);
	if (!fdt->fd)
		goto out_fdt;
	{
		size_t full = (nr / BITS + BITS - 1) / BITS * 8;
		size_t len = 2 * nr / 8 + full;
		if (len < 64)
			len = 64;
		char *data = (char *)kvmalloc(len, GFP_KERNEL_ACCOUNT);
		if (!data)
			goto out_arr;
		fdt->open_fds = (unsigned long *)data;
		data += nr / 8;
		fdt->close_on_exec = (unsigned long *)data;
		data += nr / 8;
		fdt->full_fds_bits = (unsigned long *)data;
	}
	return fdt;
out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
	return nullptr;
}

/* Replace the table by a bigger one; called and returns with the lock
 * held, dropping it meanwhile.  1: the table changed. */
int expand_fdtable(struct files_struct *files, unsigned int nr)
{
	spin_unlock(&files->file_lock);
	struct fdtable *new_fdt = alloc_fdtable(nr);

	/* Every lock-free fd_install must have seen the resize flag or
	 * finished before the slots are copied. */
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();

	spin_lock(&files->file_lock);
	if (!new_fdt)
		return -ENOMEM;
	if (unlikely(new_fdt->max_fds <= nr)) {
		__free_fdtable(new_fdt);
		return -EMFILE;
	}
	struct fdtable *cur_fdt = files_fdtable(files);
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	smp_wmb();
	return 1;
}

inline void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

inline void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS, fdt->full_fds_bits);
}

inline void __set_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->close_on_exec);
}

inline void __clear_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

void __put_unused_fd(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);
	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS;
	unsigned int bitbit = start / BITS;

	bitbit = (unsigned int)find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BITS;
	if (bitbit > maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return (unsigned int)find_next_zero_bit(fdt->open_fds, maxfd, start);
}

int alloc_fd(unsigned int start, unsigned int end, unsigned int flags)
{
	struct files_struct *files = current->files;
	int error;

	if (!files)
		return -EMFILE;
	spin_lock(&files->file_lock);
repeat:
	{
		struct fdtable *fdt = files_fdtable(files);
		unsigned int fd = start;
		if (fd < files->next_fd)
			fd = files->next_fd;
		if (fd < fdt->max_fds)
			fd = find_next_fd(fdt, fd);

		error = -EMFILE;
		if (fd >= end)
			goto out;
		error = expand_files(files, fd);
		if (error < 0)
			goto out;
		if (error)
			goto repeat;

		if (start <= files->next_fd)
			files->next_fd = fd + 1;
		__set_open_fd(fd, fdt);
		if (flags & O_CLOEXEC_BIT)
			__set_close_on_exec(fd, fdt);
		else
			__clear_close_on_exec(fd, fdt);
		error = (int)fd;
		if (unlikely(fdt->fd[fd] != nullptr)) {
			pr_warn("alloc_fd: slot %d not NULL!\n", fd);
			rcu_assign_pointer(fdt->fd[fd], (struct file *)nullptr);
		}
	}
out:
	spin_unlock(&files->file_lock);
	return error;
}

/* Remove fd from the table (the lock held); -22 beyond it, -9 when empty. */
struct file *pick_file(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);
	if (fd >= fdt->max_fds)
		return (struct file *)ERR_PTR(-EINVAL);
	struct file *file = fdt->fd[fd];
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	rcu_assign_pointer(fdt->fd[fd], (struct file *)nullptr);
	__put_unused_fd(files, fd);
	return file;
}

int do_dup2(struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags)
{
	struct fdtable *fdt = files_fdtable(files);
	struct file *tofree = fdt->fd[fd];

	/* Reserved by an open still in progress in another thread. */
	if (!tofree && fd_is_open(fd, fdt)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	get_file(file);
	rcu_assign_pointer(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC_BIT)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return (int)fd;
}

/* How much of the old table a copy needs: up to the last used word. */
unsigned int count_open_files(struct fdtable *fdt)
{
	unsigned int size = fdt->max_fds;
	unsigned int i;
	for (i = size / BITS; i > 0;) {
		if (fdt->open_fds[--i])
			break;
	}
	return (i + 1) * BITS;
}

unsigned int sane_fdtable_size(struct fdtable *fdt, unsigned int max_fds)
{
	unsigned int count = count_open_files(fdt);
	if (max_fds < NR_OPEN_DEFAULT)
		max_fds = NR_OPEN_DEFAULT;
	unsigned int n = count < max_fds ? count : max_fds;
	return (n + BITS - 1) / BITS * BITS;
}

void close_files(struct files_struct *files)
{
	struct fdtable *fdt = files->fdt;
	unsigned int i = 0;
	for (;;) {
		unsigned int j = i / BITS;
		if (j * BITS >= fdt->max_fds)
			break;
		unsigned long set = fdt->open_fds[j];
		while (set) {
			if (set & 1) {
				struct file *file = __atomic_exchange_n(&fdt->fd[i], (struct file *)nullptr,
									__ATOMIC_SEQ_CST);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
			i++;
			set >>= 1;
		}
		i = (j + 1) * BITS;
	}
}

struct file *__fget(unsigned int fd, fmode_t mask, unsigned int refs)
{
	struct files_struct *files = current->files;
	if (!files)
		return nullptr;
	return __fget_files(files, fd, mask, refs);
}

unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	if (!files)
		return 0;
	if (atomic_read(&files->count) == 1) {
		struct fdtable *fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			return 0;
		struct file *file = fdt->fd[fd];
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return (unsigned long)file;
	}
	struct file *file = __fget_files(files, fd, mask, 1);
	if (!file)
		return 0;
	return FDPUT_FPUT | (unsigned long)file;
}
} // namespace

int expand_files(struct files_struct *files, unsigned int nr)
{
	int expanded = 0;
repeat:
	{
		struct fdtable *fdt = files_fdtable(files);
		if (nr < fdt->max_fds)
			return expanded;
		if (nr >= sysctl_nr_open)
			return -EMFILE;
		if (unlikely(files->resize_in_progress)) {
			spin_unlock(&files->file_lock);
			expanded = 1;
			wait_event(files->resize_wait, !files->resize_in_progress);
			spin_lock(&files->file_lock);
			goto repeat;
		}
	}
	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return expanded;
}

unsigned long rlimit_nofile(void)
{
	struct signal_group *sig = current->signal;
	if (!sig)
		return ~0UL;	/* a task without a thread group has no limits */
	return (unsigned long)READ_ONCE(sig->rlim[RLIMIT_NOFILE].rlim_cur);
}

int __get_unused_fd_flags(unsigned int flags, unsigned long nofile)
{
	if (nofile > 0xffffffffUL)
		nofile = 0xffffffffUL;
	return alloc_fd(0, (unsigned int)nofile, flags);
}

int get_unused_fd_flags(unsigned int flags)
{
	return __get_unused_fd_flags(flags, rlimit_nofile());
}

void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

void fd_install(unsigned int fd, struct file *file)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	rcu_read_lock();
	if (unlikely(files->resize_in_progress)) {
		rcu_read_unlock();
		spin_lock(&files->file_lock);
		fdt = files_fdtable(files);
		BUG_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	smp_rmb();
	fdt = rcu_dereference(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	rcu_read_unlock();
}

struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask, unsigned int refs)
{
	struct file *file;

	rcu_read_lock();
	for (;;) {
		struct fdtable *fdt = rcu_dereference(files->fdt);
		if (fd >= fdt->max_fds) {
			file = nullptr;
			break;
		}
		/* The index is clamped to 0 when out of range, also under
		 * speculation. */
		unsigned int idx = fd & (unsigned int)-(int)(fd < fdt->max_fds);
		struct file **slot = &fdt->fd[idx];
		file = rcu_dereference(*slot);
		if (!file)
			break;
		if (unlikely(file->f_mode & mask)) {
			file = nullptr;
			break;
		}
		long c = atomic_long_read(&file->f_count);
		bool got = false;
		while (c != 0) {
			if (atomic_long_try_cmpxchg(&file->f_count, &c, c + (long)refs)) {
				got = true;
				break;
			}
		}
		if (!got)
			continue;	/* being released: look again */
		if (unlikely(rcu_dereference(files->fdt) != fdt || rcu_dereference(*slot) != file)) {
			fput_many(file, refs);
			continue;
		}
		break;
	}
	rcu_read_unlock();
	return file;
}

struct file *fget(unsigned int fd) { return __fget(fd, FMODE_PATH, 1); }
struct file *fget_raw(unsigned int fd) { return __fget(fd, 0, 1); }
struct file *fget_many(unsigned int fd, unsigned int refs) { return __fget(fd, FMODE_PATH, refs); }

struct file *fget_task(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;
	task_lock(task);
	if (task->files)
		file = __fget_files(task->files, fd, 0, 1);
	task_unlock(task);
	return file;
}

unsigned long __fdget(unsigned int fd) { return __fget_light(fd, FMODE_PATH); }
unsigned long __fdget_raw(unsigned int fd) { return __fget_light(fd, 0); }

unsigned long __fdget_pos(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	struct file *file = (struct file *)(v & ~3UL);

	if (file && (file->f_mode & FMODE_ATOMIC_POS)) {
		if (file_count(file) > 1) {
			v |= FDPUT_POS_UNLOCK;
			mutex_lock(&file->f_pos_lock);
		}
	}
	return v;
}

void __f_unlock_pos(struct file *f)
{
	mutex_unlock(&f->f_pos_lock);
}

void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	struct fdtable *fdt = files_fdtable(files);
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	struct files_struct *files = current->files;
	rcu_read_lock();
	struct fdtable *fdt = rcu_dereference(files->fdt);
	bool res = fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *, struct file *, unsigned),
	       const void *p)
{
	int res = 0;
	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (struct fdtable *fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		struct file *file = fdt->fd[n];
		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

int close_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	struct file *file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (IS_ERR(file))
		return -EBADF;
	return filp_close(file, files);
}

int __close_fd_get_file(unsigned int fd, struct file **res)
{
	struct files_struct *files = current->files;
	struct file *file = pick_file(files, fd);
	if (IS_ERR(file)) {
		*res = nullptr;
		return -ENOENT;
	}
	get_file(file);
	*res = file;
	return 0;
}

int close_fd_get_file(unsigned int fd, struct file **res)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	int ret = __close_fd_get_file(fd, res);
	spin_unlock(&files->file_lock);
	return ret;
}

int unshare_fd(unsigned long unshare_flags, unsigned int max_fds, struct files_struct **new_fdp)
{
	struct files_struct *fd = current->files;
	int error = 0;

	if ((unshare_flags & CL_SHARE_FILES) && fd && atomic_read(&fd->count) > 1) {
		*new_fdp = dup_fd(fd, max_fds, &error);
		if (!*new_fdp)
			return error;
	}
	return 0;
}

int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	struct task_struct *me = current;
	struct files_struct *cur_fds = me->files, *fds = nullptr;

	if (flags & ~(CLOSE_RANGE_UNSHARE | CLOSE_RANGE_CLOEXEC))
		return -EINVAL;
	if (fd > max_fd)
		return -EINVAL;

	if (flags & CLOSE_RANGE_UNSHARE) {
		unsigned int max_unshare_fds = 0xffffffffU;
		rcu_read_lock();
		unsigned int max = files_fdtable(cur_fds)->max_fds;
		rcu_read_unlock();
		if (!(flags & CLOSE_RANGE_CLOEXEC) && max_fd >= max - 1)
			max_unshare_fds = fd;
		int ret = unshare_fd(CL_SHARE_FILES, max_unshare_fds, &fds);
		if (ret)
			return ret;
		if (fds)
			swap(cur_fds, fds);
	}

	if (flags & CLOSE_RANGE_CLOEXEC) {
		spin_lock(&cur_fds->file_lock);
		struct fdtable *fdt = files_fdtable(cur_fds);
		unsigned int last = max_fd < fdt->max_fds - 1 ? max_fd : fdt->max_fds - 1;
		for (unsigned int i = fd; i <= last && fd <= last; i++)
			__set_close_on_exec(i, fdt);
		spin_unlock(&cur_fds->file_lock);
	} else {
		for (unsigned long i = fd; i <= max_fd; i++) {
			spin_lock(&cur_fds->file_lock);
			struct file *file = pick_file(cur_fds, (unsigned int)i);
			spin_unlock(&cur_fds->file_lock);
			if (IS_ERR(file)) {
				if (PTR_ERR(file) == -EINVAL)
					break;
				continue;
			}
			filp_close(file, cur_fds);
			cond_resched();
		}
	}

	if (fds) {
		task_lock(me);
		me->files = cur_fds;
		task_unlock(me);
		put_files_struct(fds);
	}
	return 0;
}

void do_close_on_exec(struct files_struct *files)
{
	spin_lock(&files->file_lock);
	for (unsigned int i = 0;; i++) {
		struct fdtable *fdt = files_fdtable(files);
		unsigned int fd = i * BITS;
		if (fd >= fdt->max_fds)
			break;
		unsigned long set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			if (!(set & 1))
				continue;
			struct file *file = fdt->fd[fd];
			if (!file)
				continue;
			rcu_assign_pointer(fdt->fd[fd], (struct file *)nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
			fdt = files_fdtable(files);
		}
	}
	spin_unlock(&files->file_lock);
}

struct files_struct *dup_fd(struct files_struct *oldf, unsigned int max_fds, int *errorp)
{
	struct files_struct *newf = (struct files_struct *)kmalloc(sizeof(*newf), GFP_KERNEL);
	struct fdtable *old_fdt, *new_fdt;
	unsigned int open_files;

	*errorp = -ENOMEM;
	if (!newf)
		return nullptr;
	memset(newf, 0, sizeof(*newf));
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	__init_waitqueue_head(&newf->resize_wait, "&newf->resize_wait", nullptr);
	newf->next_fd = 0;
	new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->full_fds_bits = newf->full_fds_bits_init;
	new_fdt->fd = &newf->fd_array[0];

	spin_lock(&oldf->file_lock);
	old_fdt = files_fdtable(oldf);
	open_files = sane_fdtable_size(old_fdt, max_fds);

	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt) {
			*errorp = -ENOMEM;
			goto out_release;
		}
		if (unlikely(new_fdt->max_fds < open_files)) {
			__free_fdtable(new_fdt);
			*errorp = -EMFILE;
			goto out_release;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = sane_fdtable_size(old_fdt, max_fds);
	}

	copy_fd_bitmaps(new_fdt, old_fdt, open_files);
	{
		struct file **old_fds = old_fdt->fd, **new_fds = new_fdt->fd;
		for (unsigned int i = open_files; i != 0; i--) {
			struct file *f = *old_fds++;
			if (f) {
				get_file(f);
			} else {
				/* Reserved by an open in progress: free in the copy. */
				__clear_open_fd(open_files - i, new_fdt);
			}
			rcu_assign_pointer(*new_fds++, f);
		}
		spin_unlock(&oldf->file_lock);
		memset(new_fds, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));
	}
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;

out_release:
	kfree(newf);
	return nullptr;
}

void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		struct fdtable *fdt = files->fdt;
		close_files(files);
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		if (files != &init_files)
			kfree(files);
	}
}

struct files_struct *get_files_struct(struct task_struct *task)
{
	task_lock(task);
	struct files_struct *files = task->files;
	if (files)
		atomic_inc(&files->count);
	task_unlock(task);
	return files;
}

int copy_files(unsigned long clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files;
	int error = 0;

	/* A background process may not have any files. */
	if (!oldf)
		return 0;
	if (clone_flags & CL_SHARE_FILES) {
		atomic_inc(&oldf->count);
		return 0;
	}
	struct files_struct *newf = dup_fd(oldf, 0xffffffffU, &error);
	if (!newf)
		return error;
	tsk->files = newf;
	return 0;
}

void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;
	if (files) {
		task_lock(tsk);
		tsk->files = nullptr;
		task_unlock(tsk);
		put_files_struct(files);
	}
}

int f_dupfd(unsigned int from, struct file *file, unsigned int flags)
{
	unsigned long nofile = rlimit_nofile();
	if (from >= nofile)
		return -EINVAL;
	int err = alloc_fd(from, (unsigned int)(nofile > 0xffffffffUL ? 0xffffffffUL : nofile), flags);
	if (err >= 0) {
		get_file(file);
		fd_install((unsigned int)err, file);
	}
	return err;
}

int replace_fd(unsigned int fd, struct file *file, unsigned int flags)
{
	struct files_struct *files = current->files;

	if (!file)
		return close_fd(fd);
	if (fd >= rlimit_nofile())
		return -EBADF;
	spin_lock(&files->file_lock);
	int err = expand_files(files, fd);
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err;
	}
	return do_dup2(files, file, fd, flags);
}

int receive_fd(struct file *file, unsigned int o_flags)
{
	int new_fd = get_unused_fd_flags(o_flags);
	if (new_fd < 0)
		return new_fd;
	fd_install((unsigned int)new_fd, get_file(file));
	return new_fd;
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	struct files_struct *files = current->files;
	int err;

	if ((flags & ~(int)O_CLOEXEC_BIT) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= rlimit_nofile())
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	struct file *file;
	{
		struct fdtable *fdt = files_fdtable(files);
		file = oldfd < fdt->max_fds ? fdt->fd[oldfd] : nullptr;
	}
	if (unlikely(!file)) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	return do_dup2(files, file, newfd, (unsigned int)flags);
}

int ksys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		struct files_struct *files = current->files;
		int retval = (int)oldfd;
		rcu_read_lock();
		struct fdtable *fdt = rcu_dereference(files->fdt);
		if (oldfd >= fdt->max_fds || !rcu_dereference(fdt->fd[oldfd]))
			retval = -EBADF;
		rcu_read_unlock();
		return retval;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

int ksys_dup(unsigned int fildes)
{
	struct file *file = fget_raw(fildes);
	if (!file)
		return -EBADF;
	int ret = get_unused_fd_flags(0);
	if (ret >= 0)
		fd_install((unsigned int)ret, file);
	else
		fput(file);
	return ret;
}

long sys_dup(unsigned int fildes) { return ksys_dup(fildes); }
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags) { return ksys_dup3(oldfd, newfd, flags); }
long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	return __close_range(fd, max_fd, flags);
}
