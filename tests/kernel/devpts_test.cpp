/* In-kernel cases of devpts on private mounts: the mount options with the
 * text the mount table shows and the refused values, the root, ptmx and
 * slave nodes, a remount that returns omitted options to their defaults,
 * and the system-wide limit of /proc/sys/kernel/pty with its count. */
#include <vemar/ktest.h>
#include <vemar/devpts_fs.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/string.h>
#include <vemar/tty.h>
#include <vemar/sched.h>
#include <vemar/fs_struct.h>
#include <vemar/sprintf.h>
#include <vemar/dcache.h>
#include "../../fs/internal.h"

namespace {

struct vfsmount *mount_fs(const char *type_name, const char *opt, const char *val, int *err)
{
	*err = -ENODEV;
	struct fs_type *type = get_fs_type(type_name);
	if (!type)
		return nullptr;
	struct fs_context *fc = fs_context_for_mount(type, 0);
	put_filesystem(type);
	if (IS_ERR(fc)) {
		*err = (int)PTR_ERR(fc);
		return nullptr;
	}
	int ret = 0;
	if (opt)
		ret = vfs_parse_fs_string(fc, opt, val, val ? strlen(val) : 0);
	struct vfsmount *mnt = nullptr;
	if (!ret) {
		mnt = fc_mount(fc);
		if (IS_ERR(mnt)) {
			ret = (int)PTR_ERR(mnt);
			mnt = nullptr;
		}
	}
	put_fs_context(fc);
	*err = ret;
	return mnt;
}

/* The options as the mount table shows them. */
const char *shown(struct vfsmount *mnt)
{
	static char text[128];
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof(text);
	mnt->mnt_sb->s_op->show_options(&m, mnt->mnt_root);
	text[m.count] = 0;
	return text;
}

bool shows(struct ktest *kt, struct vfsmount *mnt, const char *want)
{
	const char *got = shown(mnt);
	if (strcmp(got, want) == 0)
		return true;
	ktest_printf("devpts shows '%s', want '%s'\n", got, want);
	(void)kt;
	return false;
}

struct dentry *node(struct vfsmount *mnt, const char *name)
{
	struct dentry *d = lookup_one_len_unlocked(name, mnt->mnt_root, (int)strlen(name));
	if (IS_ERR(d))
		return nullptr;
	if (!d->d_inode) {
		dput(d);
		return nullptr;
	}
	return d;
}

/* Opens the instance's ptmx node as a file: a new master. */
struct file *open_master(struct vfsmount *mnt)
{
	struct dentry *d = node(mnt, "ptmx");
	if (!d)
		return (struct file *)ERR_PTR(-ENOENT);
	struct path p = { mnt, d };
	struct file *f = dentry_open(&p, O_RDWR | O_NOCTTY_BIT | O_NONBLOCK_BIT, current_cred());
	dput(d);
	return f;
}

template <typename Body>
void in_thread(struct ktest *kt, Body body)
{
	struct ctx {
		struct ktest *kt;
		Body *body;
	} c = { kt, &body };
	bool ran = ktest_run_in_thread(
		[](void *arg) -> int {
			auto *cx = (ctx *)arg;
			(*cx->body)(cx->kt);
			flush_delayed_fput();
			return 0;
		},
		&c);
	KT_ASSERT(ran);
}

/* An open file over a path of a private mount, through its operations. */
struct kfile {
	struct file f;
	struct path p;
	int err;

	kfile(struct vfsmount *mnt, const char *name, fmode_t mode)
	{
		memset(&f, 0, sizeof(f));
		err = vfs_path_lookup(mnt->mnt_root, mnt, name, LK_FOLLOW, &p);
		if (err)
			return;
		f.f_path = p;
		f.f_inode = p.dentry->d_inode;
		f.f_op = f.f_inode->i_fop;
		f.f_mode = mode;
		mutex_init(&f.f_pos_lock);
		err = f.f_op && f.f_op->open ? f.f_op->open(f.f_inode, &f) : 0;
		if (err)
			path_put(&p);
	}
	~kfile()
	{
		if (err)
			return;
		if (f.f_op && f.f_op->release)
			f.f_op->release(f.f_inode, &f);
		path_put(&p);
	}
};

long sysctl_read(struct vfsmount *proc, const char *name)
{
	kfile k(proc, name, FMODE_READ);
	if (k.err)
		return k.err;
	char buf[24] = {};
	long n = k.f.f_op->read(&k.f, buf, sizeof(buf) - 1, &k.f.f_pos);
	if (n <= 0)
		return -1000;
	long v = 0;
	for (char *c = buf; *c >= '0' && *c <= '9'; c++)
		v = v * 10 + (*c - '0');
	return v;
}

long sysctl_write(struct vfsmount *proc, const char *name, const char *text)
{
	kfile k(proc, name, FMODE_WRITE);
	if (k.err)
		return k.err;
	return k.f.f_op->write(&k.f, text, strlen(text), &k.f.f_pos);
}

} // namespace

KTEST(devpts, mount_options_shown_and_refused)
{
	struct {
		const char *opt, *val;
		int err;
		const char *shown;
	} cases[] = {
		{ nullptr, nullptr, 0, ",mode=600,ptmxmode=000" },
		{ "uid", "5", 0, ",uid=5,mode=600,ptmxmode=000" },
		{ "gid", "6", 0, ",gid=6,mode=600,ptmxmode=000" },
		{ "mode", "17620", 0, ",mode=7620,ptmxmode=000" },
		{ "ptmxmode", "666", 0, ",mode=600,ptmxmode=666" },
		{ "max", "2", 0, ",mode=600,ptmxmode=000,max=2" },
		{ "max", "0", 0, ",mode=600,ptmxmode=000,max=0" },
		{ "max", "1048576", 0, ",mode=600,ptmxmode=000" },
		{ "newinstance", nullptr, 0, ",mode=600,ptmxmode=000" },
		{ "max", "1048577", -EINVAL, nullptr },
		{ "max", "-1", -EINVAL, nullptr },
		{ "mode", "9", -EINVAL, nullptr },
		{ "uid", "x", -EINVAL, nullptr },
		{ "uid", "4294967295", -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		int err = 1;
		struct vfsmount *mnt = mount_fs("devpts", c.opt, c.val, &err);
		KT_EXPECT_EQ(err, c.err);
		if (!mnt) {
			KT_EXPECT(!c.shown);
			continue;
		}
		KT_EXPECT(c.shown && shows(kt, mnt, c.shown));
		KT_EXPECT_EQ(mnt->mnt_sb->s_magic, (unsigned long)DEVPTS_SUPER_MAGIC);
		kern_unmount(mnt);
	}
	/* Any other option is refused with a message. */
	ktest_capture_start();
	int err = 1;
	struct vfsmount *mnt = mount_fs("devpts", "size", "1", &err);
	const char *log = ktest_capture_stop();
	KT_EXPECT(!mnt && err == -EINVAL);
	KT_EXPECT(ktest_text_contains(log, "devpts: called with bogus options"));
}

KTEST(devpts, nodes_and_remount_defaults)
{
	in_thread(kt, [](struct ktest *kt) {
		int err = 1;
		struct vfsmount *mnt = mount_fs("devpts", "mode", "644", &err);
		KT_ASSERT(mnt);
		struct inode *root = mnt->mnt_root->d_inode;
		KT_EXPECT_EQ(root->i_ino, 1ul);
		KT_EXPECT_EQ(root->i_mode, (umode_t)(S_IFDIR | 0755));
		KT_EXPECT_EQ(root->i_nlink, 2u);
		KT_EXPECT(!(mnt->mnt_sb->s_iflags & SB_I_NODEV));
		struct dentry *ptmx = node(mnt, "ptmx");
		KT_ASSERT(ptmx);
		KT_EXPECT_EQ(ptmx->d_inode->i_ino, 2ul);
		KT_EXPECT_EQ(ptmx->d_inode->i_rdev, MKDEV(5, 2));
		KT_EXPECT_EQ(ptmx->d_inode->i_mode, (umode_t)(S_IFCHR | 0));

		/* Eight masters: the slave of index 7 is "7", 136:7, inode 10. */
		struct file *m[8] = {};
		bool all = true;
		for (auto &f : m) {
			f = open_master(mnt);
			if (IS_ERR(f)) {
				all = false;
				f = nullptr;
			}
		}
		KT_EXPECT(all);
		if (all) {
			KT_EXPECT_EQ(file_tty(m[7])->index, 7);
			struct dentry *seven = node(mnt, "7");
			KT_EXPECT(seven != nullptr);
			if (seven) {
				KT_EXPECT_EQ(seven->d_inode->i_rdev, MKDEV(136, 7));
				KT_EXPECT_EQ(seven->d_inode->i_ino, 10ul);
				KT_EXPECT_EQ(seven->d_inode->i_mode, (umode_t)(S_IFCHR | 0644));
				KT_EXPECT(devpts_get_priv(seven) == file_tty(m[7])->link);
				dput(seven);
			}
		}
		/* Not a devpts dentry: no private pointer. */
		KT_EXPECT(devpts_get_priv(current->fs->root.dentry) == nullptr);

		/* A remount naming only ptmxmode returns mode and max to their
		 * defaults and changes the ptmx node at once. */
		struct fs_context *fc = fs_context_for_reconfigure(mnt->mnt_root, 0, 0);
		KT_ASSERT(!IS_ERR(fc));
		KT_EXPECT_EQ(vfs_parse_fs_string(fc, "ptmxmode", "666", 3), 0);
		KT_EXPECT_EQ(reconfigure_super(fc), 0);
		put_fs_context(fc);
		KT_EXPECT_EQ(ptmx->d_inode->i_mode, (umode_t)(S_IFCHR | 0666));
		KT_EXPECT(shows(kt, mnt, ",mode=600,ptmxmode=666"));
		struct file *late = open_master(mnt);
		KT_EXPECT(!IS_ERR(late));
		if (!IS_ERR(late)) {
			struct dentry *eight = node(mnt, "8");
			KT_EXPECT(eight && eight->d_inode->i_mode == (umode_t)(S_IFCHR | 0600));
			if (eight)
				dput(eight);
			filp_close(late, nullptr);
		}
		dput(ptmx);
		for (auto f : m)
			if (f)
				filp_close(f, nullptr);
		flush_delayed_fput();
		/* The slave nodes went with their masters. */
		struct dentry *gone = node(mnt, "7");
		KT_EXPECT(gone == nullptr);
		if (gone)
			dput(gone);
		kern_unmount(mnt);
	});
}

KTEST(devpts, system_limit_and_count)
{
	in_thread(kt, [](struct ktest *kt) {
		int err = 1;
		struct vfsmount *proc = mount_fs("proc", nullptr, nullptr, &err);
		KT_ASSERT(proc);
		struct vfsmount *mnt = mount_fs("devpts", nullptr, nullptr, &err);
		KT_ASSERT(mnt);
		KT_EXPECT_EQ(sysctl_read(proc, "sys/kernel/pty/max"), 4096);
		KT_EXPECT_EQ(sysctl_read(proc, "sys/kernel/pty/reserve"), 1024);
		long base = sysctl_read(proc, "sys/kernel/pty/nr");
		KT_EXPECT(base >= 0);
		/* The count may not reach the limit: base + 2 terminals fit. */
		char limit[16];
		snprintf(limit, sizeof(limit), "%ld\n", base + 3);
		KT_EXPECT_EQ(sysctl_write(proc, "sys/kernel/pty/max", limit), (long)strlen(limit));
		struct file *a = open_master(mnt);
		struct file *b = open_master(mnt);
		KT_EXPECT(!IS_ERR(a) && !IS_ERR(b));
		KT_EXPECT_EQ(sysctl_read(proc, "sys/kernel/pty/nr"), base + 2);
		KT_EXPECT_EQ(PTR_ERR(open_master(mnt)), -ENOSPC);
		KT_EXPECT_EQ(sysctl_read(proc, "sys/kernel/pty/nr"), base + 2);
		/* nr is read-only; max refuses a negative value. */
		KT_EXPECT(sysctl_write(proc, "sys/kernel/pty/nr", "5\n") < 0);
		KT_EXPECT(sysctl_write(proc, "sys/kernel/pty/max", "-1\n") < 0);
		KT_EXPECT_EQ(sysctl_write(proc, "sys/kernel/pty/max", "4096\n"), 5);
		if (!IS_ERR(a))
			filp_close(a, nullptr);
		if (!IS_ERR(b))
			filp_close(b, nullptr);
		flush_delayed_fput();
		KT_EXPECT_EQ(sysctl_read(proc, "sys/kernel/pty/nr"), base);
		kern_unmount(mnt);
		kern_unmount(proc);
	});
}
