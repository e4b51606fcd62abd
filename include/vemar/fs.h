/* Open files as the rest of the kernel sees them. */
#pragma once

#include <vemar/types.h>

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

struct file {
	struct path f_path;
};
