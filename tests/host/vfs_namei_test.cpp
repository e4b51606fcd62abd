// stand-ins: host_slab host_mutex host_wait_sbitmap host_percpu_alloc
// The VFS core on an in-memory file system (ramfs as the initial root):
// name hashing against a model of the hash, the walk over symbolic links,
// "..", mount points and the 40-link budget, the permission and protected
// rules as tables, the name-length bounds of kernel names, the bad-input
// errors with the dentry and mount counts unchanged, and rename with d_move
// and the lock order of lock_rename.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/ramfs.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/init_syscalls.h>
#include <vemar/sched.h>
#include <vemar/rcupdate.h>
#include "../../fs/internal.h"


namespace {
/* The task's credentials, which the checks read through current_cred. */
struct cred host_task_cred;
unsigned long long host_task_caps;

/* A task of our own, so that the walk's task fields exist: preemption
 * count 0 and no reschedule pending (the upper half of the word). */
alignas(64) struct task_struct test_task;
const bool test_task_ready = [] {
	test_task.thread_info.preempt_count = 1ULL << 32;
	host_task_cred.user_ns = &init_user_ns;
	test_task.cred = test_task.real_cred = &host_task_cred;
	return true;
}();
} // namespace

extern "C" struct task_struct *get_current(void)
{
	return &test_task;
}

u64 hash_name(const void *salt, const char *name);

namespace {

/* The hash, written out plainly from its definition. */
struct model_hash {
	static u64 rol(u64 w, unsigned s) { return (w << s) | (w >> (64 - s)); }
	static u32 full(const void *salt, const std::string &s)
	{
		u64 x = 0, y = (u64)(uintptr_t)salt;
		size_t i = 0;
		while (s.size() - i >= 8) {
			u64 a = 0;
			memcpy(&a, s.data() + i, 8);
			x ^= a;
			y ^= x;
			x = rol(x, 12);
			x += y;
			y = rol(y, 45);
			y *= 9;
			i += 8;
		}
		if (s.size() - i) {
			u64 a = 0;
			memcpy(&a, s.data() + i, s.size() - i);
			x ^= a;
		}
		y ^= x * 0x61c8864680b583ebULL;
		y *= 0x61c8864680b583ebULL;
		return (u32)(y >> 32);
	}
};

bool vfs_up;

/* The running task's file-system and effective ids. */
void set_ids(uid_t uid, gid_t gid)
{
	host_task_cred.uid = host_task_cred.euid = host_task_cred.fsuid = KUIDT_INIT(uid);
	host_task_cred.gid = host_task_cred.egid = host_task_cred.fsgid = KGIDT_INIT(gid);
	host_task_cred.user_ns = &init_user_ns;
}

void set_uid(uid_t uid)
{
	host_task_cred.euid = host_task_cred.fsuid = KUIDT_INIT(uid);
}

void set_caps(unsigned long long caps)
{
	host_task_caps = caps;
	host_task_cred.cap_effective.val = caps & CAP_VALID_MASK;
}

class Vfs : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (vfs_up)
			return;
		test_task.fs = &init_fs;
		vfs_caches_init();
		register_filesystem(&ramfs_fs_type);
		vfs_up = true;
	}
	void SetUp() override
	{
		set_ids(0, 0);
		set_caps(~0ULL);
		sysctl_protected_symlinks = sysctl_protected_hardlinks = 0;
		sysctl_protected_fifos = sysctl_protected_regular = 0;
		init_fs.umask = 0;
		base_dentries_ = dcache_nr_dentry();
		base_inodes_ = get_nr_inodes();
		ASSERT_EQ(init_mkdir(dir_.c_str(), 0777), 0);
		dentries_ = dcache_nr_dentry();
		mounts_ = mnt_count_live();
	}
	void TearDown() override
	{
		set_ids(0, 0);
		set_caps(~0ULL);
		remove_tree(dir_);
		struct path p;
		EXPECT_NE(kern_path(dir_.c_str(), 0, &p), 0) << "the test tree stays";
		/* Every dentry and inode the test made is gone again, and freed
		 * once the grace periods pending end. */
		rcu_barrier();
		EXPECT_EQ(dcache_nr_dentry(), base_dentries_);
		EXPECT_EQ(get_nr_inodes(), base_inodes_);
	}
	void take_counts()
	{
		dentries_ = dcache_nr_dentry();
		mounts_ = mnt_count_live();
	}

	static void remove_tree(const std::string &d)
	{
		struct path p;
		if (kern_path(d.c_str(), 0, &p))
			return;
		std::vector<std::string> names;
		struct dentry *child;
		spin_lock(&p.dentry->d_lock);
		list_for_each_entry(child, &p.dentry->d_subdirs, d_child)
			if (simple_positive(child))
				names.push_back((const char *)child->d_name.name);
		spin_unlock(&p.dentry->d_lock);
		bool isdir = d_is_dir(p.dentry);
		path_put(&p);
		for (auto &n : names) {
			std::string c = d + "/" + n;
			struct path q;
			if (kern_path(c.c_str(), 0, &q) == 0) {
				bool sub = d_is_dir(q.dentry);
				path_put(&q);
				if (sub)
					remove_tree(c);
				else
					init_unlink(c.c_str());
			}
		}
		if (isdir)
			init_rmdir(d.c_str());
	}

	std::string at(const std::string &rel) const { return dir_ + "/" + rel; }
	void counts_unchanged()
	{
		EXPECT_EQ(dcache_nr_dentry(), dentries_);
		EXPECT_EQ(mnt_count_live(), mounts_);
	}
	int lookup(const std::string &name, unsigned flags = LK_FOLLOW, struct path *out = nullptr)
	{
		struct path p;
		int err = kern_path(name.c_str(), flags, &p);
		if (!err) {
			if (out)
				*out = p;
			else
				path_put(&p);
		}
		return err;
	}
	std::string name_of(const struct path &p)
	{
		char buf[PATH_MAX];
		char *s = d_path(&p, buf, sizeof(buf));
		return IS_ERR(s) ? std::string("<err>") : std::string(s);
	}

	std::string dir_ = "/t";
	long dentries_ = 0, mounts_ = 0, base_dentries_ = 0, base_inodes_ = 0;
};

TEST(VfsHash, MatchesTheModelAndSaltsByParent)
{
	const char *names[] = { "", "a", "abcdefg", "abcdefgh", "abcdefghi", "a-rather-long-component-name-x" };
	int salt_a, salt_b;
	for (const char *n : names) {
		std::string s(n);
		EXPECT_EQ(full_name_hash(&salt_a, n, (unsigned)s.size()), model_hash::full(&salt_a, s)) << n;
		u64 hl = hashlen_string(&salt_a, n);
		EXPECT_EQ(hashlen_len(hl), s.size());
		EXPECT_EQ(hashlen_hash(hl), model_hash::full(&salt_a, s));
		/* The walk's form stops at "/" with the same hash. */
		std::string walk = s + "/rest";
		u64 wl = hash_name(&salt_a, walk.c_str());
		EXPECT_EQ(wl, hl) << n;
		if (s.size())
			EXPECT_NE(full_name_hash(&salt_a, n, (unsigned)s.size()),
				  full_name_hash(&salt_b, n, (unsigned)s.size()));
	}
	/* Length 0 is the fold of (0, salt). */
	EXPECT_EQ(full_name_hash(&salt_a, "", 0), model_hash::full(&salt_a, ""));
}

TEST(VfsNames, KernelNameLengthBounds)
{
	struct {
		size_t len;
		long expected;
		bool inline_name;
	} rows[] = {
		{ 0, 0, true }, { 4062, 0, true }, { 4063, 0, true }, { 4064, 0, false },
		{ 4095, 0, false }, { 4096, -ENAMETOOLONG, false }, { 5000, -ENAMETOOLONG, false },
	};
	for (const auto &r : rows) {
		std::string s(r.len, 'n');
		struct filename *f = getname_kernel(s.c_str());
		if (r.expected) {
			ASSERT_TRUE(IS_ERR(f));
			EXPECT_EQ(PTR_ERR(f), r.expected) << r.len;
			continue;
		}
		ASSERT_FALSE(IS_ERR(f)) << r.len;
		EXPECT_EQ(strlen(f->name), r.len);
		EXPECT_EQ(f->name == f->iname, r.inline_name) << r.len;
		EXPECT_EQ(f->refcnt, 1);
		putname(f);
	}
}

TEST_F(Vfs, WalkOverLinksDotsAndMounts)
{
	ASSERT_EQ(init_mkdir(at("a").c_str(), 0755), 0);
	ASSERT_EQ(init_mkdir(at("a/b").c_str(), 0755), 0);
	ASSERT_EQ(init_mkdir(at("a/b/c").c_str(), 0755), 0);
	ASSERT_EQ(init_mknod(at("a/f").c_str(), S_IFIFO | 0644, 0), 0);
	ASSERT_EQ(init_symlink("a/b", at("rel").c_str()), 0);
	ASSERT_EQ(init_symlink((dir_ + "/a").c_str(), at("abs").c_str()), 0);
	ASSERT_EQ(init_symlink("/", at("slash").c_str()), 0);
	ASSERT_EQ(init_symlink("loop2", at("loop1").c_str()), 0);
	ASSERT_EQ(init_symlink("loop1", at("loop2").c_str()), 0);

	struct {
		std::string name;
		unsigned flags;
		int expected;
		std::string path;
	} rows[] = {
		{ at("a/b/c"), 0, 0, "/t/a/b/c" },
		{ at("a/b/../b/./c/"), 0, 0, "/t/a/b/c" },
		{ at("rel/c"), 0, 0, "/t/a/b/c" },
		{ at("abs/b"), 0, 0, "/t/a/b" },
		{ at("rel"), LK_FOLLOW, 0, "/t/a/b" },
		{ at("rel"), 0, 0, "/t/rel" },
		{ at("rel/"), 0, 0, "/t/a/b" },		/* a trailing slash follows */
		{ at("slash"), LK_FOLLOW, 0, "/" },
		{ "/..", 0, 0, "/" },
		{ "/../../..", 0, 0, "/" },
		{ at("a/../../.."), 0, 0, "/" },
		{ at("a/f"), 0, 0, "/t/a/f" },
		{ at("a/f/"), 0, -ENOTDIR, "" },
		{ at("a/f/x"), 0, -ENOTDIR, "" },
		{ at("a/f"), LK_DIRECTORY, -ENOTDIR, "" },
		{ at("a/none"), 0, -ENOENT, "" },
		{ at("loop1"), LK_FOLLOW, -ELOOP, "" },
		{ at("loop1/x"), 0, -ELOOP, "" },
		{ at("rel/c"), LK_NO_SYMLINKS, -ELOOP, "" },
		{ at("a/b"), LK_CACHED, 0, "/t/a/b" },		/* all in the cache */
		{ at("a/none"), LK_CACHED, -EAGAIN, "" },	/* would ask the file system */
	};
	for (const auto &r : rows) {
		struct path p;
		int err = lookup(r.name, r.flags, &p);
		EXPECT_EQ(err, r.expected) << r.name;
		if (!err) {
			EXPECT_EQ(name_of(p), r.path) << r.name;
			path_put(&p);
		}
	}

	/* A mount on a/b/c: walks cross onto its root; ".." climbs back. */
	take_counts();
	ASSERT_EQ(init_mount("none", at("a/b/c").c_str(), "ramfs", 0, nullptr), 0);
	ASSERT_EQ(init_mkdir(at("a/b/c/x").c_str(), 0755), 0);
	struct path inner, outer;
	ASSERT_EQ(lookup(at("rel/c/x"), 0, &inner), 0);
	ASSERT_EQ(lookup(at("a/b"), 0, &outer), 0);
	EXPECT_NE(inner.mnt, outer.mnt);
	EXPECT_EQ(name_of(inner), "/t/a/b/c/x");
	path_put(&inner);
	ASSERT_EQ(lookup(at("a/b/c/x/../.."), 0, &inner), 0);
	EXPECT_EQ(inner.mnt, outer.mnt);
	EXPECT_EQ(inner.dentry, outer.dentry);
	path_put(&inner);
	path_put(&outer);
	EXPECT_EQ(init_umount(at("a/b/c").c_str(), 0), 0);
	EXPECT_EQ(lookup(at("a/b/c/x")), -ENOENT);
	counts_unchanged();
}

TEST_F(Vfs, FortyLinksResolveFortyOneDoNot)
{
	ASSERT_EQ(init_mkdir(at("d").c_str(), 0755), 0);
	/* l0 -> l1 -> ... -> lN-1 -> d */
	auto chain = [&](const std::string &prefix, int n) {
		for (int i = 0; i < n; i++) {
			std::string target = i + 1 < n ? prefix + std::to_string(i + 1) : "d";
			ASSERT_EQ(init_symlink(target.c_str(), at(prefix + std::to_string(i)).c_str()), 0);
		}
	};
	chain("p", 40);
	chain("q", 41);
	EXPECT_EQ(lookup(at("p0")), 0);
	EXPECT_EQ(lookup(at("p0/")), 0);
	take_counts();
	EXPECT_EQ(lookup(at("q0")), -ELOOP);
	EXPECT_EQ(lookup(at("q1")), 0);
	counts_unchanged();
	/* The budget counts links in every component of one walk. */
	ASSERT_EQ(init_symlink("p20", at("r").c_str()), 0);	/* 21 links */
	ASSERT_EQ(init_mkdir(at("d/e").c_str(), 0755), 0);
	ASSERT_EQ(init_symlink((dir_ + "/p21/e").c_str(), at("d/e/back").c_str()), 0);	/* 19 + 1 */
	/* r: 1 + 20 links; back: 1 + 19 more: 41 in all. */
	EXPECT_EQ(lookup(at("r/e/back")), -ELOOP);
	ASSERT_EQ(init_symlink((dir_ + "/p22/e").c_str(), at("d/e/back2").c_str()), 0);
	EXPECT_EQ(lookup(at("r/e/back2")), 0);	/* 21 + 1 + 18 = 40 */
}

TEST_F(Vfs, BadInputErrorsLeaveCountsUnchanged)
{
	ASSERT_EQ(init_mkdir(at("m").c_str(), 0755), 0);
	ASSERT_EQ(init_mknod(at("fifo").c_str(), S_IFIFO | 0644, 0), 0);
	take_counts();

	std::string long_path = "/" + std::string(4095, 'x');
	std::string ok_len = std::string(4094, '/') + "t";
	std::string comp255 = at(std::string(255, 'c'));
	std::string comp256 = at(std::string(256, 'c'));
	struct {
		std::string name;
		int expected;
	} walks[] = {
		{ long_path, -ENAMETOOLONG },
		{ long_path + "y", -ENAMETOOLONG },
		{ ok_len, 0 },
		{ comp255, -ENOENT },
		{ comp256, -ENAMETOOLONG },
		{ at("fifo/x"), -ENOTDIR },
	};
	for (const auto &w : walks)
		EXPECT_EQ(lookup(w.name), w.expected) << w.name.size();
	EXPECT_EQ(init_mkdir(comp256.c_str(), 0755), -ENAMETOOLONG);
	EXPECT_EQ(init_mkdir(long_path.c_str(), 0755), -ENAMETOOLONG);

	/* One-component lookups refuse names that are not one component. */
	struct path base;
	ASSERT_EQ(lookup(dir_, 0, &base), 0);
	struct {
		const char *name;
		int len;
	} comps[] = { { "", 0 }, { ".", 1 }, { "..", 2 }, { "a/b", 3 }, { "a\0b", 3 } };
	for (const auto &c : comps) {
		struct dentry *d = lookup_one_len_unlocked(c.name, base.dentry, c.len);
		ASSERT_TRUE(IS_ERR(d)) << c.len;
		EXPECT_EQ(PTR_ERR(d), -EACCES);
	}
	struct dentry *d = lookup_one_len_unlocked("m", base.dentry, 1);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_TRUE(d_is_dir(d));
	dput(d);
	path_put(&base);

	/* Mounting over invalid targets. */
	struct {
		std::string dir;
		const char *type;
		int expected;
	} mounts[] = {
		{ at("none"), "ramfs", -ENOENT },
		{ at("fifo"), "ramfs", -ENOTDIR },
		{ at("m"), "nofs", -ENODEV },
		{ at("m"), "ram", -ENODEV },	/* a prefix of a type's name */
		{ at("m"), nullptr, -EINVAL },
	};
	for (const auto &m : mounts)
		EXPECT_EQ(init_mount("none", m.dir.c_str(), m.type, 0, nullptr), m.expected) << m.dir;
	EXPECT_EQ(init_umount(at("m").c_str(), 0), -EINVAL);
	EXPECT_EQ(init_umount("/", 0), -EINVAL);
	EXPECT_EQ(init_umount(at("none").c_str(), 0), -ENOENT);

	/* A busy mount refuses to leave; a mount on its own root is refused. */
	ASSERT_EQ(init_mount("none", at("m").c_str(), "ramfs", 0, nullptr), 0);
	struct path held;
	ASSERT_EQ(lookup(at("m"), 0, &held), 0);
	EXPECT_EQ(init_umount(at("m").c_str(), 0), -EBUSY);
	ASSERT_EQ(init_mkdir(at("m/sub").c_str(), 0755), 0);
	ASSERT_EQ(init_mount("none", at("m/sub").c_str(), "ramfs", 0, nullptr), 0);
	path_put(&held);
	EXPECT_EQ(init_umount(at("m").c_str(), 0), -EBUSY);	/* a child is mounted */
	EXPECT_EQ(init_rmdir(at("m/sub").c_str()), -EBUSY);	/* a mount point */
	EXPECT_EQ(init_umount(at("m/sub").c_str(), 0), 0);
	EXPECT_EQ(init_umount(at("m").c_str(), 0), 0);
	counts_unchanged();
}

TEST_F(Vfs, PermissionTable)
{
	struct inode inode = {};
	struct super_block sb = {};
	sb.s_user_ns = &init_user_ns;
	inode.i_sb = &sb;
	inode.i_op = &empty_iops;
	spin_lock_init(&inode.i_lock);
	constexpr unsigned long long DAC_OVERRIDE = 1ULL << CAP_DAC_OVERRIDE;
	constexpr unsigned long long READ_SEARCH = 1ULL << CAP_DAC_READ_SEARCH;
	struct {
		umode_t mode;
		uid_t uid, owner;
		gid_t gid, group;
		unsigned long long caps;
		int mask;
		int expected;
	} rows[] = {
		/* The owner triplet alone decides for the owner. */
		{ S_IFREG | 0077, 5, 5, 5, 5, 0, MAY_READ, -EACCES },
		{ S_IFREG | 0400, 5, 5, 9, 9, 0, MAY_READ, 0 },
		{ S_IFREG | 0040, 5, 6, 7, 7, 0, MAY_READ, 0 },
		{ S_IFREG | 0004, 5, 6, 7, 8, 0, MAY_READ, 0 },
		{ S_IFREG | 0040, 5, 6, 7, 8, 0, MAY_READ, -EACCES },
		{ S_IFREG | 0000, 5, 6, 7, 8, READ_SEARCH, MAY_READ, 0 },
		{ S_IFREG | 0000, 5, 6, 7, 8, READ_SEARCH, MAY_WRITE, -EACCES },
		{ S_IFREG | 0000, 5, 6, 7, 8, DAC_OVERRIDE, MAY_WRITE, 0 },
		/* No execute bit at all: denied even with the override. */
		{ S_IFREG | 0666, 5, 6, 7, 8, DAC_OVERRIDE, MAY_EXEC, -EACCES },
		{ S_IFREG | 0100, 5, 6, 7, 8, DAC_OVERRIDE, MAY_EXEC, 0 },
		/* Directories: search with read-search, not write. */
		{ S_IFDIR | 0000, 5, 6, 7, 8, READ_SEARCH, MAY_EXEC, 0 },
		{ S_IFDIR | 0000, 5, 6, 7, 8, READ_SEARCH, MAY_WRITE | MAY_EXEC, -EACCES },
		{ S_IFDIR | 0000, 5, 6, 7, 8, DAC_OVERRIDE, MAY_WRITE | MAY_EXEC, 0 },
	};
	for (const auto &r : rows) {
		inode.i_mode = r.mode;
		inode.i_uid = KUIDT_INIT(r.owner);
		inode.i_gid = KGIDT_INIT(r.group);
		set_ids(r.uid, r.gid);
		set_caps(r.caps);
		EXPECT_EQ(generic_permission(&init_user_ns, &inode, r.mask), r.expected)
			<< std::oct << r.mode << " uid " << r.uid;
	}
	/* Write checks: read-only file systems and immutable inodes. */
	set_caps(~0ULL);
	set_ids(0, 0);
	inode.i_mode = S_IFREG | 0666;
	sb.s_flags = SB_RDONLY;
	EXPECT_EQ(inode_permission(&init_user_ns, &inode, MAY_WRITE), -EROFS);
	sb.s_flags = 0;
	inode.i_flags = S_IMMUTABLE;
	EXPECT_EQ(inode_permission(&init_user_ns, &inode, MAY_WRITE), -EPERM);
}

TEST_F(Vfs, StickyAndProtectedRules)
{
	struct inode dir = {}, file = {};
	struct super_block sb = {};
	sb.s_user_ns = &init_user_ns;
	dir.i_sb = file.i_sb = &sb;
	struct {
		uid_t caller, dir_owner, file_owner;
		unsigned long long caps;
		int forbidden;
	} sticky[] = {
		{ 1, 2, 3, 0, 1 }, { 3, 2, 3, 0, 0 }, { 2, 2, 3, 0, 0 }, { 1, 2, 3, 1ULL << CAP_FOWNER, 0 },
	};
	for (const auto &s : sticky) {
		set_uid(s.caller);
		set_caps(s.caps);
		dir.i_uid = KUIDT_INIT(s.dir_owner);
		file.i_uid = KUIDT_INIT(s.file_owner);
		EXPECT_EQ(__check_sticky(&init_user_ns, &dir, &file), s.forbidden);
	}

	struct {
		int fifos, regular;
		umode_t file_mode, dir_mode;
		uid_t dir_uid, file_owner, caller;
		int expected;
	} prot[] = {
		{ 0, 1, S_IFREG, S_ISVTX | 0777, 3, 2, 1, -EACCES },
		{ 0, 0, S_IFREG, S_ISVTX | 0777, 3, 2, 1, 0 },
		{ 0, 1, S_IFREG, 0777, 3, 2, 1, 0 },
		{ 0, 1, S_IFREG, S_ISVTX | 0777, 2, 2, 1, 0 },
		{ 0, 1, S_IFREG, S_ISVTX | 0777, 3, 1, 1, 0 },
		{ 0, 1, S_IFREG, S_ISVTX | 0770, 3, 2, 1, 0 },
		{ 0, 2, S_IFREG, S_ISVTX | 0770, 3, 2, 1, -EACCES },
		{ 1, 0, S_IFIFO, S_ISVTX | 0777, 3, 2, 1, -EACCES },
		{ 1, 0, S_IFIFO, S_ISVTX | 0770, 3, 2, 1, 0 },
		{ 2, 0, S_IFIFO, S_ISVTX | 0770, 3, 2, 1, -EACCES },
	};
	for (const auto &p : prot) {
		sysctl_protected_fifos = p.fifos;
		sysctl_protected_regular = p.regular;
		file.i_mode = p.file_mode | 0644;
		file.i_uid = KUIDT_INIT(p.file_owner);
		set_uid(p.caller);
		EXPECT_EQ(may_create_in_sticky(&init_user_ns, p.dir_mode, KUIDT_INIT(p.dir_uid), &file), p.expected)
			<< std::oct << p.dir_mode;
	}
}

TEST_F(Vfs, ProtectedSymlinksAndHardlinks)
{
	ASSERT_EQ(init_mkdir(at("tmp").c_str(), 01777), 0);
	ASSERT_EQ(init_mkdir(at("target").c_str(), 0755), 0);
	ASSERT_EQ(init_symlink((dir_ + "/target").c_str(), at("tmp/link").c_str()), 0);
	ASSERT_EQ(init_mknod(at("suid").c_str(), S_IFIFO | 0666, 0), 0);
	struct path p;
	ASSERT_EQ(lookup(at("tmp"), 0, &p), 0);
	p.dentry->d_inode->i_uid = KUIDT_INIT(3);	/* the directory's owner */
	path_put(&p);
	ASSERT_EQ(lookup(at("tmp/link"), 0, &p), 0);
	p.dentry->d_inode->i_uid = KUIDT_INIT(2);	/* the link's owner */
	path_put(&p);

	sysctl_protected_symlinks = 1;
	set_caps(0);
	struct {
		uid_t caller;
		std::string name;
		int expected;
	} rows[] = {
		{ 1, "tmp/link", -EACCES },	/* final component */
		{ 1, "tmp/link/.", 0 },	/* not final */
		{ 2, "tmp/link", 0 },		/* the follower owns it */
	};
	for (const auto &r : rows) {
		set_uid(r.caller);
		EXPECT_EQ(lookup(at(r.name)), r.expected) << r.caller << r.name;
	}
	set_uid(0);
	ASSERT_EQ(lookup(at("tmp"), 0, &p), 0);
	p.dentry->d_inode->i_uid = KUIDT_INIT(2);	/* the directory's owner owns the link */
	path_put(&p);
	set_uid(1);
	EXPECT_EQ(lookup(at("tmp/link")), 0);
	sysctl_protected_symlinks = 0;

	/* Hard links of files the caller cannot read and write, or of
	 * set-user-id files, are refused. */
	set_uid(0);
	set_caps(~0ULL);
	ASSERT_EQ(init_mkdir(at("h").c_str(), 0777), 0);
	ASSERT_EQ(lookup(at("suid"), 0, &p), 0);
	struct inode *inode = p.dentry->d_inode;
	path_put(&p);
	sysctl_protected_hardlinks = 1;
	set_caps(0);
	set_uid(7);
	inode->i_uid = KUIDT_INIT(8);
	inode->i_mode = S_IFREG | 0644;
	EXPECT_EQ(init_link(at("suid").c_str(), at("h/l1").c_str()), -EPERM);
	inode->i_mode = S_IFREG | S_ISUID | 0666;
	EXPECT_EQ(init_link(at("suid").c_str(), at("h/l2").c_str()), -EPERM);
	inode->i_mode = S_IFREG | 0666;
	EXPECT_EQ(init_link(at("suid").c_str(), at("h/l3").c_str()), 0);
	sysctl_protected_hardlinks = 0;
	inode->i_mode = S_IFREG | 0644;
	EXPECT_EQ(init_link(at("suid").c_str(), at("h/l4").c_str()), 0);
	set_uid(0);
	set_caps(~0ULL);
	inode->i_uid = GLOBAL_ROOT_UID;
}

int do_rename(const std::string &a, const std::string &b, unsigned flags = 0)
{
	return do_renameat2(AT_FDCWD, getname_kernel(a.c_str()), AT_FDCWD, getname_kernel(b.c_str()), flags);
}

TEST_F(Vfs, RenameAndMove)
{
	ASSERT_EQ(init_mkdir(at("x").c_str(), 0755), 0);
	ASSERT_EQ(init_mkdir(at("x/y").c_str(), 0755), 0);
	ASSERT_EQ(init_mkdir(at("z").c_str(), 0755), 0);
	ASSERT_EQ(init_mknod(at("x/file").c_str(), S_IFIFO | 0644, 0), 0);
	ASSERT_EQ(init_mknod(at("other").c_str(), S_IFIFO | 0644, 0), 0);

	struct path f;
	ASSERT_EQ(lookup(at("x/file"), 0, &f), 0);
	struct dentry *moved = f.dentry;
	const std::string long_name(40, 'L');
	EXPECT_EQ(do_rename(at("x/file"), at("z/" + long_name)), 0);
	EXPECT_EQ(name_of(f), "/t/z/" + long_name);
	EXPECT_NE(moved->d_name.name, moved->d_iname);	/* external name */
	EXPECT_EQ(do_rename(at("z/" + long_name), at("z/short")), 0);
	EXPECT_EQ(moved->d_name.name, moved->d_iname);	/* inline again */
	EXPECT_EQ(name_of(f), "/t/z/short");
	path_put(&f);

	struct {
		std::string from, to;
		unsigned flags;
		int expected;
	} rows[] = {
		{ at("x"), at("x/y/in"), 0, -EINVAL },		/* into its own subdirectory */
		{ at("x/y"), at("x"), 0, -ENOTEMPTY },		/* onto an ancestor */
		{ at("z/short"), at("other"), RENAME_NOREPLACE, -EEXIST },
		{ at("z/short"), at("other"), RENAME_EXCHANGE | RENAME_NOREPLACE, -EINVAL },
		{ at("z/short"), at("new/"), 0, -ENOTDIR },
		{ at("none"), at("new"), 0, -ENOENT },
	};
	take_counts();
	for (const auto &r : rows)
		EXPECT_EQ(do_rename(r.from, r.to, r.flags), r.expected) << r.from << " -> " << r.to;
	counts_unchanged();
	EXPECT_EQ(do_rename(at("z/short"), at("z/short")), 0);	/* onto itself */
	EXPECT_EQ(do_rename(at("z/short"), at("other")), 0);	/* replaces */
	EXPECT_EQ(lookup(at("z/short")), -ENOENT);
	EXPECT_EQ(lookup(at("other")), 0);

	/* lock_rename: the trap is the child of the ancestor on the way to
	 * the other directory. */
	struct path x, y, z;
	take_counts();
	ASSERT_EQ(lookup(at("x"), 0, &x), 0);
	ASSERT_EQ(lookup(at("x/y"), 0, &y), 0);
	ASSERT_EQ(lookup(at("z"), 0, &z), 0);
	EXPECT_EQ(lock_rename(y.dentry, x.dentry), y.dentry);
	unlock_rename(y.dentry, x.dentry);
	EXPECT_EQ(lock_rename(x.dentry, y.dentry), y.dentry);
	unlock_rename(x.dentry, y.dentry);
	EXPECT_EQ(lock_rename(x.dentry, z.dentry), nullptr);
	unlock_rename(x.dentry, z.dentry);
	EXPECT_EQ(lock_rename(x.dentry, x.dentry), nullptr);
	unlock_rename(x.dentry, x.dentry);
	EXPECT_TRUE(is_subdir(y.dentry, x.dentry));
	EXPECT_TRUE(is_subdir(x.dentry, x.dentry));
	EXPECT_FALSE(is_subdir(x.dentry, z.dentry));
	EXPECT_EQ(d_ancestor(x.dentry, y.dentry), y.dentry);
	/* Marking a mount point twice. */
	EXPECT_EQ(d_set_mounted(z.dentry), 0);
	EXPECT_EQ(d_set_mounted(z.dentry), -EBUSY);
	z.dentry->d_flags &= ~DCACHE_MOUNTED;
	path_put(&x);
	path_put(&y);
	path_put(&z);
	counts_unchanged();
}

TEST_F(Vfs, FileTypeCodes)
{
	struct {
		umode_t mode;
		unsigned char dtype;
		int ftype;
	} rows[] = {
		{ S_IFREG, 8, 1 }, { S_IFDIR, 4, 2 }, { S_IFCHR, 2, 3 }, { S_IFBLK, 6, 4 },
		{ S_IFIFO, 1, 5 }, { S_IFSOCK, 12, 6 }, { S_IFLNK, 10, 7 }, { 0, 0, 0 },
	};
	for (const auto &r : rows) {
		EXPECT_EQ(fs_umode_to_dtype(r.mode), r.dtype);
		EXPECT_EQ(fs_umode_to_ftype(r.mode), r.ftype);
	}
	EXPECT_EQ(fs_ftype_to_dtype(8), 0);
}

} // namespace
