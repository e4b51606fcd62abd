/* In-kernel cases of the VFS core: the root is the ramfs "rootfs" built at
 * start-up; directories, files, device nodes, links and symbolic links
 * made with the boot-time file operations are found by path; ramfs mounts
 * on a directory and unmounts, with the errors for busy and invalid
 * targets, and failing calls leave the dentry and mount counts as they
 * were. */
#include <vemar/ktest.h>
#include <vemar/fs.h>
#include <vemar/mount.h>
#include <vemar/ramfs.h>
#include <vemar/statfs.h>
#include <vemar/init_syscalls.h>
#include <vemar/string.h>
#include "../../fs/internal.h"

namespace {
constexpr unsigned long RAMFS_MAGIC = 0x858458f6;

void ensure_ramfs()
{
	struct fs_type *t = get_fs_type("ramfs");
	if (t)
		put_filesystem(t);
	else
		register_filesystem(&ramfs_fs_type);	/* initcalls do not run yet */
}

bool find(const char *name, unsigned flags, struct path *p)
{
	return kern_path(name, flags, p) == 0;
}
} // namespace

KTEST(vfs, root_is_ramfs)
{
	struct path root;
	KT_ASSERT(find("/", 0, &root));
	KT_EXPECT_EQ(root.mnt->mnt_sb->s_magic, RAMFS_MAGIC);
	KT_EXPECT(strcmp(root.mnt->mnt_sb->s_type->name, "rootfs") == 0);
	KT_EXPECT(S_ISDIR(root.dentry->d_inode->i_mode));
	KT_EXPECT(root.dentry == root.mnt->mnt_root);
	struct kstatfs st;
	KT_EXPECT_EQ(vfs_statfs(&root, &st), 0);
	KT_EXPECT_EQ(st.f_type, (long)RAMFS_MAGIC);
	KT_EXPECT(st.f_flags & ST_VALID);
	path_put(&root);
}

KTEST(vfs, boot_time_operations_found_by_path)
{
	struct path p;

	KT_EXPECT_EQ(init_mkdir("/kt", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/kt/dev", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/kt/dev", 0755), -EEXIST);
	KT_EXPECT_EQ(init_mknod("/kt/dev/console", S_IFCHR | 0600, new_encode_dev(MKDEV(5, 1))), 0);
	KT_EXPECT_EQ(init_mknod("/kt/fifo", S_IFIFO | 0644, 1234), 0);
	KT_EXPECT_EQ(init_mknod("/kt/reg", S_IFREG | 0644, 0), -EINVAL);
	KT_EXPECT_EQ(init_symlink("dev/console", "/kt/tty"), 0);
	KT_EXPECT_EQ(init_link("/kt/fifo", "/kt/fifo2"), 0);

	KT_ASSERT(find("/kt/dev/console", 0, &p));
	KT_EXPECT(S_ISCHR(p.dentry->d_inode->i_mode));
	KT_EXPECT_EQ(p.dentry->d_inode->i_rdev, MKDEV(5, 1));
	path_put(&p);

	KT_ASSERT(find("/kt/tty", LK_FOLLOW, &p));
	KT_EXPECT(S_ISCHR(p.dentry->d_inode->i_mode));
	path_put(&p);
	KT_ASSERT(find("/kt/tty", 0, &p));
	KT_EXPECT(S_ISLNK(p.dentry->d_inode->i_mode));
	path_put(&p);

	KT_ASSERT(find("/kt/fifo2", 0, &p));
	KT_EXPECT(S_ISFIFO(p.dentry->d_inode->i_mode));
	KT_EXPECT_EQ(p.dentry->d_inode->i_rdev, 0);
	KT_EXPECT_EQ(p.dentry->d_inode->i_nlink, 2);
	path_put(&p);

	KT_ASSERT(find("/kt/dev/../dev/./console", 0, &p));
	char buf[64];
	char *s = d_path(&p, buf, sizeof(buf));
	KT_ASSERT(!IS_ERR(s));
	KT_EXPECT(strcmp(s, "/kt/dev/console") == 0);
	path_put(&p);

	KT_EXPECT_EQ(init_eaccess("/kt/dev/console"), 0);
	KT_EXPECT_EQ(init_chdir("/kt/dev"), 0);
	KT_ASSERT(find("console", 0, &p));
	path_put(&p);
	KT_EXPECT_EQ(init_chdir("/"), 0);

	KT_EXPECT_EQ(init_unlink("/kt/fifo2"), 0);
	KT_EXPECT_EQ(init_unlink("/kt/fifo2"), -ENOENT);
	KT_EXPECT_EQ(init_rmdir("/kt/dev"), -ENOTEMPTY);
	KT_EXPECT_EQ(init_unlink("/kt/dev/console"), 0);
	KT_EXPECT_EQ(init_rmdir("/kt/dev"), 0);
	KT_EXPECT(!find("/kt/dev", 0, &p));
}

KTEST(vfs, mount_and_umount_ramfs)
{
	struct path p, in;

	ensure_ramfs();
	KT_EXPECT_EQ(init_mkdir("/mnt", 0755), 0);
	KT_EXPECT_EQ(init_mknod("/mnt-file", S_IFIFO | 0644, 0), 0);

	long dentries = dcache_nr_dentry(), mounts = mnt_count_live();
	struct {
		const char *dir;
		const char *type;
		int expected;
	} bad[] = {
		{ "/nowhere", "ramfs", -ENOENT },
		{ "/mnt-file", "ramfs", -ENOTDIR },
		{ "/mnt", "no-such-fs", -ENODEV },
		{ "/mnt", nullptr, -EINVAL },
	};
	for (const auto &c : bad)
		KT_EXPECT_EQ(init_mount("none", c.dir, c.type, 0, nullptr), c.expected);
	KT_EXPECT_EQ(init_umount("/mnt", 0), -EINVAL);	/* nothing mounted there */
	KT_EXPECT_EQ(init_umount("/", 0), -EINVAL);	/* rootfs never leaves */
	KT_EXPECT_EQ(dcache_nr_dentry(), dentries);
	KT_EXPECT_EQ(mnt_count_live(), mounts);

	KT_ASSERT(init_mount("none", "/mnt", "ramfs", 0, (void *)nullptr) == 0);
	KT_EXPECT_EQ(mnt_count_live(), mounts + 1);
	KT_EXPECT_EQ(init_mkdir("/mnt/inside", 0700), 0);
	KT_ASSERT(find("/mnt/inside", 0, &in));
	KT_ASSERT(find("/", 0, &p));
	KT_EXPECT(in.mnt != p.mnt);
	KT_EXPECT(in.mnt->mnt_sb != p.mnt->mnt_sb);
	KT_EXPECT_EQ(in.mnt->mnt_sb->s_magic, RAMFS_MAGIC);
	path_put(&p);

	/* ".." from the mount's root climbs into the parent mount. */
	KT_ASSERT(find("/mnt/inside/../..", 0, &p));
	KT_EXPECT(p.dentry == p.mnt->mnt_root);
	path_put(&p);

	/* Busy while a path on it is held. */
	KT_EXPECT_EQ(init_umount("/mnt", 0), -EBUSY);
	path_put(&in);
	KT_EXPECT_EQ(init_umount("/mnt", 0), 0);
	KT_EXPECT_EQ(mnt_count_live(), mounts);
	KT_EXPECT(!find("/mnt/inside", 0, &in));
	KT_EXPECT_EQ(init_rmdir("/mnt"), 0);
	KT_EXPECT_EQ(init_unlink("/mnt-file"), 0);
}
