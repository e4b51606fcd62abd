/* Sysfs attribute groups: named or unnamed sets of files with per-file
 * visibility, created, updated, merged and removed together. */
#include "sysfs.h"
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {
void remove_files(struct kernfs_node *parent, const struct attribute_group *grp)
{
	if (grp->attrs)
		for (struct attribute *const *attr = grp->attrs; *attr; attr++)
			kernfs_remove_by_name(parent, (*attr)->name);
	if (grp->bin_attrs)
		for (struct bin_attribute *const *bin_attr = grp->bin_attrs; *bin_attr; bin_attr++)
			kernfs_remove_by_name(parent, (*bin_attr)->attr.name);
}

int create_files(struct kernfs_node *parent, struct kobject *kobj, kuid_t uid, kgid_t gid,
		 const struct attribute_group *grp, int update)
{
	int error = 0, i;

	if (grp->attrs) {
		struct attribute *const *attr = grp->attrs;
		for (i = 0; *attr && !error; i++, attr++) {
			umode_t mode = (*attr)->mode;
			if (update)
				kernfs_remove_by_name(parent, (*attr)->name);
			if (grp->is_visible) {
				mode = grp->is_visible(kobj, *attr, i);
				if (!mode)
					continue;
			}
			WARN((mode & ~(SYSFS_PREALLOC | 0664)), "Attribute %s: Invalid permissions 0%o\n", (*attr)->name,
			     mode);
			mode &= SYSFS_PREALLOC | 0664;
			error = sysfs_add_file_mode_ns(parent, *attr, mode, uid, gid, nullptr);
		}
		if (error) {
			remove_files(parent, grp);
			return error;
		}
	}
	if (grp->bin_attrs) {
		struct bin_attribute *const *bin_attr = grp->bin_attrs;
		for (i = 0; *bin_attr; i++, bin_attr++) {
			umode_t mode = (*bin_attr)->attr.mode;
			if (update)
				kernfs_remove_by_name(parent, (*bin_attr)->attr.name);
			if (grp->is_bin_visible) {
				mode = grp->is_bin_visible(kobj, *bin_attr, i);
				if (!mode)
					continue;
			}
			WARN((mode & ~(SYSFS_PREALLOC | 0664)), "Attribute %s: Invalid permissions 0%o\n",
			     (*bin_attr)->attr.name, mode);
			mode &= SYSFS_PREALLOC | 0664;
			error = sysfs_add_bin_file_mode_ns(parent, *bin_attr, mode, uid, gid, nullptr);
			if (error)
				break;
		}
		if (error)
			remove_files(parent, grp);
	}
	return error;
}

int internal_create_group(struct kobject *kobj, int update, const struct attribute_group *grp)
{
	struct kernfs_node *kn;
	kuid_t uid;
	kgid_t gid;
	int error;

	if (WARN_ON(!kobj || (!update && !kobj->sd)))
		return -EINVAL;
	if (unlikely(update && !kobj->sd))
		return -EINVAL;
	if (!grp->attrs && !grp->bin_attrs) {
		WARN(1, "sysfs: (bin_)attrs not set by subsystem for group: %s/%s\n", kobj->name,
		     grp->name ?: "");
		return -EINVAL;
	}
	kobject_get_ownership(kobj, &uid, &gid);
	if (grp->name) {
		if (update) {
			kn = kernfs_find_and_get(kobj->sd, grp->name);
			if (!kn) {
				pr_warn("Can't update unknown attr grp name: %s/%s\n", kobj->name, grp->name);
				return -EINVAL;
			}
		} else {
			kn = kernfs_create_dir_ns(kobj->sd, grp->name, S_IRWXU | S_IRUGO | S_IXUGO, uid, gid, kobj,
						  nullptr);
			if (IS_ERR(kn)) {
				if (PTR_ERR(kn) == -EEXIST)
					sysfs_warn_dup(kobj->sd, grp->name);
				return (int)PTR_ERR(kn);
			}
		}
	} else {
		kn = kobj->sd;
	}
	kernfs_get(kn);
	error = create_files(kn, kobj, uid, gid, grp, update);
	if (error) {
		if (grp->name)
			kernfs_remove(kn);
	}
	kernfs_put(kn);
	if (grp->name && update)
		kernfs_put(kn);
	return error;
}

int internal_create_groups(struct kobject *kobj, int update, const struct attribute_group **groups)
{
	int error = 0;
	int i;

	if (!groups)
		return 0;
	for (i = 0; groups[i]; i++) {
		error = internal_create_group(kobj, update, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			break;
		}
	}
	return error;
}
} // namespace

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 0, grp);
}

int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return internal_create_groups(kobj, 0, groups);
}

int sysfs_update_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return internal_create_groups(kobj, 1, groups);
}

int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 1, grp);
}

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kobj->sd;
	struct kernfs_node *kn;

	if (grp->name) {
		kn = kernfs_find_and_get(parent, grp->name);
		if (!kn) {
			WARN(!kn, KERN_WARNING "sysfs group '%s' not found for kobject '%s'\n", grp->name,
			     kobject_name(kobj));
			return;
		}
	} else {
		kn = parent;
		kernfs_get(kn);
	}
	remove_files(kn, grp);
	if (grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
}

void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent;
	kuid_t uid;
	kgid_t gid;
	int error = 0;
	struct attribute *const *attr;
	int i;

	parent = kernfs_find_and_get(kobj->sd, grp->name);
	if (!parent)
		return -ENOENT;
	kobject_get_ownership(kobj, &uid, &gid);
	for ((i = 0, attr = grp->attrs); *attr && !error; (++i, ++attr))
		error = sysfs_add_file_mode_ns(parent, *attr, (*attr)->mode, uid, gid, nullptr);
	if (error) {
		while (--i >= 0)
			kernfs_remove_by_name(parent, (*--attr)->name);
	}
	kernfs_put(parent);
	return error;
}

void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, grp->name);
	if (parent) {
		for (struct attribute *const *attr = grp->attrs; *attr; ++attr)
			kernfs_remove_by_name(parent, (*attr)->name);
		kernfs_put(parent);
	}
}

int sysfs_add_link_to_group(struct kobject *kobj, const char *group_name, struct kobject *target,
			    const char *link_name)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, group_name);
	if (!parent)
		return -ENOENT;
	int error = sysfs_create_link_sd(parent, target, link_name);
	kernfs_put(parent);
	return error;
}

void sysfs_remove_link_from_group(struct kobject *kobj, const char *group_name, const char *link_name)
{
	struct kernfs_node *parent = kernfs_find_and_get(kobj->sd, group_name);
	if (parent) {
		kernfs_remove_by_name(parent, link_name);
		kernfs_put(parent);
	}
}
