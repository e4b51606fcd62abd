// stand-ins: host_slab
// File locks on the host, over an inode and open files that were never
// opened: the byte-range merge and split rules, conflicts between owners
// and between open files, the waiter tree and its wake-ups, the deadlock
// walk with its bound of 11 compared roots, flock's per-file rules, the
// release at close, and the conversion of the fcntl description with its
// range and overflow errors.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <vemar/filelock.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>

namespace {

struct Lock {
	loff_t start, end;
	int type;
	void *owner;
};

class Locks : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static bool ready = [] {
			filelock_init();
			return true;
		}();
		(void)ready;
	}
	void SetUp() override
	{
		memset(&sb_, 0, sizeof(sb_));
		memset(&inode_, 0, sizeof(inode_));
		inode_.i_sb = &sb_;
		inode_.i_ino = 42;
		for (auto &f : files_) {
			memset(&f, 0, sizeof(f));
			f.f_inode = &inode_;
			f.f_op = &no_ops_;
			f.f_mode = FMODE_READ | FMODE_WRITE;
		}
	}
	void TearDown() override
	{
		/* Nothing may be left: the leak report would say so. */
		for (void *o : { owner(0), owner(1), owner(2) })
			unlock_all(o);
		for (auto &f : files_) {
			unlock_all(&f);
			flock_req(&f, F_UNLCK);
		}
		locks_free_lock_context(&inode_);
	}
	static void *owner(int i) { return (void *)(uintptr_t)(0x1000 * (i + 1)); }

	/* A byte-range request of owner o on [start, end], made in place (the
	 * record's lists point at themselves). */
	void req(struct file_lock &fl, void *o, int type, loff_t start, loff_t end, unsigned flags = 0)
	{
		locks_init_lock(&fl);
		fl.fl_owner = o;
		fl.fl_file = &files_[0];
		fl.fl_flags = FL_POSIX | flags;
		fl.fl_type = (u8)type;
		fl.fl_start = start;
		fl.fl_end = end;
		fl.fl_pid = 7;
	}
	int set(void *o, int type, loff_t start, loff_t end, unsigned flags = 0)
	{
		struct file_lock fl;
		req(fl, o, type, start, end, flags);
		return posix_lock_inode(&inode_, &fl, nullptr);
	}
	void unlock_all(void *o) { set(o, F_UNLCK, 0, OFFSET_MAX); }
	int flock_req(struct file *f, int type, unsigned flags = 0)
	{
		struct file_lock fl;
		locks_init_lock(&fl);
		fl.fl_owner = f;
		fl.fl_file = f;
		fl.fl_flags = FL_FLOCK | flags;
		fl.fl_type = (u8)type;
		fl.fl_end = OFFSET_MAX;
		return flock_lock_inode(&inode_, &fl);
	}
	std::vector<Lock> posix_list()
	{
		std::vector<Lock> out;
		auto *ctx = (struct file_lock_ctx *)inode_.i_lock_context;
		if (!ctx)
			return out;
		struct file_lock *fl;
		list_for_each_entry(fl, &ctx->flc_posix, fl_list)
			out.push_back({ fl->fl_start, fl->fl_end, fl->fl_type, fl->fl_owner });
		return out;
	}
	size_t flock_count()
	{
		auto *ctx = (struct file_lock_ctx *)inode_.i_lock_context;
		size_t n = 0;
		struct list_head *p;
		if (ctx)
			list_for_each(p, &ctx->flc_flock)
				n++;
		return n;
	}
	static constexpr struct file_operations no_ops_ = {};
	struct super_block sb_;
	struct inode inode_;
	struct file files_[3];
};

bool operator==(const Lock &a, const Lock &b)
{
	return a.start == b.start && a.end == b.end && a.type == b.type && a.owner == b.owner;
}

TEST_F(Locks, NoContextUntilTheFirstLockRequest)
{
	EXPECT_EQ(set(owner(0), F_UNLCK, 0, 10), 0);
	EXPECT_EQ(inode_.i_lock_context, nullptr);
	EXPECT_EQ(flock_req(&files_[0], F_UNLCK, FL_EXISTS), -ENOENT);
	EXPECT_EQ(inode_.i_lock_context, nullptr);
	EXPECT_EQ(set(owner(0), F_RDLCK, 0, 10), 0);
	EXPECT_NE(inode_.i_lock_context, nullptr);
}

TEST_F(Locks, MergeSplitAndUnlockRanges)
{
	void *a = owner(0);
	/* Touching write locks merge. */
	EXPECT_EQ(set(a, F_WRLCK, 0, 99), 0);
	EXPECT_EQ(set(a, F_WRLCK, 100, 199), 0);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 0, 199, F_WRLCK, a } }));
	unlock_all(a);
	EXPECT_TRUE(posix_list().empty());

	/* A write inside a read lock splits it in three. */
	EXPECT_EQ(set(a, F_RDLCK, 0, 99), 0);
	EXPECT_EQ(set(a, F_WRLCK, 50, 59), 0);
	EXPECT_EQ(posix_list(),
		  (std::vector<Lock>{ { 0, 49, F_RDLCK, a }, { 50, 59, F_WRLCK, a }, { 60, 99, F_RDLCK, a } }));
	/* Taking the middle back to read merges all three again. */
	EXPECT_EQ(set(a, F_RDLCK, 50, 59), 0);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 0, 99, F_RDLCK, a } }));

	/* Unlocking a hole leaves both sides. */
	EXPECT_EQ(set(a, F_UNLCK, 50, 59), 0);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 0, 49, F_RDLCK, a }, { 60, 99, F_RDLCK, a } }));
	/* A lock over both and the gap swallows them. */
	EXPECT_EQ(set(a, F_WRLCK, 10, 200), 0);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 0, 9, F_RDLCK, a }, { 10, 200, F_WRLCK, a } }));
	/* To end of file: the last byte never overflows in the merge. */
	EXPECT_EQ(set(a, F_WRLCK, 201, OFFSET_MAX), 0);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 0, 9, F_RDLCK, a }, { 10, OFFSET_MAX, F_WRLCK, a } }));
	/* Unlock with FL_EXISTS of a range with no lock. */
	unlock_all(a);
	EXPECT_EQ(set(a, F_UNLCK, 5, 6, FL_EXISTS), -ENOENT);
}

TEST_F(Locks, ConflictsBetweenOwners)
{
	void *a = owner(0), *b = owner(1);
	EXPECT_EQ(set(a, F_WRLCK, 10, 19), 0);
	/* The same owner never conflicts with itself. */
	EXPECT_EQ(set(a, F_RDLCK, 15, 30), 0);
	struct file_lock conf;
	locks_init_lock(&conf);
	struct file_lock r;
	req(r, b, F_RDLCK, 0, 10);
	EXPECT_EQ(posix_lock_inode(&inode_, &r, &conf), -EAGAIN);
	EXPECT_EQ(conf.fl_owner, a);
	EXPECT_EQ(conf.fl_start, 10);
	EXPECT_EQ(conf.fl_end, 14);
	EXPECT_EQ(conf.fl_type, F_WRLCK);
	/* Readers share; a write next to the range does not touch it. */
	EXPECT_EQ(set(b, F_RDLCK, 20, 40), 0);
	EXPECT_EQ(set(b, F_WRLCK, 31, 50), 0);
	EXPECT_EQ(set(b, F_WRLCK, 30, 30), -EAGAIN);
	/* A test request (FL_ACCESS) finds the conflict but sets nothing. */
	size_t before = posix_list().size();
	EXPECT_EQ(set(owner(2), F_RDLCK, 0, 100, FL_ACCESS), -EAGAIN);
	EXPECT_EQ(set(owner(2), F_RDLCK, 60, 100, FL_ACCESS), 0);
	EXPECT_EQ(posix_list().size(), before);
}

TEST_F(Locks, WaitersFormATreeAndWakeOnRelease)
{
	void *a = owner(0), *b = owner(1), *c = owner(2);
	EXPECT_EQ(set(a, F_WRLCK, 0, 9), 0);
	struct file_lock rb;
	req(rb, b, F_WRLCK, 0, 0, FL_SLEEP);
	struct file_lock rc;
	req(rc, c, F_WRLCK, 0, 0, FL_SLEEP);
	EXPECT_EQ(posix_lock_inode(&inode_, &rb, nullptr), FILE_LOCK_DEFERRED);
	EXPECT_EQ(posix_lock_inode(&inode_, &rc, nullptr), FILE_LOCK_DEFERRED);
	/* C conflicts with B's waiting request too: it waits below B. */
	EXPECT_EQ(rc.fl_blocker, &rb);
	ASSERT_NE(rb.fl_blocker, nullptr);
	EXPECT_EQ(rb.fl_blocker->fl_owner, a);
	/* A's release wakes B only. */
	unlock_all(a);
	EXPECT_EQ(rb.fl_blocker, nullptr);
	EXPECT_EQ(rc.fl_blocker, &rb);
	EXPECT_EQ(posix_lock_inode(&inode_, &rb, nullptr), 0);
	/* B's waiter moved to the lock B now holds. */
	ASSERT_NE(rc.fl_blocker, nullptr);
	EXPECT_EQ(rc.fl_blocker->fl_owner, b);
	EXPECT_NE(rc.fl_blocker, &rb);
	EXPECT_EQ(locks_delete_block(&rb), -ENOENT);
	EXPECT_EQ(locks_delete_block(&rc), 0);
	EXPECT_EQ(rc.fl_blocker, nullptr);
}

TEST_F(Locks, DeadlockDetection)
{
	void *a = owner(0), *b = owner(1);
	EXPECT_EQ(set(a, F_WRLCK, 0, 0), 0);
	EXPECT_EQ(set(b, F_WRLCK, 1, 1), 0);
	struct file_lock wa;
	req(wa, a, F_WRLCK, 1, 1, FL_SLEEP);
	EXPECT_EQ(posix_lock_inode(&inode_, &wa, nullptr), FILE_LOCK_DEFERRED);
	EXPECT_EQ(set(b, F_WRLCK, 0, 0, FL_SLEEP), -EDEADLK);
	/* Once A no longer waits, B may wait for A. */
	EXPECT_EQ(locks_delete_block(&wa), 0);
	struct file_lock wb;
	req(wb, b, F_WRLCK, 0, 0, FL_SLEEP);
	EXPECT_EQ(posix_lock_inode(&inode_, &wb, nullptr), FILE_LOCK_DEFERRED);
	EXPECT_EQ(locks_delete_block(&wb), 0);
}

/* Owner k holds byte k and waits for byte k + 1; the last owner then asks
 * for byte 0.  Closing the cycle takes n - 1 compared roots. */
int chain(int n)
{
	struct super_block sb = {};
	struct inode inode = {};
	struct file file = {};
	static constexpr struct file_operations ops = {};
	inode.i_sb = &sb;
	file.f_inode = &inode;
	file.f_op = &ops;
	std::vector<struct file_lock> waits((size_t)n);
	auto mk = [&](struct file_lock &fl, int k, loff_t byte, unsigned flags) {
		locks_init_lock(&fl);
		fl.fl_owner = (void *)(uintptr_t)(0x100 + k);
		fl.fl_file = &file;
		fl.fl_flags = FL_POSIX | flags;
		fl.fl_type = F_WRLCK;
		fl.fl_start = fl.fl_end = byte;
	};
	for (int k = 0; k < n; k++) {
		struct file_lock fl;
		mk(fl, k, k, 0);
		EXPECT_EQ(posix_lock_inode(&inode, &fl, nullptr), 0);
	}
	for (int k = 0; k + 1 < n; k++) {
		mk(waits[(size_t)k], k, k + 1, FL_SLEEP);
		EXPECT_EQ(posix_lock_inode(&inode, &waits[(size_t)k], nullptr), FILE_LOCK_DEFERRED);
	}
	struct file_lock last;
	mk(last, n - 1, 0, FL_SLEEP);
	int r = posix_lock_inode(&inode, &last, nullptr);
	locks_delete_block(&last);
	for (int k = 0; k + 1 < n; k++)
		locks_delete_block(&waits[(size_t)k]);
	for (int k = 0; k < n; k++) {
		struct file_lock fl;
		mk(fl, k, 0, 0);
		fl.fl_type = F_UNLCK;
		fl.fl_end = OFFSET_MAX;
		posix_lock_inode(&inode, &fl, nullptr);
	}
	locks_free_lock_context(&inode);
	return r;
}

TEST_F(Locks, DeadlockWalkComparesAtMostElevenRoots)
{
	EXPECT_EQ(chain(3), -EDEADLK);
	EXPECT_EQ(chain(12), -EDEADLK);		/* 11 roots */
	EXPECT_EQ(chain(13), FILE_LOCK_DEFERRED);	/* a 12th would be needed */
}

TEST_F(Locks, OpenFileLocksConflictAcrossFilesOfOneProcess)
{
	/* OFD locks are owned by the open file. */
	struct file_lock r1;
	req(r1, &files_[0], F_WRLCK, 0, 9, FL_OFDLCK);
	EXPECT_EQ(posix_lock_inode(&inode_, &r1, nullptr), 0);
	struct file_lock r2;
	req(r2, &files_[1], F_WRLCK, 5, 5, FL_OFDLCK);
	r2.fl_file = &files_[1];
	EXPECT_EQ(posix_lock_inode(&inode_, &r2, nullptr), -EAGAIN);
	/* A process-owned lock conflicts with them as well. */
	EXPECT_EQ(set(owner(0), F_RDLCK, 0, 0), -EAGAIN);
	/* Closing the file drops its OFD locks. */
	locks_remove_file(&files_[0]);
	EXPECT_TRUE(posix_list().empty());
}

TEST_F(Locks, FlockIsPerOpenFile)
{
	struct file *one = &files_[0], *two = &files_[1];
	EXPECT_EQ(flock_req(one, F_WRLCK), 0);
	/* The same open file (a dup'ed descriptor) does not conflict. */
	EXPECT_EQ(flock_req(one, F_WRLCK), 0);
	EXPECT_EQ(flock_count(), 1u);
	EXPECT_EQ(flock_req(two, F_RDLCK), -EAGAIN);
	EXPECT_EQ(flock_req(one, F_RDLCK), 0);	/* downgrade */
	EXPECT_EQ(flock_count(), 1u);
	EXPECT_EQ(flock_req(two, F_RDLCK), 0);
	EXPECT_EQ(flock_count(), 2u);
	EXPECT_EQ(flock_req(two, F_WRLCK), -EAGAIN);	/* the old lock went: not atomic */
	EXPECT_EQ(flock_count(), 1u);
	/* A blocked request wakes when the holder unlocks. */
	struct file_lock w;
	locks_init_lock(&w);
	w.fl_owner = w.fl_file = two;
	w.fl_flags = FL_FLOCK | FL_SLEEP;
	w.fl_type = F_WRLCK;
	w.fl_end = OFFSET_MAX;
	EXPECT_EQ(flock_lock_inode(&inode_, &w), FILE_LOCK_DEFERRED);
	EXPECT_NE(w.fl_blocker, nullptr);
	locks_remove_file(one);
	EXPECT_EQ(w.fl_blocker, nullptr);
	EXPECT_EQ(flock_lock_inode(&inode_, &w), 0);
	EXPECT_EQ(flock_req(two, F_UNLCK, FL_EXISTS), 0);
	EXPECT_EQ(flock_req(two, F_UNLCK, FL_EXISTS), -ENOENT);
	/* Legacy mandatory-style locks conflict with nothing. */
	EXPECT_EQ(flock_req(one, F_WRLCK), 0);
	EXPECT_EQ(flock_req(two, LOCK_MAND | LOCK_READ), 0);
}

TEST_F(Locks, CloseReleasesTheOwnersLocksOnTheInode)
{
	void *a = owner(0), *b = owner(1);
	EXPECT_EQ(set(a, F_WRLCK, 0, 9), 0);
	struct file_lock other;
	req(other, a, F_RDLCK, 100, 109);
	other.fl_file = &files_[1];	/* set through another descriptor */
	EXPECT_EQ(posix_lock_inode(&inode_, &other, nullptr), 0);
	EXPECT_EQ(set(b, F_RDLCK, 200, 209), 0);
	locks_remove_posix(&files_[2], a);
	EXPECT_EQ(posix_list(), (std::vector<Lock>{ { 200, 209, F_RDLCK, b } }));
}

TEST_F(Locks, DescriptionConversion)
{
	struct file *f = &files_[0];
	inode_.i_size = 1000;
	f->f_pos = 300;
	struct {
		short type, whence;
		loff_t start, len;
		int err;
		loff_t fs, fe;
	} cases[] = {
		{ F_RDLCK, 0, 10, 5, 0, 10, 14 },
		{ F_WRLCK, 0, 10, 0, 0, 10, OFFSET_MAX },
		{ F_UNLCK, 1, -100, 10, 0, 200, 209 },
		{ F_RDLCK, 2, -10, 0, 0, 990, OFFSET_MAX },
		{ F_RDLCK, 0, 10, -5, 0, 5, 9 },
		{ F_RDLCK, 0, 10, -10, 0, 0, 9 },
		{ F_RDLCK, 0, 10, -11, -EINVAL, 0, 0 },
		{ F_RDLCK, 0, -10, 1, -EINVAL, 0, 0 },
		{ F_RDLCK, 0, OFFSET_MAX, 2, -EOVERFLOW, 0, 0 },
		{ F_RDLCK, 0, OFFSET_MAX, 1, 0, OFFSET_MAX, OFFSET_MAX },
		{ F_RDLCK, 2, OFFSET_MAX, 1, -EOVERFLOW, 0, 0 },
		{ F_RDLCK, 3, 0, 0, -EINVAL, 0, 0 },
		{ 3, 0, 0, 0, -EINVAL, 0, 0 },
	};
	for (auto &c : cases) {
		struct flock l = {};
		l.l_type = c.type;
		l.l_whence = c.whence;
		l.l_start = c.start;
		l.l_len = c.len;
		struct file_lock fl;
		locks_init_lock(&fl);
		int err = flock64_to_posix_lock(f, &fl, &l);
		EXPECT_EQ(err, c.err) << c.whence << " " << c.start << " " << c.len;
		if (err)
			continue;
		EXPECT_EQ(fl.fl_start, c.fs) << c.start << " " << c.len;
		EXPECT_EQ(fl.fl_end, c.fe) << c.start << " " << c.len;
		EXPECT_EQ(fl.fl_flags, (unsigned)FL_POSIX);
		EXPECT_EQ(fl.fl_owner, current->files);
		EXPECT_EQ(fl.fl_file, f);
	}
}

TEST_F(Locks, GetlkReportsTheConflictingLock)
{
	struct file *f = &files_[0];
	EXPECT_EQ(set(owner(0), F_WRLCK, 10, 19), 0);
	struct flock l = {};
	l.l_type = F_RDLCK;
	l.l_start = 0;
	l.l_len = 100;
	EXPECT_EQ(fcntl_getlk(f, F_GETLK, &l), 0);
	EXPECT_EQ(l.l_type, F_WRLCK);
	EXPECT_EQ(l.l_start, 10);
	EXPECT_EQ(l.l_len, 10);
	EXPECT_EQ(l.l_pid, 7);
	l = {};
	l.l_type = F_UNLCK;
	EXPECT_EQ(fcntl_getlk(f, F_GETLK, &l), -EINVAL);
	l.l_type = F_WRLCK;
	l.l_pid = 3;
	EXPECT_EQ(fcntl_getlk(f, F_OFD_GETLK, &l), -EINVAL);
	l.l_pid = 0;
	l.l_start = 20;
	EXPECT_EQ(fcntl_getlk(f, F_OFD_GETLK, &l), 0);
	EXPECT_EQ(l.l_type, F_UNLCK);
}

} // namespace
