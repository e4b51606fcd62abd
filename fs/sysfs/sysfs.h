/* What the parts of sysfs share among themselves. */
#pragma once

#include <vemar/sysfs.h>
#include <vemar/kobject.h>
#include <vemar/spinlock.h>
#include <vemar/fs.h>

__BEGIN_DECLS
extern spinlock_t sysfs_symlink_target_lock;
int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, umode_t amode, kuid_t uid,
			   kgid_t gid, const void *ns);
int sysfs_add_bin_file_mode_ns(struct kernfs_node *parent, const struct bin_attribute *battr, umode_t mode,
			       kuid_t uid, kgid_t gid, const void *ns);
__END_DECLS
