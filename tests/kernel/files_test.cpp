/* In-kernel cases of open files: opening, creating and closing by name on
 * the root ramfs with the errors of bad flags and missing names, the
 * descriptor calls (dup, dup2, dup3, close_range), status through a
 * descriptor, pipes (merging, packet mode, end of file, -11 and -32),
 * FIFOs opened read-write, and character devices from claim to open.
 * Every case checks the file count back to where it started. */
#include <vemar/ktest.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/cdev.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/poll.h>
#include <vemar/kthread.h>
#include <vemar/eventfd.h>
#include <vemar/anon_inodes.h>
#include <vemar/init_syscalls.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/task_work.h>
#include <vemar/uio.h>
#include <vemar/string.h>

namespace {
long open_name(const char *name, u64 flags, u64 mode)
{
	struct open_how how = {.flags = flags, .mode = mode, .resolve = 0};
	return do_sys_openat2_name(AT_FDCWD, getname_kernel(name), &how);
}

/* Teardown of dropped files runs as the boot task's task work. */
void settle()
{
	task_work_run();
	flush_delayed_fput();
}

void ensure_pipefs()
{
	struct fs_type *t = get_fs_type("pipefs");
	if (t)
		put_filesystem(t);
	else
		init_pipe_fs();	/* initcalls have not run yet */
}

long kread(struct file *f, void *buf, size_t n)
{
	loff_t pos = 0;
	return kernel_read(f, buf, n, (f->f_mode & FMODE_STREAM) ? nullptr : &pos);
}

long kwrite(struct file *f, const void *buf, size_t n)
{
	loff_t pos = 0;
	return kernel_write(f, buf, n, (f->f_mode & FMODE_STREAM) ? nullptr : &pos);
}
} // namespace

KTEST(files, open_create_close_by_name)
{
	long base = get_nr_files();
	(void)init_mkdir("/ktf", 0755);

	long fd = open_name("/ktf/a", O_CREAT | O_RDWR, 0640);
	KT_ASSERT(fd >= 0);
	struct kstat st;
	KT_EXPECT_EQ(vfs_fstat((int)fd, &st), 0);
	KT_EXPECT_EQ(st.mode, (umode_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(st.nlink, 1u);
	struct file *f = fget((unsigned)fd);
	KT_ASSERT(f);
	/* Create, exclusive and truncate are not kept in the stored flags. */
	KT_EXPECT_EQ(f->f_flags & (O_CREAT | O_EXCL | O_TRUNC), 0u);
	KT_EXPECT(f->f_mode & FMODE_WRITER);
	KT_EXPECT(f->f_mode & FMODE_ATOMIC_POS);
	fput(f);
	KT_EXPECT_EQ(sys_close((unsigned)fd), 0);
	KT_EXPECT_EQ(sys_close((unsigned)fd), -EBADF);

	struct {
		const char *name;
		u64 flags, mode;
		long expect;
	} cases[] = {
		{"/ktf/a", O_CREAT | O_EXCL | O_RDWR, 0600, -EEXIST},
		{"/ktf/a", O_DIRECTORY, 0, -ENOTDIR},
		{"/ktf/missing", O_RDONLY, 0, -ENOENT},
		{"/ktf/missing/x", O_CREAT | O_RDWR, 0600, -ENOENT},
		{"/ktf", O_RDWR, 0, -EISDIR},
		{"/ktf/", O_CREAT | O_RDWR, 0600, -EISDIR},
		{"/ktf/a", O_RDONLY, 0644, -EINVAL},		/* mode without create */
		{"/ktf/a", 0x80000000ULL, 0, -EINVAL},		/* unknown bit */
		{"/ktf", O_TMPFILE, 0600, -EINVAL},		/* read-only unnamed file */
	};
	for (auto &c : cases) {
		long r = open_name(c.name, c.flags, c.mode);
		KT_EXPECT_EQ(r, c.expect);
		if (r >= 0)
			sys_close((unsigned)r);
	}

	/* A path-only open gives a file usable only by path calls. */
	fd = open_name("/ktf/a", O_PATH, 0);
	KT_ASSERT(fd >= 0);
	KT_EXPECT(fget((unsigned)fd) == nullptr);
	f = fget_raw((unsigned)fd);
	KT_ASSERT(f);
	KT_EXPECT_EQ(f->f_mode, FMODE_PATH | FMODE_OPENED);
	fput(f);
	KT_EXPECT_EQ(vfs_fstat((int)fd, &st), 0);
	KT_EXPECT_EQ(sys_close((unsigned)fd), 0);

	/* Relative to a directory descriptor. */
	long dfd = open_name("/ktf", O_DIRECTORY | O_RDONLY, 0);
	KT_ASSERT(dfd >= 0);
	struct open_how how = {.flags = O_RDONLY, .mode = 0, .resolve = 0};
	fd = do_sys_openat2_name((int)dfd, getname_kernel("a"), &how);
	KT_EXPECT(fd >= 0);
	sys_close((unsigned)fd);
	fd = do_sys_openat2_name(1000, getname_kernel("a"), &how);
	KT_EXPECT_EQ(fd, -EBADF);
	sys_close((unsigned)dfd);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

KTEST(files, descriptor_calls)
{
	long base = get_nr_files();
	long a = open_name("/", O_DIRECTORY | O_RDONLY, 0);
	KT_ASSERT(a >= 0);

	int d = ksys_dup((unsigned)a);
	KT_EXPECT(d > a);
	KT_EXPECT(!get_close_on_exec((unsigned)d));
	KT_EXPECT_EQ(ksys_dup2((unsigned)a, (unsigned)a), (int)a);
	KT_EXPECT_EQ(ksys_dup3((unsigned)a, (unsigned)a, 0), -EINVAL);
	KT_EXPECT_EQ(ksys_dup3((unsigned)a, 100, O_CLOEXEC_BIT), 100);
	KT_EXPECT(get_close_on_exec(100));
	KT_EXPECT_EQ(ksys_dup3((unsigned)a, 101, 1), -EINVAL);
	KT_EXPECT_EQ(ksys_dup3(900, 101, 0), -EBADF);
	KT_EXPECT_EQ(ksys_dup3((unsigned)a, sysctl_nr_open, 0), -EBADF);	/* the table cannot grow there */
	/* The lowest free number is still handed out after dup2 to 100. */
	int e = ksys_dup((unsigned)a);
	KT_EXPECT_EQ(e, d + 1);

	KT_EXPECT_EQ(sys_close_range(3, 2, 0), -EINVAL);
	KT_EXPECT_EQ(sys_close_range(0, ~0U, 1), -EINVAL);
	KT_EXPECT_EQ(sys_close_range((unsigned)d, ~0U, CLOSE_RANGE_CLOEXEC), 0);
	KT_EXPECT(get_close_on_exec((unsigned)d) && get_close_on_exec((unsigned)e));
	KT_EXPECT_EQ(sys_close_range((unsigned)d, ~0U, 0), 0);
	KT_EXPECT(fget_raw((unsigned)d) == nullptr && fget_raw(100) == nullptr);
	KT_EXPECT_EQ(sys_close((unsigned)a), 0);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

KTEST(files, pipe_merging_packets_and_ends)
{
	ensure_pipefs();
	long base = get_nr_files();
	struct file *p[2];
	char buf[4096];

	KT_ASSERT(create_pipe_files(p, 0) == 0);
	struct pipe_inode_info *pipe = get_pipe_info(p[0], false);
	KT_ASSERT(pipe);
	memset(buf, 'x', 100);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(pipe->head - pipe->tail, 1u);	/* one merged buffer */
	KT_EXPECT_EQ(pipe->bufs[pipe->tail & (pipe->ring_size - 1)].len, 200u);
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), 200);
	KT_EXPECT_EQ(pipe_fcntl(p[0], F_GETPIPE_SZ, 0), 16 * 4096);
	/* A write of a page and a bit: the bit merges into the last buffer,
	 * the rest stays page-aligned. */
	KT_EXPECT_EQ(kwrite(p[1], buf, 10), 10);
	static char big[4096 + 10];
	KT_EXPECT_EQ(kwrite(p[1], big, sizeof(big)), (long)sizeof(big));
	KT_EXPECT_EQ(pipe->head - pipe->tail, 2u);
	KT_EXPECT_EQ(pipe->bufs[pipe->tail & (pipe->ring_size - 1)].len, 20u);
	KT_EXPECT_EQ(pipe_fcntl(p[0], F_SETPIPE_SZ, 4096), -EBUSY);	/* below the occupancy */
	KT_EXPECT_EQ(kread(p[0], big, sizeof(big)), (long)sizeof(big));
	KT_EXPECT_EQ(kread(p[0], big, sizeof(big)), 10);
	KT_EXPECT(pipe->tmp_page != nullptr);	/* a freed page is kept for the next write */
	KT_EXPECT_EQ(pipe_fcntl(p[0], F_SETPIPE_SZ, 5000), 8192);
	KT_EXPECT_EQ(pipe->ring_size, 2u);
	KT_EXPECT_EQ(pipe_fcntl(p[1], F_GETPIPE_SZ, 0), 8192);
	fput(p[0]);
	settle();
	/* No reader left: -32, and SIGPIPE (blocked here, so that it is only
	 * queued). */
	u64 saved_blocked = current->blocked, pipe_only = sigmask(SIGPIPE);
	sigprocmask(0, &pipe_only, nullptr);
	KT_EXPECT_EQ(kwrite(p[1], buf, 1), -EPIPE);
	KT_EXPECT(sigismember(&current->pending.signal, SIGPIPE));
	flush_signals(current);
	__set_current_blocked(&saved_blocked);
	fput(p[1]);

	KT_ASSERT(create_pipe_files(p, O_DIRECT_PACKET | O_NONBLOCK_BIT) == 0);
	pipe = get_pipe_info(p[0], false);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(pipe->head - pipe->tail, 2u);	/* one buffer per packet */
	KT_EXPECT_EQ(kread(p[0], buf, 10), 10);	/* the other 90 bytes are dropped */
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), 100);
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), -EAGAIN);
	/* Full: the non-blocking writer gets -11 once the 16 slots are used. */
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(kwrite(p[1], buf, 1), 1);
	KT_EXPECT_EQ(kwrite(p[1], buf, 1), -EAGAIN);
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), 1);
	fput(p[1]);
	settle();
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), 0);	/* end of file */
	fput(p[0]);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

KTEST(files, fifo_opened_read_write)
{
	long base = get_nr_files();
	(void)init_mkdir("/ktf", 0755);
	KT_EXPECT_EQ(init_mknod("/ktf/fifo", S_IFIFO | 0644, 0), 0);

	/* Non-blocking write-only open without a reader: -6. */
	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktf/fifo", O_WRONLY | O_NONBLOCK_BIT, 0)), -ENXIO);
	struct file *f = filp_open("/ktf/fifo", O_RDWR, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT(f->f_mode & FMODE_STREAM);
	KT_EXPECT_EQ(kwrite(f, "hello", 5), 5);
	char buf[8] = {};
	KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 5);
	KT_EXPECT(memcmp(buf, "hello", 5) == 0);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_SET), -ESPIPE);
	fput(f);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

namespace {
long kt_dev_read(struct kiocb *iocb, struct iov_iter *to)
{
	static const char text[] = "chrdev";
	size_t n = iov_iter_count(to) < 6 ? iov_iter_count(to) : 6;
	size_t done = copy_to_iter(text, n, to);
	iocb->ki_pos += (loff_t)done;
	return (long)done;
}

const struct file_operations kt_dev_fops = {
	.read_iter = kt_dev_read,
};
} // namespace

KTEST(files, character_devices)
{
	long base = get_nr_files();
	int major = register_chrdev(0, "ktdev", &kt_dev_fops);
	KT_ASSERT(major > 0);
	KT_EXPECT(major >= 234 && major <= 254);

	KT_EXPECT_EQ(register_chrdev_region(MKDEV(512, 0), 1, "big"), -EINVAL);
	KT_EXPECT_EQ(__register_chrdev(10, 1048566, 11, "wide", &kt_dev_fops), -EINVAL);
	/* A range across majors is claimed in one part per major. */
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(10, 1048566), 11, "wide"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(11, 0), 1, "x"), -EBUSY);
	unregister_chrdev_region(MKDEV(10, 1048566), 11);
	/* Overlapping claims, on a major no driver of this system holds. */
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(60, 0), 64, "a"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(60, 64), 64, "b"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(60, 60), 10, "c"), -EBUSY);
	unregister_chrdev_region(MKDEV(60, 0), 64);
	unregister_chrdev_region(MKDEV(60, 64), 64);

	(void)init_mkdir("/ktf", 0755);
	KT_EXPECT_EQ(init_mknod("/ktf/dev", S_IFCHR | 0600, new_encode_dev(MKDEV(major, 3))), 0);
	KT_EXPECT_EQ(init_mknod("/ktf/nodev", S_IFCHR | 0600, new_encode_dev(MKDEV(major, 300))), 0);
	struct file *f = filp_open("/ktf/dev", O_RDONLY, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT(f->f_op == &kt_dev_fops);
	KT_EXPECT(!(f->f_mode & FMODE_WRITER));	/* device nodes never take write access */
	char buf[16] = {};
	KT_EXPECT_EQ(kread(f, buf, sizeof(buf)), 6);
	KT_EXPECT(memcmp(buf, "chrdev", 6) == 0);
	fput(f);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktf/nodev", O_RDONLY, 0)), -ENXIO);
	unregister_chrdev((unsigned)major, "ktdev");
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

KTEST(files, table_copied_at_fork)
{
	long a = open_name("/", O_DIRECTORY | O_RDONLY, 0);
	KT_ASSERT(a >= 0);
	int err = 0;
	struct files_struct *copy = dup_fd(current->files, ~0U, &err);
	KT_ASSERT(copy);
	KT_EXPECT(files_fdtable(copy)->fd[a] == files_fdtable(current->files)->fd[a]);
	KT_EXPECT_EQ(file_count(files_fdtable(copy)->fd[a]), 2);
	put_files_struct(copy);
	sys_close((unsigned)a);
	settle();
}

namespace {
struct {
	int fd;
	int done;
	int timed_out;
	int woken;
	short revents;
} poller;

int poll_thread(void *)
{
	struct pollfd_record pfd = {poller.fd, (short)EPOLLIN, 0};
	struct timespec64 soon;
	poll_select_set_timeout(&soon, 0, 20000000);
	poller.timed_out = do_sys_poll_kernel(&pfd, 1, &soon);	/* 0: nothing to read */
	__atomic_store_n(&poller.done, 1, __ATOMIC_RELEASE);
	poller.woken = do_sys_poll_kernel(&pfd, 1, nullptr);	/* until the write */
	poller.revents = pfd.revents;
	__atomic_store_n(&poller.done, 2, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

KTEST(files, poll_on_pipes)
{
	ensure_pipefs();
	long base = get_nr_files();
	struct file *p[2];
	KT_ASSERT(create_pipe_files(p, O_NONBLOCK_BIT) == 0);
	int r = get_unused_fd_flags(0), w = get_unused_fd_flags(0);
	KT_ASSERT(r >= 0 && w >= 0);
	fd_install((unsigned)r, p[0]);
	fd_install((unsigned)w, p[1]);

	struct pollfd_record fds[3] = {
		{r, (short)EPOLLIN, 0}, {w, (short)EPOLLOUT, 0}, {900, (short)EPOLLIN, 0},
	};
	struct timespec64 zero = {};
	KT_EXPECT_EQ(poll_select_set_timeout(&zero, 0, 0), 0);
	KT_EXPECT_EQ(do_sys_poll_kernel(fds, 3, &zero), 2);	/* the writer and the bad descriptor */
	KT_EXPECT_EQ(fds[0].revents, 0);
	KT_EXPECT_EQ(fds[1].revents, (short)EPOLLOUT);
	KT_EXPECT_EQ(fds[2].revents, (short)EPOLLNVAL);
	KT_EXPECT_EQ(kwrite(p[1], "x", 1), 1);
	struct timespec64 soon;
	KT_EXPECT_EQ(poll_select_set_timeout(&soon, 0, 10000000), 0);
	KT_EXPECT_EQ(do_sys_poll_kernel(fds, 1, &soon), 1);
	KT_EXPECT_EQ(fds[0].revents, (short)(EPOLLIN));
	KT_EXPECT_EQ(poll_select_set_timeout(&soon, 0, 1000000000), -EINVAL);

	/* select: readable and writable bits, and -9 for a closed descriptor. */
	unsigned long in[16] = {}, out[16] = {}, rin[16] = {}, rout[16] = {}, rex[16] = {};
	in[0] = 1UL << r;
	out[0] = 1UL << w;
	KT_EXPECT_EQ(do_select_kernel(w + 1, in, out, nullptr, rin, rout, rex, &zero), 2);
	KT_EXPECT_EQ(rin[0], 1UL << r);
	KT_EXPECT_EQ(rout[0], 1UL << w);
	in[0] |= 1UL << 40;
	KT_EXPECT_EQ(do_select_kernel(41, in, out, nullptr, rin, rout, rex, &zero), -EBADF);

	/* Empty again: a short timeout ends the wait with nothing ready, and a
	 * write of another task wakes a sleeping poll.  The sleeps run in a
	 * kernel thread: the cases run on the boot task, which may not sleep. */
	char c;
	KT_EXPECT_EQ(kread(p[0], &c, 1), 1);
	poller.fd = r;
	poller.done = 0;
	KT_ASSERT(kthread_run(poll_thread, nullptr, "kt-poll"));
	while (!__atomic_load_n(&poller.done, __ATOMIC_ACQUIRE))
		schedule();
	KT_EXPECT_EQ(poller.timed_out, 0);
	KT_EXPECT_EQ(kwrite(p[1], "y", 1), 1);
	while (__atomic_load_n(&poller.done, __ATOMIC_ACQUIRE) < 2)
		schedule();
	KT_EXPECT_EQ(poller.woken, 1);
	KT_EXPECT_EQ(poller.revents, (short)EPOLLIN);
	sys_close((unsigned)r);
	sys_close((unsigned)w);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}

KTEST(files, eventfd_counts_and_polls)
{
	anon_inode_init();	/* idempotent; initcalls may not have run */
	long base = get_nr_files();
	KT_EXPECT_EQ(do_eventfd(0, 0x2), -EINVAL);
	int fd = do_eventfd(3, EFD_NONBLOCK | EFD_CLOEXEC);
	KT_ASSERT(fd >= 0);
	KT_EXPECT(get_close_on_exec((unsigned)fd));
	struct file *f = eventfd_fget(fd);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(f->f_flags & (O_ACCMODE | O_NONBLOCK_BIT | O_CLOEXEC_BIT), (unsigned)(O_RDWR | O_NONBLOCK_BIT));
	u64 v = 0;
	KT_EXPECT_EQ(kread(f, &v, 4), -EINVAL);
	KT_EXPECT_EQ(kread(f, &v, 8), 8);
	KT_EXPECT_EQ(v, 3u);
	KT_EXPECT_EQ(kread(f, &v, 8), -EAGAIN);
	struct eventfd_ctx *ctx = eventfd_ctx_fileget(f);
	KT_ASSERT(!IS_ERR(ctx));
	KT_EXPECT_EQ(eventfd_signal(ctx, 5), 5u);
	struct pollfd_record pfd = {fd, (short)(EPOLLIN | EPOLLOUT), 0};
	struct timespec64 zero = {};
	KT_EXPECT_EQ(do_sys_poll_kernel(&pfd, 1, &zero), 1);
	KT_EXPECT_EQ(pfd.revents, (short)(EPOLLIN | EPOLLOUT));
	/* Saturation: signalling stops at 2^64 - 1, which polls as an error. */
	KT_EXPECT_EQ(eventfd_signal(ctx, ~0ULL), ~0ULL - 5);
	pfd.events = (short)(EPOLLIN | EPOLLOUT | EPOLLERR);
	KT_EXPECT_EQ(do_sys_poll_kernel(&pfd, 1, &zero), 1);
	KT_EXPECT_EQ(pfd.revents, (short)(EPOLLIN | EPOLLERR));
	eventfd_ctx_put(ctx);
	fput(f);

	/* Semaphore mode hands out one unit per read; two event files share
	 * one inode. */
	int sem = do_eventfd(2, EFD_SEMAPHORE | EFD_NONBLOCK);
	KT_ASSERT(sem >= 0);
	f = eventfd_fget(sem);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(kread(f, &v, 8), 8);
	KT_EXPECT_EQ(v, 1u);
	KT_EXPECT_EQ(kread(f, &v, 8), 8);
	KT_EXPECT_EQ(kread(f, &v, 8), -EAGAIN);
	fput(f);
	struct kstat a, b;
	KT_EXPECT_EQ(vfs_fstat(fd, &a), 0);
	KT_EXPECT_EQ(vfs_fstat(sem, &b), 0);
	KT_EXPECT_EQ(a.ino, b.ino);
	KT_EXPECT_EQ(PTR_ERR(eventfd_fget(900)), -EBADF);
	sys_close((unsigned)fd);
	sys_close((unsigned)sem);
	settle();
	KT_EXPECT_EQ(get_nr_files(), base);
}
