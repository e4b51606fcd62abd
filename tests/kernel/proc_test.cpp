/* In-kernel cases of the proc file system and /proc/sys, read and written
 * through the files' own operations on a private mount: the root listing,
 * the system files' layouts and figures, the self link from a kernel
 * thread, the mount options and their errors, sysctl reads, writes and
 * refusals, table registration checks, and removal of an entry while a
 * file is open on it. */
#include <vemar/ktest.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/proc_fs.h>
#include <vemar/sysctl.h>
#include <vemar/seq_file.h>
#include <vemar/string.h>
#include <vemar/slab.h>
#include <vemar/mm.h>
#include <vemar/pid.h>
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/sprintf.h>
#include <vemar/utsname.h>
#include <vemar/kstrtox.h>
#include <vemar/init.h>
#include "../../fs/internal.h"
#include "../../fs/proc/internal.h"

namespace {
/* Unmounting waits for an RCU grace period, which with several CPUs online
 * means sleeping; the boot task never sleeps. */
void unmount_in_thread(struct vfsmount *mnt)
{
	ktest_run_in_thread(
		[](void *m) {
			kern_unmount((struct vfsmount *)m);
			return 0;
		},
		mnt);
}
} // namespace

namespace {
const char *strstr(const char *text, const char *what)
{
	size_t n = strlen(what);
	for (; *text; text++)
		if (!strncmp(text, what, n))
			return text;
	return n ? nullptr : text;
}

struct vfsmount *mount_proc(const char *opt = nullptr, const char *val = nullptr, int *err = nullptr)
{
	struct fs_type *type = get_fs_type("proc");
	if (!type)
		return nullptr;
	struct fs_context *fc = fs_context_for_mount(type, 0);
	put_filesystem(type);
	if (IS_ERR(fc))
		return nullptr;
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
	if (err)
		*err = ret;
	return mnt;
}

/* An open file over a looked-up path, opened through its operations. */
struct kfile {
	struct file f;
	struct path p;
	int err;

	kfile(struct vfsmount *mnt, const char *name, fmode_t mode = FMODE_READ)
	{
		memset(&f, 0, sizeof(f));
		err = vfs_path_lookup(mnt->mnt_root, mnt, name, LK_FOLLOW, &p);
		if (err)
			return;
		f.f_path = p;
		f.f_inode = p.dentry->d_inode;
		f.f_op = f.f_inode->i_fop;
		f.f_mode = mode;
		/* Opened by this thread: the file carries its credentials. */
		f.f_cred = current_cred();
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
	long read(char *buf, size_t size) { return f.f_op->read(&f, buf, size, &f.f_pos); }
	long write(const char *buf, size_t size) { return f.f_op->write(&f, buf, size, &f.f_pos); }
	/* Reads everything into buf (NUL-terminated); returns the length. */
	long read_all(char *buf, size_t size)
	{
		size_t got = 0;
		for (;;) {
			long n = read(buf + got, size - 1 - got);
			if (n <= 0) {
				buf[got] = 0;
				return n < 0 ? n : (long)got;
			}
			got += (size_t)n;
		}
	}
};

long read_text(struct vfsmount *mnt, const char *name, char *buf, size_t size)
{
	kfile k(mnt, name);
	if (k.err)
		return k.err;
	return k.read_all(buf, size);
}

struct listing {
	struct dir_context ctx;
	char names[1024];
	size_t len;
};

int collect(struct dir_context *ctx, const char *name, int namelen, loff_t, u64, unsigned)
{
	struct listing *l = container_of(ctx, struct listing, ctx);
	if (l->len + (size_t)namelen + 2 >= sizeof(l->names))
		return -EINVAL;
	memcpy(l->names + l->len, name, (size_t)namelen);
	l->len += (size_t)namelen;
	l->names[l->len++] = ' ';
	l->names[l->len] = 0;
	return 0;
}

bool list_dir(struct vfsmount *mnt, const char *name, struct listing *l)
{
	kfile k(mnt, name);
	if (k.err)
		return false;
	l->ctx.actor = collect;
	l->ctx.pos = 0;
	l->len = 0;
	l->names[0] = 0;
	int ret = k.f.f_op->readdir(&k.f, &l->ctx);
	return ret >= 0;
}

bool has_word(const char *text, const char *w)
{
	size_t n = strlen(w);
	for (const char *p = text; (p = strstr(p, w)); p++)
		if ((p == text || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
			return true;
	return false;
}

unsigned long meminfo_value(const char *text, const char *label)
{
	const char *p = strstr(text, label);
	if (!p)
		return ~0UL;
	p += strlen(label);
	while (*p == ' ')
		p++;
	return simple_strtoul(p, nullptr, 10);
}
} // namespace

KTEST(proc, root_lists_tree_and_self)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	static struct listing l;
	KT_ASSERT(list_dir(mnt, ".", &l));
	static const char *const names[] = { ".", "..", "meminfo", "sys", "version", "uptime", "loadavg", "cmdline",
					     "vmstat", "fs", "driver", "bus", "mounts", "softirqs", "self", "thread-self" };
	for (const char *w : names)
		KT_EXPECT(has_word(l.names, w));
	/* The self links come after the static tree. */
	KT_EXPECT(strstr(l.names, "self") > strstr(l.names, "meminfo"));
	KT_EXPECT_EQ(mnt->mnt_sb->s_magic, 0x9fa0);
	unmount_in_thread(mnt);
}

KTEST(proc, meminfo_layout_and_totals)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	char *buf = (char *)kzalloc(4096, GFP_KERNEL);
	KT_ASSERT(buf);
	long n = read_text(mnt, "meminfo", buf, 4096);
	KT_EXPECT(n > 0);
	KT_EXPECT(strncmp(buf, "MemTotal:       ", 16) == 0);
	KT_EXPECT_EQ(meminfo_value(buf, "MemTotal:"), totalram_pages() * 4);
	KT_EXPECT(meminfo_value(buf, "MemFree:") <= meminfo_value(buf, "MemTotal:"));
	/* Every line is 28 bytes while the values fit 8 digits. */
	KT_EXPECT_EQ(strchr(buf, '\n') - buf + 1, 28);
	KT_EXPECT(strstr(buf, "\nVmallocTotal:   130023040 kB\n"));
	KT_EXPECT(strstr(buf, "\nCmaFree:               0 kB\n"));

	/* A read far past the end returns nothing. */
	{
		kfile k(mnt, "meminfo");
		KT_ASSERT(!k.err);
		k.f.f_pos = 1LL << 40;
		KT_EXPECT_EQ(k.read(buf, 100), 0);
		KT_EXPECT_EQ(k.f.f_op->llseek(&k.f, -1, 0), (u64)-EINVAL);
	}
	kfree(buf);
	unmount_in_thread(mnt);
}

KTEST(proc, system_files)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	char *buf = (char *)kzalloc(8192, GFP_KERNEL);
	KT_ASSERT(buf);

	KT_EXPECT(read_text(mnt, "version", buf, 8192) > 0);
	KT_EXPECT(strncmp(buf, "Vemar version ", 14) == 0);
	KT_EXPECT(strstr(buf, init_utsname()->release));

	KT_EXPECT(read_text(mnt, "cmdline", buf, 8192) > 0);
	KT_EXPECT(strncmp(buf, saved_command_line, strlen(saved_command_line)) == 0);
	KT_EXPECT(buf[strlen(saved_command_line)] == '\n');

	KT_EXPECT(read_text(mnt, "uptime", buf, 8192) > 0);
	KT_EXPECT(strchr(buf, '.') && buf[strlen(buf) - 1] == '\n');

	KT_EXPECT(read_text(mnt, "loadavg", buf, 8192) > 0);
	KT_EXPECT(strchr(buf, '/'));

	long n = read_text(mnt, "vmstat", buf, 8192);
	KT_EXPECT(n > 0);
	int lines = 0;
	for (long i = 0; i < n; i++)
		lines += buf[i] == '\n';
	KT_EXPECT_EQ(lines, 158);
	KT_EXPECT(strncmp(buf, "nr_free_pages ", 14) == 0);
	KT_EXPECT(strstr(buf, "\nnr_unstable 0\n"));

	KT_EXPECT(read_text(mnt, "softirqs", buf, 8192) > 0);
	KT_EXPECT(strncmp(buf, "                    CPU0       ", 31) == 0);
	KT_EXPECT(strstr(buf, "\n          HI:"));

	/* A directory read fails; a missing name is not found. */
	{
		kfile k(mnt, "fs");
		KT_ASSERT(!k.err);
		KT_EXPECT_EQ(k.read(buf, 10), (u64)-EISDIR);
	}
	struct path p;
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "no-such-file", 0, &p), -ENOENT);
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "1234", 0, &p), -ENOENT);
	kfree(buf);
	unmount_in_thread(mnt);
}

namespace {
struct self_probe {
	struct vfsmount *mnt;
	char self[32];
	char thread_self[32];
	pid_t pid;
	struct completion done;
};

int self_reader(void *arg)
{
	auto *sp = (struct self_probe *)arg;
	struct path p;
	struct delayed_call dc = {};
	sp->pid = task_tgid_vnr(current);
	if (!vfs_path_lookup(sp->mnt->mnt_root, sp->mnt, "self", 0, &p)) {
		const char *t = vfs_get_link(p.dentry, &dc);
		if (!IS_ERR(t))
			strscpy(sp->self, t, sizeof(sp->self));
		do_delayed_call(&dc);
		path_put(&p);
	}
	clear_delayed_call(&dc);
	if (!vfs_path_lookup(sp->mnt->mnt_root, sp->mnt, "thread-self", 0, &p)) {
		const char *t = vfs_get_link(p.dentry, &dc);
		if (!IS_ERR(t))
			strscpy(sp->thread_self, t, sizeof(sp->thread_self));
		do_delayed_call(&dc);
		path_put(&p);
	}
	complete(&sp->done);
	return 0;
}
} // namespace

KTEST(proc, self_names_the_reader)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	static struct self_probe sp;
	memset(&sp, 0, sizeof(sp));
	sp.mnt = mnt;
	init_completion(&sp.done);
	struct task_struct *t = kthread_run(self_reader, &sp, "proc-self");
	KT_ASSERT(!IS_ERR(t));
	wait_for_completion(&sp.done);
	char want[32];
	snprintf(want, sizeof(want), "%d", sp.pid);
	KT_EXPECT(sp.pid > 0);
	KT_EXPECT(strcmp(sp.self, want) == 0);
	snprintf(want, sizeof(want), "%d/task/%d", sp.pid, sp.pid);
	KT_EXPECT(strcmp(sp.thread_self, want) == 0);

	/* The boot task has number 0: it is not visible as a process. */
	struct path p;
	struct delayed_call dc = {};
	KT_ASSERT(!vfs_path_lookup(mnt->mnt_root, mnt, "self", 0, &p));
	KT_EXPECT_EQ(PTR_ERR(vfs_get_link(p.dentry, &dc)), -ENOENT);
	path_put(&p);
	unmount_in_thread(mnt);
}

KTEST(proc, mount_options)
{
	struct {
		const char *opt, *val;
		int err;
		const char *shown;
	} cases[] = {
		{ "hidepid", "3", -EINVAL, nullptr },
		{ "hidepid", "5", -EINVAL, nullptr },
		{ "hidepid", "bogus", -EINVAL, nullptr },
		{ "hidepid", "0x4", 0, ",hidepid=ptraceable" },
		{ "hidepid", "invisible", 0, ",hidepid=invisible" },
		{ "hidepid", "1", 0, ",hidepid=noaccess" },
		{ "hidepid", "off", 0, "" },
		{ "subset", "pid,", 0, ",subset=pid" },
		{ "subset", ",pid", 0, ",subset=pid" },
		{ "subset", "pid,sys", -EINVAL, nullptr },
		{ "gid", "0", 0, "" },
		{ "gid", "7", 0, ",gid=7" },
		{ "gid", "x", -EINVAL, nullptr },
		{ "nosuchoption", "1", -EINVAL, nullptr },
	};
	static char text[256];
	for (const auto &c : cases) {
		int err = 1;
		struct vfsmount *mnt = mount_proc(c.opt, c.val, &err);
		KT_EXPECT_EQ(err, c.err);
		if (!mnt) {
			KT_EXPECT(!c.shown);
			continue;
		}
		struct seq_file m = {};
		m.buf = text;
		m.size = sizeof(text);
		proc_show_options(&m, mnt->mnt_root);
		text[m.count] = 0;
		if (c.shown && strcmp(text, c.shown) != 0) {
			ktest_printf("options %s=%s show '%s'\n", c.opt, c.val, text);
			KT_EXPECT(false);
		}
		unmount_in_thread(mnt);
	}

	/* subset=pid: no static file can be looked up or listed. */
	int err;
	struct vfsmount *mnt = mount_proc("subset", "pid", &err);
	KT_ASSERT(mnt);
	struct path p;
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "meminfo", 0, &p), -ENOENT);
	static struct listing l;
	KT_ASSERT(list_dir(mnt, ".", &l));
	KT_EXPECT(strncmp(l.names, "self thread-self 1 ", 19) == 0);
	KT_EXPECT(!has_word(l.names, "meminfo") && !has_word(l.names, "."));
	unmount_in_thread(mnt);
}

KTEST(proc, sysctl_reads_and_writes)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	char buf[128];

	KT_EXPECT_EQ(read_text(mnt, "sys/kernel/ostype", buf, sizeof(buf)), 6);
	KT_EXPECT(strcmp(buf, "Vemar\n") == 0);
	KT_EXPECT_EQ(read_text(mnt, "sys/kernel/hostname", buf, sizeof(buf)), 7);
	KT_EXPECT(strcmp(buf, "(none)\n") == 0);
	KT_EXPECT(read_text(mnt, "sys/kernel/osrelease", buf, sizeof(buf)) > 0);
	KT_EXPECT(strncmp(buf, init_utsname()->release, strlen(init_utsname()->release)) == 0);

	{
		kfile k(mnt, "sys/kernel/hostname", FMODE_WRITE);
		KT_ASSERT(!k.err);
		KT_EXPECT_EQ(k.write("corvane\n", 8), 8);
	}
	KT_EXPECT(read_text(mnt, "sys/kernel/hostname", buf, sizeof(buf)) > 0);
	KT_EXPECT(strcmp(buf, "corvane\n") == 0);
	KT_EXPECT(strcmp(init_utsname()->nodename, "corvane") == 0);
	{
		kfile k(mnt, "sys/kernel/hostname", FMODE_WRITE);
		KT_EXPECT_EQ(k.write("(none)", 6), 6);
	}

	/* A read-only entry refuses writes, even from the administrator. */
	{
		kfile k(mnt, "sys/kernel/ostype", FMODE_WRITE);
		KT_ASSERT(!k.err);
		KT_EXPECT_EQ(k.write("x", 1), (u64)-EPERM);
		struct inode *inode = k.f.f_inode;
		KT_EXPECT_EQ(inode->i_op->permission(&init_user_ns, inode, MAY_WRITE), (u64)-EACCES);
		KT_EXPECT_EQ(inode->i_op->permission(&init_user_ns, inode, MAY_EXEC), (u64)-EACCES);
	}
	KT_EXPECT(strcmp(init_utsname()->sysname, "Vemar") == 0);

	/* Malformed and out-of-range numbers are refused; the value stays. */
	int saved = pid_max;
	struct {
		const char *text;
		long ret;
	} writes[] = {
		{ "12abc", -EINVAL }, { "1", -EINVAL }, { "99999999", -EINVAL }, { "-5", -EINVAL }, { " ", -EINVAL },
		{ "00000000000000000000000001", -EINVAL },
	};
	for (const auto &w : writes) {
		kfile k(mnt, "sys/kernel/pid_max", FMODE_WRITE);
		KT_ASSERT(!k.err);
		KT_EXPECT_EQ(k.write(w.text, strlen(w.text)), (u64)w.ret);
		KT_EXPECT_EQ(pid_max, saved);
	}
	{
		kfile k(mnt, "sys/kernel/pid_max", FMODE_WRITE);
		KT_EXPECT_EQ(k.write("40000\n", 6), 6);
		KT_EXPECT_EQ(pid_max, 40000);
		snprintf(buf, sizeof(buf), "%d", saved);
		kfile k2(mnt, "sys/kernel/pid_max", FMODE_WRITE);
		KT_EXPECT_EQ(k2.write(buf, strlen(buf)), (long)strlen(buf));
	}
	KT_EXPECT_EQ(pid_max, saved);

	/* An over-long host name is cut at 64 bytes. */
	{
		static char longname[200];
		memset(longname, 'h', sizeof(longname) - 1);
		kfile k(mnt, "sys/kernel/hostname", FMODE_WRITE);
		KT_EXPECT_EQ(k.write(longname, 199), 199);
		KT_EXPECT_EQ(strlen(init_utsname()->nodename), 64);
		kfile k2(mnt, "sys/kernel/hostname", FMODE_WRITE);
		KT_EXPECT_EQ(k2.write("(none)", 6), 6);
	}

	/* A read at a huge position is empty; a 4 MiB buffer is refused. */
	{
		kfile k(mnt, "sys/kernel/pid_max");
		k.f.f_pos = 1LL << 40;
		KT_EXPECT_EQ(k.read(buf, sizeof(buf)), 0);
		k.f.f_pos = 0;
		KT_EXPECT_EQ(k.read(buf, 4UL << 20), (u64)-ENOMEM);
	}

	static struct listing l;
	KT_ASSERT(list_dir(mnt, "sys/kernel", &l));
	static const char *const names[] = { "domainname", "hostname", "ostype", "osrelease", "version", "pid_max",
					     "sysctl_writes_strict" };
	for (const char *w : names)
		KT_EXPECT(has_word(l.names, w));
	KT_ASSERT(list_dir(mnt, "sys", &l));
	KT_EXPECT(has_word(l.names, "kernel") && has_word(l.names, "fs"));
	unmount_in_thread(mnt);
}

namespace {
int tv_a, tv_b, tv_c;
struct ctl_table t_ok[] = {
	{ .procname = "a", .data = &tv_a, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec },
	{},
};
struct ctl_table t_other[] = {
	{ .procname = "b", .data = &tv_b, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec },
	{},
};
struct ctl_table t_dup[] = {
	{ .procname = "a", .data = &tv_c, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec },
	{},
};
struct ctl_table t_nomaxlen[] = {
	{ .procname = "c", .data = &tv_c, .maxlen = 0, .mode = 0644, .proc_handler = proc_dointvec },
	{},
};
struct ctl_table t_array[] = {
	{ .procname = "c", .data = &tv_c, .maxlen = 8, .mode = 0644, .proc_handler = proc_douintvec },
	{},
};
struct ctl_table t_mode[] = {
	{ .procname = "c", .data = &tv_c, .maxlen = 4, .mode = 0755, .proc_handler = proc_dointvec },
	{},
};
} // namespace

KTEST(proc, sysctl_registration_checks)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	char buf[32];

	struct sysctl_header *h1 = register_sysctl("kt//dir/", t_ok);
	KT_ASSERT(h1);
	struct sysctl_header *h2 = register_sysctl("kt/dir", t_other);
	KT_ASSERT(h2);
	tv_a = 5;
	KT_EXPECT_EQ(read_text(mnt, "sys/kt/dir/a", buf, sizeof(buf)), 2);
	KT_EXPECT(strcmp(buf, "5\n") == 0);

	ktest_capture_start();
	KT_EXPECT(register_sysctl("kt/dir", t_dup) == nullptr);
	KT_EXPECT(register_sysctl("kt", t_nomaxlen) == nullptr);
	KT_EXPECT(register_sysctl("kt", t_array) == nullptr);
	KT_EXPECT(register_sysctl("kt", t_mode) == nullptr);
	const char *log = ktest_capture_stop();
	KT_EXPECT(ktest_text_contains(log, "sysctl duplicate entry: /kt/dir/a"));
	KT_EXPECT(ktest_text_contains(log, "sysctl table check failed: kt/c No maxlen"));
	KT_EXPECT(ktest_text_contains(log, "sysctl table check failed: kt/c array not allowed"));
	KT_EXPECT(ktest_text_contains(log, "sysctl table check failed: kt/c bogus .mode 0755"));

	/* The first registration is intact; one unregistration keeps the
	 * directory, the second removes it. */
	KT_EXPECT_EQ(read_text(mnt, "sys/kt/dir/a", buf, sizeof(buf)), 2);
	unregister_sysctl_table(h1);
	struct path p;
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "sys/kt/dir/a", 0, &p), -ENOENT);
	KT_EXPECT_EQ(read_text(mnt, "sys/kt/dir/b", buf, sizeof(buf)), 2);
	unregister_sysctl_table(h2);
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "sys/kt", 0, &p), -ENOENT);
	unmount_in_thread(mnt);
}

namespace {
int kt_releases;
long kt_read(struct file *, char *buf, size_t size, loff_t *ppos)
{
	if (*ppos || !size)
		return 0;
	buf[0] = 'k';
	*ppos = 1;
	return 1;
}
int kt_release(struct inode *, struct file *)
{
	kt_releases++;
	return 0;
}
loff_t kt_lseek(struct file *file, loff_t off, int) { return file->f_pos = off; }
const struct proc_ops kt_ops = {
	.proc_read = kt_read,
	.proc_lseek = kt_lseek,
	.proc_release = kt_release,
};
} // namespace

KTEST(proc, removal_with_open_files)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	struct proc_dir_entry *dir = proc_mkdir("ktdir", nullptr);
	KT_ASSERT(dir);
	unsigned root_links = proc_root.nlink;
	KT_ASSERT(proc_create("f", 0, dir, &kt_ops));
	KT_EXPECT_EQ(proc_root.nlink, root_links);
	kt_releases = 0;
	char buf[8];
	{
		kfile a(mnt, "ktdir/f"), b(mnt, "ktdir/f");
		KT_ASSERT(!a.err && !b.err);
		KT_EXPECT_EQ(a.read(buf, 8), 1);
		KT_EXPECT_EQ(remove_proc_subtree("ktdir", nullptr), 0);
		/* Both files were released by the removal, once each. */
		KT_EXPECT_EQ(kt_releases, 2);
		KT_EXPECT_EQ(a.read(buf, 8), (u64)-EIO);
		KT_EXPECT_EQ(b.f.f_op->llseek(&b.f, 0, 0), (u64)-EINVAL);
		KT_EXPECT_EQ(b.f.f_op->write(&b.f, "x", 1, &b.f.f_pos), (u64)-EIO);
		KT_EXPECT_EQ(b.f.f_op->unlocked_ioctl(&b.f, 1, 0), (u64)-ENOTTY);
	}
	KT_EXPECT_EQ(kt_releases, 2);
	KT_EXPECT_EQ(proc_root.nlink, root_links - 1);
	struct path p;
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "ktdir", 0, &p), -ENOENT);

	/* Naming mistakes create nothing. */
	static char longname[257];
	memset(longname, 'n', 256);
	ktest_capture_start();
	KT_EXPECT(!proc_mkdir(longname, nullptr));
	longname[255] = 0;
	struct proc_dir_entry *ok = proc_mkdir(longname, nullptr);
	KT_EXPECT(ok);
	proc_remove(ok);
	KT_EXPECT(!proc_mkdir("1234", nullptr));
	KT_EXPECT(!proc_mkdir("nosuch/x", nullptr));
	KT_EXPECT(!proc_mkdir("meminfo", nullptr));
	struct proc_dir_entry *x = proc_mkdir("1234x", nullptr);
	KT_EXPECT(x);
	proc_remove(x);
	const char *log = ktest_capture_stop();
	KT_EXPECT(ktest_text_contains(log, "name len 256"));
	KT_EXPECT(ktest_text_contains(log, "create '/proc/1234' by hand"));
	KT_EXPECT(ktest_text_contains(log, "name 'nosuch/x'"));
	KT_EXPECT(ktest_text_contains(log, "proc_dir_entry '/proc/meminfo' already registered"));
	unmount_in_thread(mnt);
}

KTEST(proc, process_directories)
{
	struct vfsmount *mnt = mount_proc();
	KT_ASSERT(mnt);
	static char buf[2048];

	static struct listing l;
	KT_ASSERT(list_dir(mnt, ".", &l));
	KT_EXPECT(has_word(l.names, "1") && has_word(l.names, "2"));
	KT_EXPECT(strstr(l.names, "thread-self") < strstr(l.names, " 1 "));
	KT_ASSERT(list_dir(mnt, "1", &l));
	KT_EXPECT(strcmp(l.names, ". .. task fd map_files fdinfo ns environ auxv status personality limits comm syscall "
				    "cmdline stat statm maps numa_maps mem cwd root exe mounts mountinfo mountstats clear_refs "
				    "smaps smaps_rollup pagemap wchan stack schedstat oom_score oom_adj oom_score_adj "
				    "coredump_filter io uid_map gid_map projid_map setgroups timers timerslack_ns ") == 0);

	/* stat of pid 1: 52 fields, the name in parentheses after the number. */
	long n = read_text(mnt, "1/stat", buf, sizeof(buf));
	KT_ASSERT(n > 0);
	KT_EXPECT(strncmp(buf, "1 (", 3) == 0);
	KT_EXPECT(buf[n - 1] == '\n');
	const char *close = buf;
	for (const char *c = buf; *c; c++)
		if (*c == ')')
			close = c;
	int fields = 2;
	for (const char *c = close + 1; *c; c++)
		fields += *c == ' ';
	KT_EXPECT_EQ(fields, 52);
	KT_EXPECT(close[1] == ' ' && close[3] == ' ');
	/* A kernel thread has no memory figures. */
	KT_EXPECT(strstr(buf, " 0 0 0 0 0 0 0 0\n") || strstr(buf, " 0 0 0 0 0 0 0 0\n"));

	KT_EXPECT_EQ(read_text(mnt, "2/statm", buf, sizeof(buf)), 14);
	KT_EXPECT(strcmp(buf, "0 0 0 0 0 0 0\n") == 0);

	KT_EXPECT(read_text(mnt, "1/status", buf, sizeof(buf)) > 0);
	KT_EXPECT(strncmp(buf, "Name:\t", 6) == 0);
	KT_EXPECT(strstr(buf, "\nPid:\t1\nPPid:\t0\n"));
	KT_EXPECT(strstr(buf, "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"));
	KT_EXPECT(strstr(buf, "\nNSpid:\t1\n"));
	KT_EXPECT(strstr(buf, "\nCapBnd:\t"));
	KT_EXPECT(!strstr(buf, "VmSize"));

	struct path p;
	static const char *const bad[] = { "0", "01", "00", "4294967295", "99999", "1/nosuch" };
	for (const char *b : bad)
		KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, b, 0, &p), -ENOENT);
	unmount_in_thread(mnt);
}
