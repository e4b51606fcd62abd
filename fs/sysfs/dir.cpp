/* Sysfs directories: one per kobject, under its parent's or at the root;
 * permanently empty mount points. */
#include "sysfs.h"
#include <vemar/bug.h>
#include <vemar/errno.h>

DEFINE_SPINLOCK(sysfs_symlink_target_lock);

int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	struct kernfs_node *parent, *kn;
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj))
		return -EINVAL;
	if (kobj->parent)
		parent = kobj->parent->sd;
	else
		parent = sysfs_root_kn;
	if (!parent)
		return -ENOENT;
	kobject_get_ownership(kobj, &uid, &gid);
	kn = kernfs_create_dir_ns(parent, kobject_name(kobj), S_IRWXU | S_IRUGO | S_IXUGO, uid, gid, kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, kobject_name(kobj));
		return (int)PTR_ERR(kn);
	}
	kobj->sd = kn;
	return 0;
}

void sysfs_remove_dir(struct kobject *kobj)
{
	struct kernfs_node *kn;

	spin_lock(&sysfs_symlink_target_lock);
	kn = kobj->sd;
	kobj->sd = nullptr;
	spin_unlock(&sysfs_symlink_target_lock);
	if (kn) {
		WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
		kernfs_remove(kn);
	}
}

int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	struct kernfs_node *parent = kernfs_get_parent(kobj->sd);
	int ret = kernfs_rename_ns(kobj->sd, parent, new_name, new_ns);
	kernfs_put(parent);
	return ret;
}

int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	struct kernfs_node *kn = kobj->sd;
	struct kernfs_node *new_parent;

	new_parent = new_parent_kobj && new_parent_kobj->sd ? new_parent_kobj->sd : sysfs_root_kn;
	return kernfs_rename_ns(kn, new_parent, kn->name, new_ns);
}

int sysfs_create_mount_point(struct kobject *parent_kobj, const char *name)
{
	struct kernfs_node *kn, *parent = parent_kobj->sd;

	kn = kernfs_create_empty_dir(parent, name);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

void sysfs_remove_mount_point(struct kobject *parent_kobj, const char *name)
{
	kernfs_remove_by_name_ns(parent_kobj->sd, name, nullptr);
}
