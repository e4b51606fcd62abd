/* The "proc" file-system type: one super block per mount, bound to the
 * mounting task's pid namespace, the options "gid", "hidepid" and
 * "subset", and the root directory, which joins the static entry tree
 * with the per-process side.  proc_root_init builds the fixed top of the
 * tree at start-up. */
#include "internal.h"
#include <vemar/file.h>
#include <vemar/fs_context.h>
#include <vemar/fs_parser.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include <vemar/printk.h>
#include <vemar/init.h>

namespace {
struct proc_mount_params {
	struct pid_namespace *pid_ns;
	unsigned int mask;
	int hidepid;
	int gid;
	int pidonly;
};

enum proc_param { Opt_gid, Opt_hidepid, Opt_subset };

const struct fs_parameter_spec proc_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_string("hidepid", Opt_hidepid),
	fsparam_string("subset", Opt_subset),
	{},
};

bool valid_hidepid(unsigned int value)
{
	return value == HIDEPID_OFF || value == HIDEPID_NO_ACCESS || value == HIDEPID_INVISIBLE ||
	       value == HIDEPID_NOT_PTRACEABLE;
}

int proc_parse_hidepid_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;
	static const struct constant_table hidepid_table[] = {
		{ "off", HIDEPID_OFF },
		{ "noaccess", HIDEPID_NO_ACCESS },
		{ "invisible", HIDEPID_INVISIBLE },
		{ "ptraceable", HIDEPID_NOT_PTRACEABLE },
	};
	unsigned int value;

	if (param->type != fs_value_is_string)
		return invalf(fc, "proc: unexpected type of hidepid value\n");
	if (!kstrtouint(param->string, 0, &value)) {
		if (!valid_hidepid(value))
			return invalf(fc, "proc: unknown value of hidepid - %s\n", param->string);
		ctx->hidepid = (int)value;
		return 0;
	}
	for (const auto &e : hidepid_table) {
		if (!strcmp(param->string, e.name)) {
			ctx->hidepid = e.value;
			return 0;
		}
	}
	return invalf(fc, "proc: unknown value of hidepid - %s\n", param->string);
}

int proc_parse_subset_param(struct fs_context *fc, char *value)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;

	while (value) {
		char *ptr = strchr(value, ',');
		if (ptr)
			*ptr++ = '\0';
		if (*value != '\0') {
			if (!strcmp(value, "pid"))
				ctx->pidonly = 1;
			else
				return invalf(fc, "proc: unsupported subset option - %s\n", value);
		}
		value = ptr;
	}
	return 0;
}

int proc_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;
	struct fs_parse_result result;
	int opt;

	opt = fs_parse(fc, proc_fs_parameters, param, &result);
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_gid:
		ctx->gid = (int)result.uint_32;
		break;
	case Opt_hidepid:
		if (proc_parse_hidepid_param(fc, param))
			return -EINVAL;
		break;
	case Opt_subset:
		if (proc_parse_subset_param(fc, param->string) < 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	ctx->mask |= 1U << opt;
	return 0;
}

void proc_apply_options(struct proc_mount_info *fs_info, struct fs_context *fc, struct user_namespace *user_ns)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;

	if (ctx->mask & (1U << Opt_gid))
		fs_info->pid_gid = make_kgid(user_ns, (gid_t)ctx->gid);
	if (ctx->mask & (1U << Opt_hidepid))
		WRITE_ONCE(fs_info->hide_pid, ctx->hidepid);
	if (ctx->mask & (1U << Opt_subset))
		WRITE_ONCE(fs_info->pidonly, ctx->pidonly);
}

int proc_fill_super(struct super_block *s, struct fs_context *fc)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;
	struct inode *root_inode;
	struct proc_mount_info *fs_info;
	int ret;

	fs_info = (struct proc_mount_info *)kzalloc(sizeof(*fs_info), GFP_KERNEL);
	if (!fs_info)
		return -ENOMEM;
	fs_info->pid_ns = get_pid_ns(ctx->pid_ns);
	proc_apply_options(fs_info, fc, current_user_ns());

	/* User space would break if executables or devices appear on proc. */
	s->s_iflags |= SB_I_NODEV;
	s->s_flags |= SB_NODIRATIME | SB_NOSUID | SB_NOEXEC;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	s->s_fs_info = fs_info;

	pde_get(&proc_root);
	root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		pr_err("proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}
	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		pr_err("proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}
	ret = proc_setup_self(s);
	if (ret)
		return ret;
	return proc_setup_thread_self(s);
}

int proc_reconfigure(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	struct proc_mount_info *fs_info = proc_sb_info(sb);

	shrink_dcache_sb(sb);
	proc_apply_options(fs_info, fc, current_user_ns());
	return 0;
}

int proc_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, proc_fill_super);
}

void proc_fs_context_free(struct fs_context *fc)
{
	auto *ctx = (struct proc_mount_params *)fc->fs_private;
	if (ctx) {
		put_pid_ns(ctx->pid_ns);
		kfree(ctx);
	}
}

const struct fs_context_ops proc_fs_context_ops = {
	.free = proc_fs_context_free,
	.parse_param = proc_parse_param,
	.get_tree = proc_get_tree,
	.reconfigure = proc_reconfigure,
};

int proc_init_fs_context(struct fs_context *fc)
{
	auto *ctx = (struct proc_mount_params *)kzalloc(sizeof(struct proc_mount_params), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->pid_ns = get_pid_ns(task_active_pid_ns(current));
	put_user_ns(fc->user_ns);
	fc->user_ns = get_user_ns(ctx->pid_ns->user_ns);
	fc->fs_private = ctx;
	fc->ops = &proc_fs_context_ops;
	return 0;
}

void proc_kill_sb(struct super_block *sb)
{
	struct proc_mount_info *fs_info = proc_sb_info(sb);

	if (fs_info) {
		dput(fs_info->self);
		dput(fs_info->thread_self);
	}
	kill_anon_super(sb);
	if (fs_info) {
		put_pid_ns(fs_info->pid_ns);
		kfree(fs_info);
	}
}

struct fs_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FS_USERNS_MOUNT | FS_DISALLOW_NOTIFY_PERM,
	.init_fs_context = proc_init_fs_context,
	.parameters = proc_fs_parameters,
	.mount = nullptr,
	.kill_sb = proc_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

int proc_root_readdir(struct file *file, struct dir_context *ctx)
{
	constexpr loff_t FIRST_PROCESS_ENTRY = 256;
	if (ctx->pos < FIRST_PROCESS_ENTRY) {
		int error = proc_readdir(file, ctx);
		if (unlikely(error <= 0))
			return error;
		ctx->pos = FIRST_PROCESS_ENTRY;
	}
	return proc_pid_readdir(file, ctx);
}

struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct dentry *res = proc_pid_lookup(dentry, flags);
	if (!IS_ERR(res) || PTR_ERR(res) != -ENOENT)
		return res;
	return proc_lookup(dir, dentry, flags);
}

int proc_root_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = path->dentry->d_inode;
	set_nlink(inode, proc_root.nlink);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

const struct file_operations proc_root_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_root_readdir,
};

const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};
} // namespace

int proc_show_options(struct seq_file *seq, struct dentry *root)
{
	struct proc_mount_info *fs_info = proc_sb_info(root->d_sb);

	if (!gid_eq(fs_info->pid_gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, fs_info->pid_gid));
	if (fs_info->hide_pid != HIDEPID_OFF) {
		const char *str;
		switch (fs_info->hide_pid) {
		case HIDEPID_NO_ACCESS:
			str = "noaccess";
			break;
		case HIDEPID_INVISIBLE:
			str = "invisible";
			break;
		case HIDEPID_NOT_PTRACEABLE:
			str = "ptraceable";
			break;
		default: {
			static bool warned;
			if (!warned) {
				warned = true;
				WARN(1, "bad hide_pid value: %d\n", fs_info->hide_pid);
			}
			str = "unknown";
			break;
		}
		}
		seq_printf(seq, ",hidepid=%s", str);
	}
	if (fs_info->pidonly)
		seq_printf(seq, ",subset=pid");
	return 0;
}

struct proc_dir_entry proc_root = {
	.users = ATOMIC_INIT(0),
	.refs = REFCOUNT_INIT(1),
	.openers = LIST_HEAD_INIT(proc_root.openers),
	.openers_lock = __SPIN_LOCK_UNLOCKED(proc_root.openers_lock),
	.drain_done = nullptr,
	.inode_ops = &proc_root_inode_operations,
	.file_ops = { .dir = &proc_root_operations },
	.dentry_ops = nullptr,
	.show = { .seq = nullptr },
	.write = nullptr,
	.data = nullptr,
	.private_size = 0,
	.ino = 1,
	.nlink = 2,
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.size = 0,
	.parent = &proc_root,
	.children = RB_ROOT,
	.sibling_node = {},
	.name = proc_root.short_name,
	.mode = S_IFDIR | S_IRUGO | S_IXUGO,
	.flags = 0,
	.name_len = 5,
	.short_name = "/proc",
};

struct fs_type *proc_fs_type_ptr(void) { return &proc_fs_type; }

void proc_root_init(void)
{
	proc_init_kmemcache();
	proc_self_init();
	proc_thread_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_create_mount_point("fs/nfsd");
	proc_mkdir("bus", nullptr);
	proc_sys_init();
	register_filesystem(&proc_fs_type);
}
