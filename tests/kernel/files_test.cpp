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
#include <vemar/init_syscalls.h>
#include <vemar/sched.h>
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
	KT_EXPECT_EQ(pipe_fcntl(p[0], F_SETPIPE_SZ, 5000), 8192);
	fput(p[0]);
	settle();
	/* No reader left: -32. */
	KT_EXPECT_EQ(kwrite(p[1], buf, 1), -EPIPE);
	fput(p[1]);

	KT_ASSERT(create_pipe_files(p, O_DIRECT_PACKET | O_NONBLOCK_BIT) == 0);
	pipe = get_pipe_info(p[0], false);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(kwrite(p[1], buf, 100), 100);
	KT_EXPECT_EQ(pipe->head - pipe->tail, 2u);	/* one buffer per packet */
	KT_EXPECT_EQ(kread(p[0], buf, 10), 10);	/* the other 90 bytes are dropped */
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), 100);
	KT_EXPECT_EQ(kread(p[0], buf, sizeof(buf)), -EAGAIN);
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
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(10, 0), 64, "a"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(10, 64), 64, "b"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(10, 60), 10, "c"), -EBUSY);
	unregister_chrdev_region(MKDEV(10, 0), 64);
	unregister_chrdev_region(MKDEV(10, 64), 64);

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
