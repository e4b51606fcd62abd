/* devtmpfs on the machine: the one instance mounted twice shows the nodes
 * of the devices made at start-up with their class's modes; a device added
 * at run time gets a 0600 character node, a "!" in its name becomes
 * directories that go with the last node; a node user space replaced is
 * left alone when its device goes. */
#include <vemar/ktest.h>
#include <vemar/device.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/init_syscalls.h>
#include <vemar/mount.h>
#include <vemar/errno.h>

namespace {
constexpr u32 kMajor = 240; /* a number no driver of this system uses */

bool node_is(const char *path, umode_t mode, u32 rdev)
{
	struct kstat st = {};
	if (init_stat(path, &st, 0))
		return false;
	return st.mode == mode && st.rdev == rdev && st.uid.val == 0 && st.gid.val == 0;
}

bool missing(const char *path)
{
	struct kstat st = {};
	return init_stat(path, &st, 0) == -ENOENT;
}

int mount_at(const char *dir)
{
	int err = init_mkdir(dir, 0755);
	if (err && err != -EEXIST)
		return err;
	return init_mount("devtmpfs", dir, "devtmpfs", 0, nullptr);
}
} // namespace

KTEST(devtmpfs, one_instance_with_the_boot_devices)
{
	KT_ASSERT(mount_at("/ktest-dev-a") == 0);
	KT_ASSERT(mount_at("/ktest-dev-b") == 0);
	/* The memory class gives null and zero mode 0666, the terminal class
	 * gives the console 0600 by default. */
	KT_EXPECT(node_is("/ktest-dev-a/null", S_IFCHR | 0666, MKDEV(1, 3)));
	KT_EXPECT(node_is("/ktest-dev-a/zero", S_IFCHR | 0666, MKDEV(1, 5)));
	KT_EXPECT(node_is("/ktest-dev-a/console", S_IFCHR | 0600, MKDEV(5, 1)));
	KT_EXPECT(node_is("/ktest-dev-a/ttyAMA0", S_IFCHR | 0600, MKDEV(204, 64)));
	/* Both mounts are the same instance. */
	KT_ASSERT(init_mkdir("/ktest-dev-a/shared", 0700) == 0);
	struct kstat st = {};
	KT_EXPECT(init_stat("/ktest-dev-b/shared", &st, 0) == 0 && S_ISDIR(st.mode));
	KT_EXPECT(init_rmdir("/ktest-dev-b/shared") == 0);
	KT_EXPECT(init_umount("/ktest-dev-b", 0) == 0);
	KT_EXPECT(init_umount("/ktest-dev-a", 0) == 0);
}

KTEST(devtmpfs, nodes_follow_devices)
{
	KT_ASSERT(mount_at("/ktest-dev-c") == 0);
	struct class_ *cls = class_create(nullptr, "ktest-devtmpfs");
	KT_ASSERT(!IS_ERR(cls));

	struct device *plain = device_create(cls, nullptr, MKDEV(kMajor, 1), nullptr, "ktplain");
	struct device *nested = device_create(cls, nullptr, MKDEV(kMajor, 2), nullptr, "ktdir!ktnode");
	struct device *taken = device_create(cls, nullptr, MKDEV(kMajor, 3), nullptr, "kttaken");
	KT_ASSERT(!IS_ERR(plain) && !IS_ERR(nested) && !IS_ERR(taken));
	KT_EXPECT(node_is("/ktest-dev-c/ktplain", S_IFCHR | 0600, MKDEV(kMajor, 1)));
	KT_EXPECT(node_is("/ktest-dev-c/ktdir/ktnode", S_IFCHR | 0600, MKDEV(kMajor, 2)));
	struct kstat st = {};
	KT_EXPECT(init_stat("/ktest-dev-c/ktdir", &st, 0) == 0 && st.mode == (S_IFDIR | 0755));

	/* User space puts its own node in the place of one. */
	KT_EXPECT(init_unlink("/ktest-dev-c/kttaken") == 0);
	KT_EXPECT(init_mknod("/ktest-dev-c/kttaken", S_IFCHR | 0644, new_encode_dev(MKDEV(kMajor, 9))) == 0);

	device_destroy(cls, MKDEV(kMajor, 1));
	device_destroy(cls, MKDEV(kMajor, 2));
	device_destroy(cls, MKDEV(kMajor, 3));
	KT_EXPECT(missing("/ktest-dev-c/ktplain"));
	KT_EXPECT(missing("/ktest-dev-c/ktdir/ktnode"));
	KT_EXPECT(missing("/ktest-dev-c/ktdir"));
	KT_EXPECT(node_is("/ktest-dev-c/kttaken", S_IFCHR | 0644, MKDEV(kMajor, 9)));
	KT_EXPECT(init_unlink("/ktest-dev-c/kttaken") == 0);

	class_destroy(cls);
	KT_EXPECT(init_umount("/ktest-dev-c", 0) == 0);
}
