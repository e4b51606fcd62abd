// stand-ins: host_slab host_mutex host_wait_sbitmap
// Open files on the host: descriptor allocation (lowest free number, the
// hint, reserved slots), table growth in powers of two of 128 slots,
// close_range and its flags, dup2/dup3 rules and the copy at fork; the
// open-flag translation as a table (path-only, unnamed temporary files,
// create-exclusive, openat2's resolve flags and their errors); the area
// check and the 0x7ffff000 clamp; the stat and statx layouts byte by byte;
// the directory record sizes and the pipe size rounding.  The pipe ring
// itself runs in the in-kernel cases, over the real page allocator.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <vemar/file.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/readdir.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/sched.h>
#include <vemar/task_work.h>
#include <vemar/rcupdate.h>
#include "../../fs/internal.h"

namespace {
struct cred host_task_cred;
alignas(64) struct task_struct test_task;
const bool test_task_ready = [] {
	test_task.thread_info.preempt_count = 1ULL << 32;
	host_task_cred.user_ns = &init_user_ns;
	host_task_cred.cap_effective.val = CAP_VALID_MASK;
	atomic_set(&host_task_cred.usage, 1);	/* the task's own reference */
	test_task.cred = test_task.real_cred = &host_task_cred;
	return true;
}();
} // namespace

extern "C" struct task_struct *get_current(void)
{
	return &test_task;
}

namespace {

/* A table of our own for each test, and files that were never opened (so
 * their teardown only frees them). */
class Fd : public ::testing::Test {
protected:
	void SetUp() override
	{
		int err = 0;
		files_ = dup_fd(&init_files, ~0U, &err);
		ASSERT_NE(files_, nullptr);
		test_task.files = files_;
		base_files_ = get_nr_files();
	}
	void TearDown() override
	{
		test_task.files = nullptr;
		put_files_struct(files_);
		task_work_run();
		rcu_barrier();
		EXPECT_EQ(get_nr_files(), base_files_);
	}
	struct file *new_file()
	{
		struct file *f = alloc_empty_file(O_RDONLY, &host_task_cred);
		EXPECT_FALSE(IS_ERR(f));
		f->f_op = &no_ops_;
		return f;
	}
	int open_one()
	{
		int fd = get_unused_fd_flags(0);
		if (fd >= 0)
			fd_install((unsigned)fd, new_file());
		return fd;
	}
	static constexpr struct file_operations no_ops_ = {};
	struct files_struct *files_ = nullptr;
	long base_files_ = 0;
};

TEST_F(Fd, LowestFreeNumberAndHint)
{
	EXPECT_EQ(open_one(), 0);
	EXPECT_EQ(open_one(), 1);
	EXPECT_EQ(open_one(), 2);
	EXPECT_EQ(close_fd(1), 0);
	EXPECT_EQ(close_fd(1), -EBADF);
	EXPECT_EQ(open_one(), 1);
	EXPECT_EQ(ksys_dup2(0, 100), 100);
	EXPECT_EQ(open_one(), 3);
	EXPECT_EQ(ksys_dup2(0, 0), 0);
	EXPECT_EQ(ksys_dup2(7, 7), -EBADF);
	EXPECT_EQ(ksys_dup3(0, 0, 0), -EINVAL);
	EXPECT_EQ(ksys_dup3(0, 5, O_CLOEXEC_BIT), 5);
	EXPECT_TRUE(get_close_on_exec(5));
	EXPECT_EQ(ksys_dup3(0, 6, 0x1), -EINVAL);
	EXPECT_EQ(ksys_dup3(0, sysctl_nr_open, 0), -EBADF);	/* the table cannot grow there */
	EXPECT_EQ(ksys_dup(42), -EBADF);
}

TEST_F(Fd, TablesGrowInPowersOfTwo)
{
	struct { unsigned nr, size; } sizes[] = {
		{0, 128}, {63, 128}, {64, 128}, {127, 128}, {128, 256}, {200, 256}, {255, 256}, {256, 512}, {1000, 1024},
	};
	for (auto &s : sizes)
		EXPECT_EQ(fdtable_size_for(s.nr), s.size) << s.nr;
	unsigned saved = sysctl_nr_open;
	sysctl_nr_open = 100;
	EXPECT_EQ(fdtable_size_for(99), 128u);	/* nr_open rounded up to 64 */
	sysctl_nr_open = 70;
	EXPECT_EQ(fdtable_size_for(69), 128u);
	sysctl_nr_open = saved;

	EXPECT_EQ(open_one(), 0);
	EXPECT_EQ(files_fdtable(files_)->max_fds, 64u);
	EXPECT_EQ(ksys_dup2(0, 64), 64);
	EXPECT_EQ(files_fdtable(files_)->max_fds, 128u);
	EXPECT_EQ(ksys_dup2(0, 200), 200);
	EXPECT_EQ(files_fdtable(files_)->max_fds, 256u);
	/* Everything below survived the two moves. */
	EXPECT_NE(files_fdtable(files_)->fd[0], nullptr);
	EXPECT_NE(files_fdtable(files_)->fd[64], nullptr);
	for (unsigned i = 1; i < 64; i++)
		EXPECT_EQ(open_one(), (int)i);
	EXPECT_EQ(open_one(), 65);	/* the full-word bitmap skips word 0 */
	sysctl_nr_open = 256;
	EXPECT_EQ(ksys_dup2(0, 300), -EBADF);	/* growth refused: -24 becomes -9 */
	sysctl_nr_open = saved;
}

TEST_F(Fd, CloseRange)
{
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(open_one(), i);
	EXPECT_EQ(__close_range(3, 2, 0), -EINVAL);
	EXPECT_EQ(__close_range(0, 9, 1), -EINVAL);
	EXPECT_EQ(__close_range(0, 9, 8), -EINVAL);
	EXPECT_EQ(__close_range(3, ~0U, CLOSE_RANGE_CLOEXEC), 0);
	for (unsigned i = 0; i < 10; i++)
		EXPECT_EQ(get_close_on_exec(i), i >= 3) << i;
	EXPECT_NE(files_fdtable(files_)->fd[9], nullptr);
	EXPECT_EQ(__close_range(3, ~0U, 0), 0);
	for (unsigned i = 0; i < 10; i++)
		EXPECT_EQ(files_fdtable(files_)->fd[i] != nullptr, i < 3) << i;
	EXPECT_EQ(open_one(), 3);
	/* Close on exec closes only what is marked. */
	set_close_on_exec(1, 1);
	do_close_on_exec(files_);
	EXPECT_EQ(files_fdtable(files_)->fd[1], nullptr);
	EXPECT_NE(files_fdtable(files_)->fd[2], nullptr);
	/* Unsharing a table used by one task keeps it. */
	EXPECT_EQ(__close_range(2, ~0U, CLOSE_RANGE_UNSHARE), 0);
	EXPECT_EQ(test_task.files, files_);
	EXPECT_EQ(files_fdtable(files_)->fd[2], nullptr);
}

TEST_F(Fd, ReservedSlotsAtDupAndFork)
{
	EXPECT_EQ(open_one(), 0);
	int reserved = get_unused_fd_flags(0);
	EXPECT_EQ(reserved, 1);
	EXPECT_EQ(ksys_dup2(0, 1), -EBUSY);
	int err = 0;
	struct files_struct *child = dup_fd(files_, ~0U, &err);
	ASSERT_NE(child, nullptr);
	EXPECT_TRUE(fd_is_open(0, files_fdtable(child)));
	EXPECT_FALSE(fd_is_open(1, files_fdtable(child)));	/* free in the child */
	EXPECT_EQ(file_count(files_fdtable(child)->fd[0]), 2);
	put_files_struct(child);
	EXPECT_EQ(file_count(files_fdtable(files_)->fd[0]), 1);
	put_unused_fd(1);
	EXPECT_EQ(open_one(), 1);
}

/* ---- the open-flag translation ---- */

struct how_case {
	u64 flags, mode, resolve;
	int err;
	u32 open_flag, acc_mode, intent, lookup;
	umode_t op_mode;
};

TEST(OpenFlags, StrictTranslation)
{
	const how_case cases[] = {
		/* plain opens */
		{0x0, 0, 0, 0, 0x0, 4, 0x100, 0x1, 0},
		{0x1, 0, 0, 0, 0x1, 2, 0x100, 0x1, 0},
		{0x2, 0, 0, 0, 0x2, 6, 0x100, 0x1, 0},
		{0x3, 0, 0, 0, 0x3, 6, 0x100, 0x1, 0},
		{0x80000 | 0x2, 0, 0, 0, 0x2, 6, 0x100, 0x1, 0},	/* close-on-exec not stored */
		{0x200 | 0x400, 0, 0, 0, 0x600, 4 | 2 | 8, 0x100, 0x1, 0},
		{0x101000, 0, 0, 0, 0x101000, 4, 0x100, 0x1, 0},
		{0x100000, 0, 0, 0, 0x101000, 4, 0x100, 0x1, 0},	/* full sync adds data sync */
		{0x4000 | 0x8000, 0, 0, 0, 0xc000, 4, 0x100, 0x2, 0},
		/* creation */
		{0x41, 0644, 0, 0, 0x41, 2, 0x300, 0x1, 0100644},
		{0xc1, 0600, 0, 0, 0xc1, 2, 0x700, 0x0, 0100600},	/* exclusive never follows */
		{0x41, 010000, 0, -EINVAL, 0, 0, 0, 0, 0},
		{0x1, 0644, 0, -EINVAL, 0, 0, 0, 0, 0},	/* mode without create */
		/* unnamed temporary files */
		{0x404002, 0600, 0, 0, 0x404002, 6, 0x100, 0x3, 0100600},
		{0x404000, 0600, 0, -EINVAL, 0, 0, 0, 0, 0},	/* no write access */
		{0x400002, 0600, 0, -EINVAL, 0, 0, 0, 0, 0},	/* without the directory bit */
		{0x404042, 0600, 0, -EINVAL, 0, 0, 0, 0, 0},	/* with create */
		/* path-only */
		{0x200000, 0, 0, 0, 0x200000, 0, 0, 0x1, 0},
		{0x200000 | 0x4000 | 0x8000 | 0x80000, 0, 0, 0, 0x20c000, 0, 0, 0x2, 0},
		{0x200000 | 0x2, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{0x200000 | 0x40000, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		/* bits users may not pass */
		{0x80000000ULL, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{0x100000000ULL, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{0x20, 0, 0, -EINVAL, 0, 0, 0, 0, 0},
		{0x4000000, 0, 0, 0, 0x0, 4, 0x100, 0x1, 0},	/* no-notification is stripped */
		/* resolve flags */
		{0x0, 0, 0x01, 0, 0x0, 4, 0x100, 0x1 | 0x40000, 0},
		{0x0, 0, 0x02, 0, 0x0, 4, 0x100, 0x1 | 0x20000, 0},
		{0x0, 0, 0x04, 0, 0x0, 4, 0x100, 0x1 | 0x10000, 0},
		{0x0, 0, 0x08, 0, 0x0, 4, 0x100, 0x1 | 0x80000, 0},
		{0x0, 0, 0x10, 0, 0x0, 4, 0x100, 0x1 | 0x100000, 0},
		{0x0, 0, 0x20, 0, 0x0, 4, 0x100, 0x1 | 0x200000, 0},
		{0x0, 0, 0x18, -EINVAL, 0, 0, 0, 0, 0},
		{0x0, 0, 0x40, -EINVAL, 0, 0, 0, 0, 0},
		{0x4000, 0, 0x20, -EAGAIN, 0, 0, 0, 0, 0},
		{0x241, 0600, 0x20, -EAGAIN, 0, 0, 0, 0, 0},
		{0x201, 0, 0x20, -EAGAIN, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		struct open_how how = {c.flags, c.mode, c.resolve};
		struct open_flags op = {};
		int err = build_open_flags(&how, &op);
		EXPECT_EQ(err, c.err) << std::hex << c.flags << " " << c.resolve;
		if (err || c.err)
			continue;
		EXPECT_EQ(op.open_flag, c.open_flag) << std::hex << c.flags;
		EXPECT_EQ(op.acc_mode, c.acc_mode) << std::hex << c.flags;
		EXPECT_EQ(op.intent, c.intent) << std::hex << c.flags;
		EXPECT_EQ(op.lookup_flags, c.lookup) << std::hex << c.flags << " " << c.resolve;
		EXPECT_EQ(op.mode, c.op_mode) << std::hex << c.flags;
	}
}

TEST(OpenFlags, LenientTranslation)
{
	struct { int flags; umode_t mode; u64 out_flags, out_mode; } cases[] = {
		{(int)0x80000000, 0644, 0x0, 0},	/* unknown bit dropped, mode dropped */
		{0x41, 0170644, 0x41, 0644},		/* type bits of the mode dropped */
		{0x200042, 0644, 0x200000, 0},		/* path-only keeps only its companions */
		{0x404002, 0600, 0x404002, 0600},
	};
	for (const auto &c : cases) {
		struct open_how how = build_open_how(c.flags, c.mode);
		EXPECT_EQ(how.flags, c.out_flags) << std::hex << c.flags;
		EXPECT_EQ(how.mode, c.out_mode) << std::hex << c.flags;
		EXPECT_EQ(how.resolve, 0u);
	}
}

/* ---- the area check and the transfer limit ---- */

size_t seen_count;
long count_read(struct file *, char *, size_t count, loff_t *)
{
	seen_count = count;
	return 0;
}
const struct file_operations count_fops = {.read = count_read};

TEST(ReadWrite, AreaCheckAndClamp)
{
	struct file f = {};
	const loff_t max = 0x7fffffffffffffffL;
	struct { fmode_t mode; loff_t pos; size_t count; int err; } cases[] = {
		{0, 0, (size_t)1 << 63, -EINVAL},
		{0, -1, 1, -EINVAL},
		{FMODE_UNSIGNED_OFFSET, -10, 5, 0},
		{FMODE_UNSIGNED_OFFSET, -10, 10, -EOVERFLOW},
		{0, max - 1, 10, -EINVAL},
		{FMODE_UNSIGNED_OFFSET, max - 1, 10, 0},
		{0, max - 10, 10, 0},
		{0, 0, 0x7fffffffffffffffUL, 0},
	};
	for (const auto &c : cases) {
		f.f_mode = c.mode;
		loff_t pos = c.pos;
		EXPECT_EQ(rw_verify_area(READ, &f, &pos, c.count), c.err) << c.pos << " " << c.count;
	}
	EXPECT_EQ(rw_verify_area(READ, &f, nullptr, 5), 0);

	f.f_mode = FMODE_READ | FMODE_CAN_READ;
	f.f_op = &count_fops;
	loff_t pos = 0;
	static char buf[16];
	EXPECT_EQ(vfs_read(&f, buf, 3UL << 30, &pos), 0);
	EXPECT_EQ(seen_count, 0x7ffff000UL);
	EXPECT_EQ(vfs_read(&f, buf, 100, &pos), 0);
	EXPECT_EQ(seen_count, 100UL);
	f.f_mode = FMODE_WRITE;
	EXPECT_EQ(vfs_read(&f, buf, 1, &pos), -EBADF);
	f.f_mode = FMODE_READ;
	EXPECT_EQ(vfs_read(&f, buf, 1, &pos), -EINVAL);
}

/* ---- stat records ---- */

template <typename T> T at(const void *rec, size_t off)
{
	T v;
	memcpy(&v, (const char *)rec + off, sizeof(v));
	return v;
}

struct kstat sample_stat()
{
	struct kstat st = {};
	st.result_mask = 0x17ff;
	st.mode = 0100644;
	st.nlink = 3;
	st.blksize = 4096;
	st.attributes = 0x2000;
	st.attributes_mask = 0x203030;
	st.ino = 0x1122334455667788ULL;
	st.dev = MKDEV(0x123, 0x45678);
	st.rdev = MKDEV(4, 0x301);
	st.uid = KUIDT_INIT(1000);
	st.gid = KGIDT_INIT(100);
	st.size = 0x123456789L;
	st.atime = {1000, 111};
	st.mtime = {2000, 222};
	st.ctime = {3000, 333};
	st.btime = {4000, 444};
	st.blocks = 77;
	st.mnt_id = 9;
	return st;
}

TEST(Stat, SixtyFourBitRecord)
{
	struct kstat st = sample_stat();
	unsigned char rec[128];
	memset(rec, 0xee, sizeof(rec));
	cp_new_stat(&st, (struct stat_record *)rec);
	const u64 dev = (0x78) | (0x123 << 8) | ((u64)(0x45678 & ~0xff) << 12);
	EXPECT_EQ(at<u64>(rec, 0), dev);
	EXPECT_EQ(at<u64>(rec, 8), st.ino);
	EXPECT_EQ(at<u32>(rec, 16), 0100644u);
	EXPECT_EQ(at<u32>(rec, 20), 3u);
	EXPECT_EQ(at<u32>(rec, 24), 1000u);
	EXPECT_EQ(at<u32>(rec, 28), 100u);
	EXPECT_EQ(at<u64>(rec, 32), (u64)((0x01) | (4 << 8) | (0x300 << 12)));
	EXPECT_EQ(at<u64>(rec, 40), 0u);
	EXPECT_EQ(at<s64>(rec, 48), 0x123456789L);
	EXPECT_EQ(at<s32>(rec, 56), 4096);
	EXPECT_EQ(at<u32>(rec, 60), 0u);
	EXPECT_EQ(at<s64>(rec, 64), 77);
	EXPECT_EQ(at<s64>(rec, 72), 1000);
	EXPECT_EQ(at<u64>(rec, 80), 111u);
	EXPECT_EQ(at<s64>(rec, 88), 2000);
	EXPECT_EQ(at<u64>(rec, 96), 222u);
	EXPECT_EQ(at<s64>(rec, 104), 3000);
	EXPECT_EQ(at<u64>(rec, 112), 333u);
	EXPECT_EQ(at<u64>(rec, 120), 0u);
}

TEST(Stat, StatxRecord)
{
	struct kstat st = sample_stat();
	unsigned char rec[256];
	memset(rec, 0xee, sizeof(rec));
	cp_statx(&st, (struct statx_record *)rec);
	EXPECT_EQ(at<u32>(rec, 0), 0x17ffu);
	EXPECT_EQ(at<u32>(rec, 4), 4096u);
	EXPECT_EQ(at<u64>(rec, 8), 0x2000u);
	EXPECT_EQ(at<u32>(rec, 16), 3u);
	EXPECT_EQ(at<u32>(rec, 20), 1000u);
	EXPECT_EQ(at<u32>(rec, 24), 100u);
	EXPECT_EQ(at<u16>(rec, 28), 0100644u);
	EXPECT_EQ(at<u16>(rec, 30), 0u);
	EXPECT_EQ(at<u64>(rec, 32), st.ino);
	EXPECT_EQ(at<u64>(rec, 40), 0x123456789u);
	EXPECT_EQ(at<u64>(rec, 48), 77u);
	EXPECT_EQ(at<u64>(rec, 56), 0x203030u);
	const struct { size_t off; s64 sec; u32 nsec; } times[] = {
		{64, 1000, 111}, {80, 4000, 444}, {96, 3000, 333}, {112, 2000, 222},
	};
	for (const auto &t : times) {
		EXPECT_EQ(at<s64>(rec, t.off), t.sec) << t.off;
		EXPECT_EQ(at<u32>(rec, t.off + 8), t.nsec) << t.off;
		EXPECT_EQ(at<u32>(rec, t.off + 12), 0u) << t.off;
	}
	EXPECT_EQ(at<u32>(rec, 128), 4u);
	EXPECT_EQ(at<u32>(rec, 132), 0x301u);
	EXPECT_EQ(at<u32>(rec, 136), 0x123u);
	EXPECT_EQ(at<u32>(rec, 140), 0x45678u);
	EXPECT_EQ(at<u64>(rec, 144), 9u);
	for (size_t i = 152; i < 256; i++)
		EXPECT_EQ(rec[i], 0) << i;
}

TEST(Dirents, RecordSizes)
{
	/* 19 bytes of header, the name, its NUL, rounded up to 8. */
	const struct { int namelen; unsigned reclen; } cases[] = {
		{1, 24}, {4, 24}, {5, 32}, {12, 32}, {13, 40}, {255, 280},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dirent64_reclen(c.namelen), c.reclen) << c.namelen;
	EXPECT_EQ(verify_dirent_name("a", 1), 0);
	EXPECT_EQ(verify_dirent_name("a/b", 3), -EIO);
	EXPECT_EQ(verify_dirent_name("", 0), -EIO);
}

TEST(PipeSizes, Rounding)
{
	const struct { unsigned long in; unsigned out; } rounds[] = {
		{0, 4096}, {1, 4096}, {4096, 4096}, {5000, 8192}, {65536, 65536}, {1UL << 31, 1U << 31},
		{(1UL << 31) + 1, 0},
	};
	for (const auto &c : rounds)
		EXPECT_EQ(round_pipe_size(c.in), c.out) << c.in;
}

} // namespace
