/* Misc devices on the machine: minors handed out from 127 down, the
 * dynamic range running out and coming back, a fixed minor taken twice,
 * the class device's node in devtmpfs (its mode and node path), opens of
 * major 10 routed to the record, and /proc/misc in list order. */
#include <vemar/ktest.h>
#include <vemar/miscdevice.h>
#include <vemar/device.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/init_syscalls.h>
#include <vemar/mount.h>
#include <vemar/task_work.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/err.h>

namespace {

int opens;
struct file *last_opened;

int kt_misc_open(struct inode *, struct file *file)
{
	opens++;
	last_opened = file;
	return 0;
}

const struct file_operations kt_misc_fops = {
	.open = kt_misc_open,
};

const struct file_operations kt_refusing_fops = {
	.open = [](struct inode *, struct file *) { return -EACCES; },
};

bool node_is(const char *path, umode_t mode, u32 rdev)
{
	struct kstat st = {};
	if (init_stat(path, &st, 0))
		return false;
	return st.mode == mode && st.rdev == rdev;
}

bool missing(const char *path)
{
	struct kstat st = {};
	return init_stat(path, &st, 0) == -ENOENT;
}

int mount_devtmpfs(const char *dir)
{
	int err = init_mkdir(dir, 0755);
	if (err && err != -EEXIST)
		return err;
	return init_mount("devtmpfs", dir, "devtmpfs", 0, nullptr);
}

void settle()
{
	task_work_run();
	flush_delayed_fput();
}

/* /proc/misc in one read, or an empty string. */
void read_proc_misc(char *buf, size_t size)
{
	buf[0] = 0;
	int err = init_mkdir("/ktest-misc-proc", 0755);
	if ((err && err != -EEXIST) || init_mount("proc", "/ktest-misc-proc", "proc", 0, nullptr))
		return;
	struct file *f = filp_open("/ktest-misc-proc/misc", O_RDONLY, 0);
	if (!IS_ERR(f)) {
		/* The listing's own read, into a kernel buffer. */
		size_t got = 0;
		long n;
		while (got < size - 1 && (n = f->f_op->read(f, buf + got, size - 1 - got, &f->f_pos)) > 0)
			got += (size_t)n;
		buf[got] = 0;
		fput(f);
		settle();
	}
	ktest_run_in_thread(
		[](void *) {
			return init_umount("/ktest-misc-proc", 0);
		},
		nullptr);
}

bool contains(const char *s, const char *needle)
{
	size_t n = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, n))
			return true;
	return false;
}

} // namespace

KTEST(misc, dynamic_minors_run_out_and_come_back)
{
	constexpr int kCount = DYNAMIC_MINORS + 1;
	auto *recs = (struct miscdevice *)kcalloc(kCount, sizeof(struct miscdevice), GFP_KERNEL);
	auto *names = (char(*)[16])kcalloc(kCount, 16, GFP_KERNEL);
	KT_ASSERT(recs && names);
	for (int i = 0; i < kCount; i++) {
		snprintf(names[i], 16, "ktdyn%d", i);
		recs[i].minor = MISC_DYNAMIC_MINOR;
		recs[i].name = names[i];
		recs[i].fops = &kt_misc_fops;
	}
	int registered = 0;
	bool in_order = true;
	for (int i = 0; i < DYNAMIC_MINORS; i++) {
		if (misc_register(&recs[i]))
			break;
		registered++;
		if (recs[i].minor != DYNAMIC_MINORS - 1 - i)
			in_order = false;
	}
	KT_EXPECT_EQ(registered, DYNAMIC_MINORS);
	KT_EXPECT(in_order);
	KT_EXPECT_EQ(recs[0].minor, 127);
	KT_EXPECT_EQ(recs[1].minor, 126);
	/* All 128 in use. */
	struct miscdevice *extra = &recs[DYNAMIC_MINORS];
	KT_EXPECT_EQ(misc_register(extra), -EBUSY);
	KT_EXPECT_EQ(extra->minor, MISC_DYNAMIC_MINOR);
	/* Minor 127 given back is the next one handed out. */
	misc_deregister(&recs[0]);
	KT_EXPECT_EQ(misc_register(extra), 0);
	KT_EXPECT_EQ(extra->minor, 127);
	misc_deregister(extra);
	for (int i = 1; i < registered; i++)
		misc_deregister(&recs[i]);
	/* Everything free again: the highest minor first. */
	recs[5].minor = MISC_DYNAMIC_MINOR;
	KT_EXPECT_EQ(misc_register(&recs[5]), 0);
	KT_EXPECT_EQ(recs[5].minor, 127);
	misc_deregister(&recs[5]);
	kfree(names);
	kfree(recs);
}

KTEST(misc, fixed_minors_nodes_opens_and_listing)
{
	KT_ASSERT(mount_devtmpfs("/ktest-misc") == 0);
	struct miscdevice fixed = {};
	fixed.minor = 200;
	fixed.name = "ktfixed";
	fixed.fops = &kt_misc_fops;
	struct miscdevice twin = {};
	twin.minor = 200;
	twin.name = "kttwin";
	twin.fops = &kt_misc_fops;
	struct miscdevice dyn = {};
	dyn.minor = MISC_DYNAMIC_MINOR;
	dyn.name = "ktdyn";
	dyn.nodename = "ktmisc/node";
	dyn.mode = 0640;
	dyn.fops = &kt_refusing_fops;

	KT_ASSERT(misc_register(&fixed) == 0);
	KT_EXPECT_EQ(misc_register(&twin), -EBUSY);
	KT_ASSERT(misc_register(&dyn) == 0);
	KT_EXPECT_EQ(dyn.minor, 127);
	KT_EXPECT(fixed.this_device && !IS_ERR(fixed.this_device));

	/* Default mode 0600 under the record's name; the node hook's mode and
	 * path for the other. */
	KT_EXPECT(node_is("/ktest-misc/ktfixed", S_IFCHR | 0600, MKDEV(10, 200)));
	KT_EXPECT(node_is("/ktest-misc/ktmisc/node", S_IFCHR | 0640, MKDEV(10, 127)));
	KT_EXPECT(missing("/ktest-misc/ktdyn"));

	/* Newest first. */
	char buf[512];
	read_proc_misc(buf, sizeof(buf));
	KT_EXPECT(contains(buf, "127 ktdyn\n200 ktfixed\n"));

	/* Opens are routed to the record: its operations, its open's result. */
	opens = 0;
	struct file *f = filp_open("/ktest-misc/ktfixed", O_RDONLY, 0);
	KT_ASSERT(!IS_ERR(f));
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT(last_opened == f);
	KT_EXPECT(f->f_op == &kt_misc_fops);
	KT_EXPECT(f->private_data == &fixed);
	fput(f);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktest-misc/ktmisc/node", O_RDONLY, 0)), -EACCES);
	/* A minor nobody registered. */
	KT_EXPECT_EQ(init_mknod("/ktest-misc/ktnone", S_IFCHR | 0600, new_encode_dev(MKDEV(10, 77))), 0);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/ktest-misc/ktnone", O_RDONLY, 0)), -ENODEV);
	KT_EXPECT_EQ(init_unlink("/ktest-misc/ktnone"), 0);
	settle();

	misc_deregister(&dyn);
	misc_deregister(&fixed);
	KT_EXPECT(missing("/ktest-misc/ktfixed"));
	KT_EXPECT(missing("/ktest-misc/ktmisc/node"));
	read_proc_misc(buf, sizeof(buf));
	KT_EXPECT(!contains(buf, "ktfixed") && !contains(buf, "ktdyn"));
	/* The fixed minor is free again. */
	KT_EXPECT_EQ(misc_register(&twin), 0);
	misc_deregister(&twin);
	KT_EXPECT_EQ(init_umount("/ktest-misc", 0), 0);
}
