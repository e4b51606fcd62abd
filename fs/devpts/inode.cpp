/* devpts: the device nodes of pseudo-terminal slaves, named by their
 * decimal index, and a "ptmx" node, in an instance per mount with its own
 * index space.  A system-wide limit caps the terminals of all instances,
 * with a reserve that only instances mounted from the initial mount
 * namespace may use. */
#include <vemar/devpts_fs.h>
#include <vemar/tty.h>
#include <vemar/cred.h>
#include <vemar/dcache.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/fs_parser.h>
#include <vemar/idr.h>
#include <vemar/init.h>
#include <vemar/mount.h>
#include <vemar/nsproxy.h>
#include <vemar/printk.h>
#include <vemar/readdir.h>
#include <vemar/sched.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/sysctl.h>
#include <vemar/user_namespace.h>

#define DEVPTS_DEFAULT_MODE 0600
#define DEVPTS_DEFAULT_PTMX_MODE 0000
#define PTMX_MINOR 2

namespace {

int pty_limit = NR_UNIX98_PTY_MAX / 256 ;
int pty_reserve = 1024;
int pty_limit_min;
int pty_limit_max = 0x7fffffff;
int pty_reserve_max = 0x7fffffff;
atomic_t pty_count = ATOMIC_INIT(0);
static_assert(NR_UNIX98_PTY_MAX / 256 == 4096);

int proc_pty_count(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int count = atomic_read(&pty_count);
	struct ctl_table t = *table;
	t.data = &count;
	return proc_dointvec(&t, write, buffer, lenp, ppos);
}

struct ctl_table pty_table[] = {
	{ .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min, .extra2 = &pty_limit_max },
	{ .procname = "reserve", .data = &pty_reserve, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min, .extra2 = &pty_reserve_max },
	{ .procname = "nr", .data = nullptr, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_pty_count },
	{},
};

struct pts_mount_opts {
	int setuid;
	int setgid;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	umode_t ptmxmode;
	int reserve;
	int max;
};

struct pts_fs_info_rec {
	struct ida allocated_ptys;
	struct pts_mount_opts mount_opts;
	struct super_block *sb;
	struct dentry *ptmx_dentry;
};

enum { Opt_uid, Opt_gid, Opt_mode, Opt_ptmxmode, Opt_newinstance, Opt_max };

const struct fs_parameter_spec devpts_parameters[] = {
	fsparam_u32("uid", Opt_uid),
	fsparam_u32("gid", Opt_gid),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_u32oct("ptmxmode", Opt_ptmxmode),
	fsparam_flag("newinstance", Opt_newinstance),
	fsparam_s32("max", Opt_max),
	{},
};

void default_opts(struct pts_mount_opts *opts)
{
	memset(opts, 0, sizeof(*opts));
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	opts->max = NR_UNIX98_PTY_MAX;
}

struct pts_fs_info_rec *DEVPTS_SB(struct super_block *sb)
{
	return (struct pts_fs_info_rec *)sb->s_fs_info;
}

extern struct fs_type devpts_fs_type;

int devpts_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *opts = (struct pts_mount_opts *)fc->fs_private;
	struct fs_parse_result result;
	int opt = fs_parse(fc, devpts_parameters, param, &result);
	if (opt == -ENOPARAM) {
		opt = vfs_parse_fs_param_source(fc, param);
		if (opt != -ENOPARAM)
			return opt;
		pr_err("devpts: called with bogus options\n");
		return -EINVAL;
	}
	if (opt < 0)
		return -EINVAL;
	switch (opt) {
	case Opt_uid: {
		kuid_t uid = make_kuid(current_user_ns(), result.uint_32);
		if (!uid_valid(uid))
			return -EINVAL;
		opts->uid = uid;
		opts->setuid = 1;
		break;
	}
	case Opt_gid: {
		kgid_t gid = make_kgid(current_user_ns(), result.uint_32);
		if (!gid_valid(gid))
			return -EINVAL;
		opts->gid = gid;
		opts->setgid = 1;
		break;
	}
	case Opt_mode:
		opts->mode = (umode_t)(result.uint_32 & S_IALLUGO);
		break;
	case Opt_ptmxmode:
		opts->ptmxmode = (umode_t)(result.uint_32 & S_IALLUGO);
		break;
	case Opt_newinstance:
		break;
	case Opt_max:
		if (result.int_32 < 0 || result.int_32 > NR_UNIX98_PTY_MAX)
			return -EINVAL;
		opts->max = result.int_32;
		break;
	}
	return 0;
}

int mknod_ptmx(struct super_block *sb)
{
	struct pts_fs_info_rec *fsi = DEVPTS_SB(sb);
	struct dentry *root = sb->s_root;
	int rc = 0;

	inode_lock(root->d_inode);
	if (fsi->ptmx_dentry)
		goto out;
	{
		struct dentry *dentry = d_alloc_name(root, "ptmx");
		if (!dentry) {
			pr_err("devpts: Unable to alloc dentry for ptmx node\n");
			rc = -ENOMEM;
			goto out;
		}
		struct inode *inode = new_inode(sb);
		if (!inode) {
			pr_err("devpts: Unable to alloc inode for ptmx node\n");
			dput(dentry);
			rc = -ENOMEM;
			goto out;
		}
		inode->i_ino = 2;
		inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
		umode_t mode = S_IFCHR | fsi->mount_opts.ptmxmode;
		init_special_inode(inode, mode, MKDEV(5, PTMX_MINOR));
		inode->i_uid = current_fsuid();
		inode->i_gid = current_fsgid();
		d_add(dentry, inode);
		fsi->ptmx_dentry = dentry;
	}
out:
	inode_unlock(root->d_inode);
	return rc;
}

void update_ptmx_mode(struct pts_fs_info_rec *fsi)
{
	if (fsi->ptmx_dentry) {
		struct inode *inode = fsi->ptmx_dentry->d_inode;
		inode->i_mode = S_IFCHR | fsi->mount_opts.ptmxmode;
	}
}

int devpts_show_options(struct seq_file *seq, struct dentry *root)
{
	struct pts_fs_info_rec *fsi = DEVPTS_SB(root->d_sb);
	struct pts_mount_opts *opts = &fsi->mount_opts;
	if (opts->setuid)
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	seq_printf(seq, ",mode=%03o", opts->mode);
	seq_printf(seq, ",ptmxmode=%03o", opts->ptmxmode);
	if (opts->max < NR_UNIX98_PTY_MAX)
		seq_printf(seq, ",max=%d", opts->max);
	return 0;
}

const struct super_operations devpts_sops = {
	.statfs = simple_statfs,
	.show_options = devpts_show_options,
};

int devpts_fill_super(struct super_block *s, struct fs_context *fc)
{
	s->s_iflags &= ~SB_I_NODEV;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_d_op = &simple_dentry_operations;
	s->s_time_gran = 1;

	auto *fsi = (struct pts_fs_info_rec *)kzalloc(sizeof(struct pts_fs_info_rec), GFP_KERNEL);
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	fsi->mount_opts = *(struct pts_mount_opts *)fc->fs_private;
	/* The reserve belongs to instances of the initial mount namespace. */
	fsi->mount_opts.reserve = current->nsproxy && current->nsproxy->mnt_ns == init_nsproxy.mnt_ns;
	fsi->sb = s;
	s->s_fs_info = fsi;

	struct inode *inode = new_inode(s);
	if (!inode)
		goto fail;
	inode->i_ino = 1;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = S_IFDIR | S_IRUGO | S_IXUGO | S_IWUSR;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	s->s_root = d_make_root(inode);
	if (!s->s_root)
		goto fail;
	return mknod_ptmx(s);
fail:
	pr_err("devpts: get root dentry failed\n");
	return -ENOMEM;
}

int devpts_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, devpts_fill_super);
}

int devpts_reconfigure(struct fs_context *fc)
{
	struct pts_fs_info_rec *fsi = DEVPTS_SB(fc->root->d_sb);
	int reserve = fsi->mount_opts.reserve;
	fsi->mount_opts = *(struct pts_mount_opts *)fc->fs_private;
	fsi->mount_opts.reserve = reserve;
	update_ptmx_mode(fsi);
	return 0;
}

void devpts_free_fc(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

const struct fs_context_ops devpts_context_ops = {
	.free = devpts_free_fc,
	.parse_param = devpts_parse_param,
	.get_tree = devpts_get_tree,
	.reconfigure = devpts_reconfigure,
};

int devpts_init_fs_context(struct fs_context *fc)
{
	auto *opts = (struct pts_mount_opts *)kzalloc(sizeof(struct pts_mount_opts), GFP_KERNEL);
	if (!opts)
		return -ENOMEM;
	/* Every parse starts from the defaults: an option left out returns to
	 * its default on remount. */
	default_opts(opts);
	fc->fs_private = opts;
	fc->ops = &devpts_context_ops;
	return 0;
}

void devpts_kill_sb(struct super_block *sb)
{
	struct pts_fs_info_rec *fsi = DEVPTS_SB(sb);
	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	sb->s_fs_info = nullptr;
	kill_litter_super(sb);
}

struct fs_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = FS_USERNS_MOUNT,
	.init_fs_context = devpts_init_fs_context,
	.parameters = devpts_parameters,
	.mount = nullptr,
	.kill_sb = devpts_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

/* The devpts instance whose root is "pts" next to the ptmx node. */
int devpts_ptmx_path(struct path *path)
{
	struct path parent = { .mnt = path->mnt, .dentry = dget_parent(path->dentry) };
	struct dentry *child = lookup_one_len_unlocked("pts", parent.dentry, 3);
	dput(parent.dentry);
	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	if (!child->d_inode) {
		dput(child);
		return -ENOENT;
	}
	mntget(path->mnt);
	path_put(path);
	path->dentry = child;
	follow_down(path);
	if (path->mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC || path->mnt->mnt_root != path->dentry)
		return -ENODEV;
	return 0;
}

} // namespace

extern "C" struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi)
{
	struct path path = filp->f_path;
	path_get(&path);
	int err = 0;
	/* Through bind mounts of a single file back to the node itself. */
	while (path.mnt->mnt_root == path.dentry)
		if (follow_up(&path) == 0)
			break;
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC)
		err = devpts_ptmx_path(&path);
	dput(path.dentry);
	if (!err) {
		if (DEVPTS_SB(path.mnt->mnt_sb) == (struct pts_fs_info_rec *)fsi)
			return path.mnt;
		err = -ENODEV;
	}
	mntput(path.mnt);
	return (struct vfsmount *)ERR_PTR(err);
}

extern "C" struct pts_fs_info *devpts_acquire(struct file *filp)
{
	struct pts_fs_info_rec *result;
	struct path path = filp->f_path;
	struct super_block *sb;
	path_get(&path);
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC) {
		int err = devpts_ptmx_path(&path);
		if (err) {
			path_put(&path);
			return (struct pts_fs_info *)ERR_PTR(err);
		}
	}
	sb = path.mnt->mnt_sb;
	result = DEVPTS_SB(sb);
	atomic_inc(&sb->s_active);
	path_put(&path);
	return (struct pts_fs_info *)result;
}

extern "C" void devpts_release(struct pts_fs_info *fsi)
{
	deactivate_super(((struct pts_fs_info_rec *)fsi)->sb);
}

extern "C" int devpts_new_index(struct pts_fs_info *info)
{
	auto *fsi = (struct pts_fs_info_rec *)info;
	int index = -ENOSPC;
	if (atomic_inc_return(&pty_count) >= (pty_limit - (fsi->mount_opts.reserve ? 0 : pty_reserve)))
		goto out;
	index = ida_alloc_max(&fsi->allocated_ptys, (unsigned)fsi->mount_opts.max - 1, GFP_KERNEL);
out:
	if (index < 0)
		atomic_dec(&pty_count);
	return index;
}

extern "C" void devpts_kill_index(struct pts_fs_info *info, int idx)
{
	auto *fsi = (struct pts_fs_info_rec *)info;
	ida_free(&fsi->allocated_ptys, (unsigned)idx);
	atomic_dec(&pty_count);
}

extern "C" struct dentry *devpts_pty_new(struct pts_fs_info *info, int index, void *priv)
{
	auto *fsi = (struct pts_fs_info_rec *)info;
	struct super_block *sb = fsi->sb;
	struct pts_mount_opts *opts = &fsi->mount_opts;
	char s[12];

	struct inode *inode = new_inode(sb);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	inode->i_ino = (u64)index + 3;
	inode->i_uid = opts->setuid ? opts->uid : current_fsuid();
	inode->i_gid = opts->setgid ? opts->gid : current_fsgid();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	init_special_inode(inode, S_IFCHR | opts->mode, MKDEV(UNIX98_PTY_SLAVE_MAJOR, index));

	snprintf(s, sizeof(s), "%d", index);
	struct dentry *root = sb->s_root;
	struct dentry *dentry = d_alloc_name(root, s);
	if (dentry) {
		dentry->d_fsdata = priv;
		d_add(dentry, inode);
	} else {
		iput(inode);
		dentry = (struct dentry *)ERR_PTR(-ENOMEM);
	}
	return dentry;
}

extern "C" void *devpts_get_priv(struct dentry *dentry)
{
	if (dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	return dentry->d_fsdata;
}

extern "C" void devpts_pty_kill(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC);
	dentry->d_fsdata = nullptr;
	drop_nlink(dentry->d_inode);
	d_drop(dentry);
	/* The reference taken at creation. */
	dput(dentry);
}

extern "C" int __init init_devpts_fs(void)
{
	int err = register_filesystem(&devpts_fs_type);
	if (!err)
		register_sysctl("kernel/pty", pty_table);
	return err;
}
fs_initcall(init_devpts_fs);
