/* Kernfs files: the per-open state, the shared state of all opens of a
 * node, reads and writes through the owner's operations inside an active
 * reference of the node, change notification, and the draining of open
 * files when a node is removed. */
#include "kernfs-internal.h"
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/errno.h>

struct kernfs_open_node {
	atomic_t refcnt;
	atomic_t event;
	struct waitqueue_head poll;
	struct list_head files;
};

namespace {
DEFINE_SPINLOCK(kernfs_open_node_lock);
DEFINE_MUTEX(kernfs_open_file_mutex);

constexpr size_t PAGE_BYTES = 4096;

struct kernfs_open_file *kernfs_of(struct file *file)
{
	return (struct kernfs_open_file *)((struct seq_file *)file->private_data)->private_data;
}

const struct kernfs_ops *kn_ops(struct kernfs_node *kn)
{
	return kn->attr.ops;
}

void *kernfs_seq_start(struct seq_file *sf, loff_t *ppos)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_data;
	const struct kernfs_ops *ops;

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn))
		return ERR_PTR(-ENODEV);
	ops = kn_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, ppos);
		if (next == ERR_PTR(-ENODEV)) {
			if (ops->seq_stop)
				ops->seq_stop(sf, next);
			kernfs_put_active(of->kn);
		}
		return next;
	}
	/* A single record. */
	return *ppos ? nullptr : SEQ_START_TOKEN;
}

void *kernfs_seq_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_data;
	const struct kernfs_ops *ops = kn_ops(of->kn);

	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, ppos);
		if (next == ERR_PTR(-ENODEV)) {
			if (ops->seq_stop)
				ops->seq_stop(sf, next);
			kernfs_put_active(of->kn);
		}
		return next;
	}
	++*ppos;
	return nullptr;
}

void kernfs_seq_stop(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_data;

	if (v != ERR_PTR(-ENODEV)) {
		const struct kernfs_ops *ops = kn_ops(of->kn);
		if (ops->seq_stop)
			ops->seq_stop(sf, v);
		kernfs_put_active(of->kn);
	}
	mutex_unlock(&of->mutex);
}

int kernfs_seq_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = (struct kernfs_open_file *)sf->private_data;
	of->event = atomic_read(&of->kn->attr.open->event);
	return of->kn->attr.ops->seq_show(sf, v);
}

const struct seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

int kernfs_get_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on, *new_on = nullptr;
	unsigned long flags;

retry:
	mutex_lock(&kernfs_open_file_mutex);
	spin_lock_irqsave(&kernfs_open_node_lock, flags);
	if (!kn->attr.open && new_on) {
		kn->attr.open = new_on;
		new_on = nullptr;
	}
	on = kn->attr.open;
	if (on) {
		atomic_inc(&on->refcnt);
		list_add_tail(&of->list, &on->files);
	}
	spin_unlock_irqrestore(&kernfs_open_node_lock, flags);
	mutex_unlock(&kernfs_open_file_mutex);

	if (on) {
		kfree(new_on);
		return 0;
	}
	new_on = (struct kernfs_open_node *)kmalloc(sizeof(*new_on), GFP_KERNEL);
	if (!new_on)
		return -ENOMEM;
	atomic_set(&new_on->refcnt, 0);
	atomic_set(&new_on->event, 1);
	init_waitqueue_head(&new_on->poll);
	INIT_LIST_HEAD(&new_on->files);
	goto retry;
}

void kernfs_put_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on = kn->attr.open;
	unsigned long flags;

	mutex_lock(&kernfs_open_file_mutex);
	spin_lock_irqsave(&kernfs_open_node_lock, flags);
	if (of)
		list_del(&of->list);
	if (atomic_dec_and_test(&on->refcnt))
		kn->attr.open = nullptr;
	else
		on = nullptr;
	spin_unlock_irqrestore(&kernfs_open_node_lock, flags);
	mutex_unlock(&kernfs_open_file_mutex);
	kfree(on);
}

int kernfs_fop_open(struct inode *inode, struct file *file)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_root *root = kernfs_root(kn);
	const struct kernfs_ops *ops;
	struct kernfs_open_file *of;
	bool has_read, has_write, has_mmap;
	int error = -EACCES;

	if (!kernfs_get_active(kn))
		return -ENODEV;
	ops = kn_ops(kn);
	has_read = ops->seq_show || ops->read || ops->mmap;
	has_write = ops->write || ops->mmap;
	has_mmap = ops->mmap;

	if (root->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((file->f_mode & FMODE_WRITE) && (!(inode->i_mode & 0222) || !has_write))
			goto err_out;
		if ((file->f_mode & FMODE_READ) && (!(inode->i_mode & 0444) || !has_read))
			goto err_out;
	}
	(void)has_mmap;

	error = -ENOMEM;
	of = (struct kernfs_open_file *)kzalloc(sizeof(*of), GFP_KERNEL);
	if (!of)
		goto err_out;
	mutex_init(&of->mutex);
	of->kn = kn;
	of->file = file;
	of->atomic_write_len = ops->atomic_write_len;

	error = -EINVAL;
	if (ops->prealloc && ops->seq_show)
		goto err_free;
	if (ops->prealloc) {
		size_t len = of->atomic_write_len ?: PAGE_BYTES;
		of->prealloc_buf = (char *)kmalloc(len + 1, GFP_KERNEL);
		error = -ENOMEM;
		if (!of->prealloc_buf)
			goto err_free;
		mutex_init(&of->prealloc_mutex);
	}

	error = seq_open(file, ops->seq_show ? &kernfs_seq_ops : nullptr);
	if (error)
		goto err_free;
	of->seq_file = (struct seq_file *)file->private_data;
	of->seq_file->private_data = of;
	if (file->f_mode & FMODE_WRITE)
		file->f_mode |= FMODE_PWRITE;

	error = kernfs_get_open_node(kn, of);
	if (error)
		goto err_seq_release;
	if (ops->open) {
		error = ops->open(of);
		if (error)
			goto err_put_node;
	}
	kernfs_put_active(kn);
	return 0;

err_put_node:
	kernfs_put_open_node(kn, of);
err_seq_release:
	seq_release(inode, file);
	file->private_data = nullptr;
err_free:
	kfree(of->prealloc_buf);
	kfree(of);
err_out:
	kernfs_put_active(kn);
	return error;
}

void kernfs_release_file(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	if (!of->released) {
		kn->attr.ops->release(of);
		of->released = true;
	}
}

int kernfs_fop_release(struct inode *inode, struct file *filp)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_open_file *of = kernfs_of(filp);

	if (kn->flags & KERNFS_HAS_RELEASE) {
		mutex_lock(&kernfs_open_file_mutex);
		kernfs_release_file(kn, of);
		mutex_unlock(&kernfs_open_file_mutex);
	}
	kernfs_put_open_node(kn, of);
	seq_release(inode, filp);
	kfree(of->prealloc_buf);
	kfree(of);
	return 0;
}

long kernfs_fop_read(struct file *file, char *user_buf, size_t count, loff_t *ppos)
{
	char *buf = (char *)kmalloc(PAGE_BYTES, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	size_t len = count < PAGE_BYTES ? count : PAGE_BYTES;
	ssize_t n = kernfs_file_read_kernel(file, buf, len, ppos);
	if (n > 0 && copy_to_user(user_buf, buf, (size_t)n))
		n = -EFAULT;
	kfree(buf);
	return n;
}

long kernfs_fop_write(struct file *file, const char *user_buf, size_t count, loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(file);
	size_t len = count;
	if (of->atomic_write_len) {
		if (len > of->atomic_write_len)
			return -E2BIG;
	} else if (len > PAGE_BYTES) {
		len = PAGE_BYTES;
	}
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	ssize_t n = -EFAULT;
	if (!copy_from_user(buf, user_buf, len))
		n = kernfs_file_write_kernel(file, buf, len, ppos);
	kfree(buf);
	return n;
}
} // namespace

ssize_t kernfs_file_read_kernel(struct file *file, char *user_buf, size_t count, loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(file);
	const struct kernfs_ops *ops;
	ssize_t len = (ssize_t)(count < PAGE_BYTES ? count : PAGE_BYTES);
	char *buf;

	if (of->kn->flags & KERNFS_HAS_SEQ_SHOW)
		return seq_read_kernel(file, user_buf, count, ppos);

	if (of->prealloc_buf) {
		mutex_lock(&of->prealloc_mutex);
		buf = of->prealloc_buf;
	} else {
		buf = (char *)kmalloc((size_t)len, GFP_KERNEL);
	}
	if (!buf)
		return -ENOMEM;

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		len = -ENODEV;
		mutex_unlock(&of->mutex);
		goto out_free;
	}
	of->event = atomic_read(&of->kn->attr.open->event);
	ops = kn_ops(of->kn);
	if (ops->read)
		len = ops->read(of, buf, (size_t)len, *ppos);
	else
		len = -EINVAL;
	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);
	if (len < 0)
		goto out_free;
	memcpy(user_buf, buf, (size_t)len);
	*ppos += len;
out_free:
	if (buf == of->prealloc_buf)
		mutex_unlock(&of->prealloc_mutex);
	else
		kfree(buf);
	return len;
}

ssize_t kernfs_file_write_kernel(struct file *file, const char *user_buf, size_t count, loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(file);
	const struct kernfs_ops *ops;
	ssize_t len = (ssize_t)count;
	char *buf;

	if (of->atomic_write_len) {
		if (count > of->atomic_write_len)
			return -E2BIG;
	} else if (count > PAGE_BYTES) {
		len = (ssize_t)PAGE_BYTES;
	}

	if (of->prealloc_buf) {
		mutex_lock(&of->prealloc_mutex);
		buf = of->prealloc_buf;
	} else {
		buf = (char *)kmalloc((size_t)len + 1, GFP_KERNEL);
	}
	if (!buf)
		return -ENOMEM;
	memcpy(buf, user_buf, (size_t)len);
	buf[len] = '\0';

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		mutex_unlock(&of->mutex);
		len = -ENODEV;
		goto out_free;
	}
	ops = kn_ops(of->kn);
	if (ops->write)
		len = ops->write(of, buf, (size_t)len, *ppos);
	else
		len = -EINVAL;
	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);
	if (len > 0)
		*ppos += len;
out_free:
	if (buf == of->prealloc_buf)
		mutex_unlock(&of->prealloc_mutex);
	else
		kfree(buf);
	return len;
}

/* Positioned reads and writes, open and close; the iterator entry points,
 * polling and mapping join once the file layer has their records. */
const struct file_operations kernfs_file_fops = {
	.read = kernfs_fop_read,
	.write = kernfs_fop_write,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
	.fsync = noop_fsync,
};

struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, loff_t size, const struct kernfs_ops *ops, void *priv,
					 const void *ns)
{
	struct kernfs_node *kn;
	unsigned int flags = KERNFS_FILE;
	int rc;

	kn = kernfs_new_node(parent, name, (umode_t)((mode & S_IALLUGO) | S_IFREG), uid, gid, flags);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->attr.ops = ops;
	kn->attr.size = size;
	kn->ns = ns;
	kn->priv = priv;
	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;
	if (ops->release)
		kn->flags |= KERNFS_HAS_RELEASE;
	rc = kernfs_add_one(kn);
	if (rc) {
		kernfs_put(kn);
		return (struct kernfs_node *)ERR_PTR(rc);
	}
	return kn;
}

void kernfs_drain_open_files(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	struct kernfs_open_file *of;
	unsigned long flags;

	if (!(kn->flags & (KERNFS_HAS_MMAP | KERNFS_HAS_RELEASE)))
		return;
	spin_lock_irqsave(&kernfs_open_node_lock, flags);
	on = kn->attr.open;
	if (on)
		atomic_inc(&on->refcnt);
	spin_unlock_irqrestore(&kernfs_open_node_lock, flags);
	if (!on)
		return;

	mutex_lock(&kernfs_open_file_mutex);
	list_for_each_entry(of, &on->files, list) {
		if (kn->flags & KERNFS_HAS_RELEASE)
			kernfs_release_file(kn, of);
	}
	mutex_unlock(&kernfs_open_file_mutex);
	kernfs_put_open_node(kn, nullptr);
}

/* Wakes the pollers of an open file node; the file-change watchers join
 * with the watcher service. */
void kernfs_notify(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	unsigned long flags;

	if (WARN_ON(kernfs_type(kn) != KERNFS_FILE))
		return;
	spin_lock_irqsave(&kernfs_open_node_lock, flags);
	on = kn->attr.open;
	if (on) {
		atomic_inc(&on->event);
		wake_up_interruptible(&on->poll);
	}
	spin_unlock_irqrestore(&kernfs_open_node_lock, flags);
}
