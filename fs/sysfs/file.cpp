/* Sysfs attribute files: one page of text per attribute, shown and stored
 * through the operations of the kobject's type. */
#include "sysfs.h"
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/dump_stack.h>
#include <vemar/errno.h>

namespace {
constexpr size_t PAGE_BYTES = 4096;

/* Takes num bytes written at the buffer's end; a negative count marks the
 * buffer overflowed, so that the reader retries with a larger one. */
void seq_commit(struct seq_file *m, int num)
{
	if (num < 0)
		m->count = m->size;
	else
		m->count += (size_t)num;
}

struct kobject *sysfs_file_kobj(struct kernfs_node *kn)
{
	return (struct kobject *)kn->parent->priv;
}

const struct sysfs_ops *sysfs_file_ops(struct kernfs_node *kn)
{
	struct kobject *kobj = sysfs_file_kobj(kn);
	return kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
}

ssize_t sysfs_kf_bin_read(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	loff_t size = of->kn->attr.size;

	if (!count)
		return 0;
	if (size) {
		if (pos >= size)
			return 0;
		if (pos + (loff_t)count > size)
			count = (size_t)(size - pos);
	}
	if (!battr->read)
		return -EIO;
	return battr->read(of->file, kobj, battr, buf, pos, count);
}

ssize_t sysfs_kf_read(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	ssize_t len;

	if (WARN_ON_ONCE(buf != of->prealloc_buf))
		return 0;
	len = ops->show(kobj, (struct attribute *)of->kn->priv, buf);
	if (len < 0)
		return len;
	if (pos) {
		if (len <= pos)
			return 0;
		len -= pos;
		memmove(buf, buf + pos, (size_t)len);
	}
	return (ssize_t)count < len ? (ssize_t)count : len;
}

ssize_t sysfs_kf_write(struct kernfs_open_file *of, char *buf, size_t count, loff_t)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	if (!count)
		return 0;
	return ops->store(kobj, (struct attribute *)of->kn->priv, buf, count);
}

ssize_t sysfs_kf_bin_write(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	loff_t size = of->kn->attr.size;

	if (size) {
		if (size <= pos)
			return -EFBIG;
		if ((loff_t)count > size - pos)
			count = (size_t)(size - pos);
	}
	if (!count)
		return 0;
	if (!battr->write)
		return -EIO;
	return battr->write(of->file, kobj, battr, buf, pos, count);
}

int sysfs_kf_bin_mmap(struct kernfs_open_file *of, struct vm_area_struct *vma)
{
	struct bin_attribute *battr = (struct bin_attribute *)of->kn->priv;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	return battr->mmap(of->file, kobj, battr, vma);
}

int sysfs_kf_bin_open(struct kernfs_open_file *)
{
	return 0;
}

const struct kernfs_ops sysfs_file_kfops_empty = {};
const struct kernfs_ops sysfs_file_kfops_ro = { .seq_show = sysfs_kf_seq_show };
const struct kernfs_ops sysfs_file_kfops_wo = { .write = sysfs_kf_write };
const struct kernfs_ops sysfs_file_kfops_rw = { .seq_show = sysfs_kf_seq_show, .write = sysfs_kf_write };
const struct kernfs_ops sysfs_prealloc_kfops_ro = { .read = sysfs_kf_read, .prealloc = true };
const struct kernfs_ops sysfs_prealloc_kfops_wo = { .prealloc = true, .write = sysfs_kf_write };
const struct kernfs_ops sysfs_prealloc_kfops_rw = { .read = sysfs_kf_read, .prealloc = true, .write = sysfs_kf_write };
const struct kernfs_ops sysfs_bin_kfops_ro = { .read = sysfs_kf_bin_read };
const struct kernfs_ops sysfs_bin_kfops_wo = { .write = sysfs_kf_bin_write };
const struct kernfs_ops sysfs_bin_kfops_rw = { .read = sysfs_kf_bin_read, .write = sysfs_kf_bin_write };
const struct kernfs_ops sysfs_bin_kfops_mmap = {
	.open = sysfs_kf_bin_open,
	.read = sysfs_kf_bin_read,
	.write = sysfs_kf_bin_write,
	.mmap = sysfs_kf_bin_mmap,
};
} // namespace

int sysfs_kf_seq_show(struct seq_file *sf, void *)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_data;
	struct kobject *kobj = sysfs_file_kobj(of->kn);
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	ssize_t count;
	char *buf;

	/* One page, whole: a short buffer makes the reader retry larger. */
	count = (ssize_t)seq_get_buf(sf, &buf);
	if (count < (ssize_t)PAGE_BYTES) {
		seq_commit(sf, -1);
		return 0;
	}
	memset(buf, 0, PAGE_BYTES);
	count = ops->show(kobj, (struct attribute *)of->kn->priv, buf);
	if (count < 0)
		return (int)count;
	if (count >= (ssize_t)PAGE_BYTES) {
		printk("fill_read_buffer: %pS returned bad count\n", (void *)ops->show);
		count = (ssize_t)PAGE_BYTES - 1;
	}
	seq_commit(sf, (int)count);
	return 0;
}

int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, umode_t mode, kuid_t uid,
			   kgid_t gid, const void *ns)
{
	struct kobject *kobj = (struct kobject *)parent->priv;
	const struct sysfs_ops *sysfs_ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
	const struct kernfs_ops *ops;
	struct kernfs_node *kn;

	if (WARN(!sysfs_ops, KERN_ERR "missing sysfs attribute operations for kobject: %s\n", kobject_name(kobj)))
		return -EINVAL;
	if (mode & SYSFS_PREALLOC) {
		if (sysfs_ops->show && sysfs_ops->store)
			ops = &sysfs_prealloc_kfops_rw;
		else if (sysfs_ops->show)
			ops = &sysfs_prealloc_kfops_ro;
		else if (sysfs_ops->store)
			ops = &sysfs_prealloc_kfops_wo;
		else
			ops = &sysfs_file_kfops_empty;
	} else {
		if (sysfs_ops->show && sysfs_ops->store)
			ops = &sysfs_file_kfops_rw;
		else if (sysfs_ops->show)
			ops = &sysfs_file_kfops_ro;
		else if (sysfs_ops->store)
			ops = &sysfs_file_kfops_wo;
		else
			ops = &sysfs_file_kfops_empty;
	}
	kn = __kernfs_create_file(parent, attr->name, mode & 0777, uid, gid, (loff_t)PAGE_BYTES, ops, (void *)attr,
				  ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, attr->name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

int sysfs_add_bin_file_mode_ns(struct kernfs_node *parent, const struct bin_attribute *battr, umode_t mode,
			       kuid_t uid, kgid_t gid, const void *ns)
{
	const struct kernfs_ops *ops;
	struct kernfs_node *kn;

	if (battr->mmap)
		ops = &sysfs_bin_kfops_mmap;
	else if (battr->read && battr->write)
		ops = &sysfs_bin_kfops_rw;
	else if (battr->read)
		ops = &sysfs_bin_kfops_ro;
	else if (battr->write)
		ops = &sysfs_bin_kfops_wo;
	else
		ops = &sysfs_file_kfops_empty;
	kn = __kernfs_create_file(parent, battr->attr.name, mode & 0777, uid, gid, (loff_t)battr->size, ops,
				  (void *)&battr->attr, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, battr->attr.name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_file_mode_ns(kobj->sd, attr, attr->mode, uid, gid, ns);
}

int sysfs_create_files(struct kobject *kobj, const struct attribute *const *ptr)
{
	int err = 0;
	int i;

	for (i = 0; ptr[i] && !err; i++)
		err = sysfs_create_file(kobj, ptr[i]);
	if (err)
		while (--i >= 0)
			sysfs_remove_file(kobj, ptr[i]);
	return err;
}

int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	struct kernfs_node *parent;
	kuid_t uid;
	kgid_t gid;
	int error;

	if (group) {
		parent = kernfs_find_and_get(kobj->sd, group);
	} else {
		parent = kobj->sd;
		kernfs_get(parent);
	}
	if (!parent)
		return -ENOENT;
	kobject_get_ownership(kobj, &uid, &gid);
	error = sysfs_add_file_mode_ns(parent, attr, attr->mode, uid, gid, nullptr);
	kernfs_put(parent);
	return error;
}

int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, attr->name);
	if (!kn)
		return -ENOENT;
	int rc = kernfs_setattr_mode(kn, (umode_t)((kn->mode & S_IFMT) | (mode & 07777)));
	kernfs_put(kn);
	return rc;
}

struct kernfs_node *sysfs_break_active_protection(struct kobject *kobj, const struct attribute *attr)
{
	struct kernfs_node *kn;

	kobject_get(kobj);
	kn = kernfs_find_and_get(kobj->sd, attr->name);
	if (kn)
		kernfs_break_active_protection(kn);
	else
		kobject_put(kobj);
	return kn;
}

void sysfs_unbreak_active_protection(struct kernfs_node *kn)
{
	struct kobject *kobj = (struct kobject *)kn->parent->priv;
	kernfs_unbreak_active_protection(kn);
	kernfs_put(kn);
	kobject_put(kobj);
}

void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	kernfs_remove_by_name_ns(kobj->sd, attr->name, ns);
}

bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, attr->name);
	bool ret;

	if (WARN_ON_ONCE(!kn))
		return false;
	ret = kernfs_remove_self(kn);
	kernfs_put(kn);
	return ret;
}

void sysfs_remove_files(struct kobject *kobj, const struct attribute *const *ptr)
{
	for (int i = 0; ptr[i]; i++)
		sysfs_remove_file(kobj, ptr[i]);
}

void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	struct kernfs_node *parent;

	if (group) {
		parent = kernfs_find_and_get(kobj->sd, group);
	} else {
		parent = kobj->sd;
		kernfs_get(parent);
	}
	if (parent) {
		kernfs_remove_by_name(parent, attr->name);
		kernfs_put(parent);
	}
}

int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	kuid_t uid;
	kgid_t gid;

	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_bin_file_mode_ns(kobj->sd, attr, attr->attr.mode, uid, gid, nullptr);
}

void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	kernfs_remove_by_name(kobj->sd, attr->attr.name);
}

void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr)
{
	struct kernfs_node *kn = kobj->sd, *tmp;

	if (kn && dir)
		kn = kernfs_find_and_get(kn, dir);
	else
		kernfs_get(kn);
	if (kn && attr) {
		tmp = kernfs_find_and_get(kn, attr);
		kernfs_put(kn);
		kn = tmp;
	}
	if (kn) {
		kernfs_notify(kn);
		kernfs_put(kn);
	}
}

namespace {
bool page_aligned_buf(const char *buf)
{
	return buf && ((uintptr_t)buf & (PAGE_BYTES - 1)) == 0;
}
} // namespace

int sysfs_emit(char *buf, const char *fmt, ...)
{
	va_list args;
	int len;

	if (WARN(!page_aligned_buf(buf), "invalid sysfs_emit: buf:%p\n", buf))
		return 0;
	va_start(args, fmt);
	len = vscnprintf(buf, PAGE_BYTES, fmt, args);
	va_end(args);
	return len;
}

int sysfs_emit_at(char *buf, int at, const char *fmt, ...)
{
	va_list args;
	int len;

	if (WARN(!page_aligned_buf(buf) || at < 0 || at >= (int)PAGE_BYTES, "invalid sysfs_emit_at: buf:%p at:%d\n",
		 buf, at))
		return 0;
	va_start(args, fmt);
	len = vscnprintf(buf + at, PAGE_BYTES - (size_t)at, fmt, args);
	va_end(args);
	return len;
}

void sysfs_warn_dup(struct kernfs_node *parent, const char *name)
{
	char *buf = (char *)kzalloc(PAGE_BYTES, GFP_KERNEL);
	if (buf)
		kernfs_path_from_node(parent, nullptr, buf, PAGE_BYTES);
	pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", buf ? buf : "", name);
	dump_stack();
	kfree(buf);
}
