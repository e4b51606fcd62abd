/* The sysfs hierarchy and its file-system type. */
#include "sysfs.h"
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/slab.h>
#include <vemar/user_namespace.h>
#include <vemar/errno.h>

#define SYSFS_MAGIC 0x62656572
/* The super block may be shown to mounts made inside user namespaces. */
#ifndef SB_I_USERNS_VISIBLE
#define SB_I_USERNS_VISIBLE 0x10UL
#endif

struct kernfs_root *sysfs_root;
struct kernfs_node *sysfs_root_kn;

namespace {
int sysfs_get_tree(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = (struct kernfs_fs_context *)fc->fs_private;
	int ret = kernfs_get_tree(fc);
	if (ret)
		return ret;
	if (kfc->new_sb_created)
		fc->root->d_sb->s_iflags |= SB_I_USERNS_VISIBLE;
	return 0;
}

void sysfs_fs_context_free(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = (struct kernfs_fs_context *)fc->fs_private;
	if (kfc->ns_tag)
		kobj_ns_drop(KOBJ_NS_TYPE_NET, kfc->ns_tag);
	kernfs_free_fs_context(fc);
	kfree(kfc);
}

const struct fs_context_ops sysfs_fs_context_ops = {
	.free = sysfs_fs_context_free,
	.get_tree = sysfs_get_tree,
};

int sysfs_init_fs_context(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc;
	void *netns;

	if (!(fc->sb_flags & SB_KERNMOUNT)) {
		if (!kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET))
			return -EPERM;
	}
	kfc = (struct kernfs_fs_context *)kzalloc(sizeof(*kfc), GFP_KERNEL);
	if (!kfc)
		return -ENOMEM;
	kfc->ns_tag = netns = kobj_ns_grab_current(KOBJ_NS_TYPE_NET);
	kfc->root = sysfs_root;
	kfc->magic = SYSFS_MAGIC;
	fc->fs_private = kfc;
	fc->ops = &sysfs_fs_context_ops;
	/* The network namespace's owner joins once network namespaces exist. */
	fc->global = true;
	return 0;
}

void sysfs_kill_sb(struct super_block *sb)
{
	void *ns = (void *)kernfs_super_ns(sb);
	kernfs_kill_sb(sb);
	kobj_ns_drop(KOBJ_NS_TYPE_NET, ns);
}

struct fs_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = FS_USERNS_MOUNT,
	.init_fs_context = sysfs_init_fs_context,
	.parameters = nullptr,
	.mount = nullptr,
	.kill_sb = sysfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};
} // namespace

int sysfs_init(void)
{
	int err;

	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root))
		return (int)PTR_ERR(sysfs_root);
	sysfs_root_kn = sysfs_root->kn;
	err = register_filesystem(&sysfs_fs_type);
	if (err) {
		kernfs_destroy_root(sysfs_root);
		return err;
	}
	return 0;
}
