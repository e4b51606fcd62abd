/* Kernfs symbolic links: the target is a node, and the link body is its
 * path relative to the link's directory, computed when it is read. */
#include "kernfs-internal.h"
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/errno.h>

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name, struct kernfs_node *target)
{
	struct kernfs_node *kn;
	int error;
	kuid_t uid = GLOBAL_ROOT_UID;
	kgid_t gid = GLOBAL_ROOT_GID;

	if (target->iattr) {
		uid = target->iattr->ia_uid;
		gid = target->iattr->ia_gid;
	}
	kn = kernfs_new_node(parent, name, S_IFLNK | 0777, uid, gid, KERNFS_LINK);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->symlink.target_kn = target;
	kernfs_get(target);
	error = kernfs_add_one(kn);
	if (!error)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(error);
}

namespace {
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path)
{
	struct kernfs_node *base, *kn;
	char *s = path;
	int len = 0;

	base = parent;
	while (base->parent) {
		kn = target->parent;
		while (kn->parent && base != kn)
			kn = kn->parent;
		if (base == kn)
			break;
		if ((s - path) + 3 >= 4096)
			return -ENAMETOOLONG;
		memcpy(s, "../", 3);
		s += 3;
		base = base->parent;
	}
	kn = target;
	while (kn->parent && kn != base) {
		len += (int)strlen(kn->name) + 1;
		kn = kn->parent;
	}
	if (len < 2)
		return -EINVAL;
	len--;
	if ((s - path) + len >= 4096)
		return -ENAMETOOLONG;
	kn = target;
	while (kn->parent && kn != base) {
		int slen = (int)strlen(kn->name);
		len -= slen;
		memcpy(s + len, kn->name, (size_t)slen);
		if (len)
			s[--len] = '/';
		kn = kn->parent;
	}
	return 0;
}

void kernfs_put_link_page(void *page)
{
	kfree(page);
}

const char *kernfs_iop_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	char *body;
	int error;

	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	body = (char *)kzalloc(4096, GFP_KERNEL);
	if (!body)
		return (const char *)ERR_PTR(-ENOMEM);
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	down_read(&kernfs_rwsem);
	error = kernfs_get_target_path(kn->parent, kn->symlink.target_kn, body);
	up_read(&kernfs_rwsem);
	if (error < 0) {
		kfree(body);
		return (const char *)ERR_PTR(error);
	}
	set_delayed_call(done, kernfs_put_link_page, body);
	return body;
}
} // namespace

const struct inode_operations kernfs_symlink_iops = {
	.get_link = kernfs_iop_get_link,
};
