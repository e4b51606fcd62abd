/* The static tree of /proc: entries registered by name below a parent,
 * kept in each directory's red-black tree ordered by (length, bytes), with
 * inode numbers from a shared allocator; lookup and listing for the inode
 * operations, and removal with run-down of the entry's callers. */
#include "internal.h"
#include <vemar/file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/idr.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/seq_file.h>
#include <vemar/uaccess.h>

DEFINE_RWLOCK(proc_subdir_lock);

namespace {
struct kmem_cache *proc_dir_entry_cache;
DEFINE_IDA(proc_inum_ida);
constexpr unsigned int PROC_DYNAMIC_FIRST = 0xF0000000U;

int proc_match(const char *name, struct proc_dir_entry *de, unsigned int len)
{
	if (len < de->name_len)
		return -1;
	if (len > de->name_len)
		return 1;
	return memcmp(name, de->name, len);
}

struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_first(&dir->children), struct proc_dir_entry, sibling_node);
}

struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_next(&dir->sibling_node), struct proc_dir_entry, sibling_node);
}

bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_root *root = &dir->children;
	struct rbtree_node **n = &root->rb_node, *parent = nullptr;

	while (*n) {
		struct proc_dir_entry *that = rb_entry(*n, struct proc_dir_entry, sibling_node);
		int result = proc_match(de->name, that, de->name_len);
		parent = *n;
		if (result < 0)
			n = &(*n)->rb_left;
		else if (result > 0)
			n = &(*n)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->sibling_node, parent, n);
	rb_insert_color(&de->sibling_node, root);
	return true;
}

/* Walks all but the last component of name; caller holds proc_subdir_lock. */
int __xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	const char *cp = name, *next;
	struct proc_dir_entry *de = *ret ? *ret : &proc_root;
	unsigned int len;

	while ((next = strchr(cp, '/')) != nullptr) {
		len = (unsigned int)(next - cp);
		de = pde_subdir_find(de, cp, len);
		if (!de) {
			pr_warn("name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	read_lock(&proc_subdir_lock);
	int rv = __xlate_proc_name(name, ret, residual);
	read_unlock(&proc_subdir_lock);
	return rv;
}

void pde_free(struct proc_dir_entry *pde)
{
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	if (pde->name != pde->short_name)
		kfree(pde->name);
	kmem_cache_free(proc_dir_entry_cache, pde);
}

struct proc_dir_entry *__proc_create(struct proc_dir_entry **parent, const char *name, umode_t mode,
				     unsigned int nlink)
{
	struct proc_dir_entry *ent = nullptr;
	const char *fn;
	struct name_component qstr;

	if (xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;
	qstr.name = (const unsigned char *)fn;
	qstr.len = (u32)strlen(fn);
	if (qstr.len == 0 || qstr.len >= 256) {
		pr_warn("name len %u\n", qstr.len);
		return nullptr;
	}
	if (qstr.len == 1 && fn[0] == '.') {
		pr_warn("name '.'\n");
		return nullptr;
	}
	if (qstr.len == 2 && fn[0] == '.' && fn[1] == '.') {
		pr_warn("name '..'\n");
		return nullptr;
	}
	if (*parent == &proc_root && name_to_int(&qstr) != ~0U) {
		pr_warn("create '/proc/%s' by hand\n", qstr.name);
		return nullptr;
	}
	if (is_empty_pde(*parent)) {
		pr_warn("attempt to add to permanently empty directory");
		return nullptr;
	}

	ent = (struct proc_dir_entry *)kmem_cache_zalloc(proc_dir_entry_cache, GFP_KERNEL);
	if (!ent)
		return nullptr;
	if (qstr.len + 1 <= sizeof(ent->short_name)) {
		ent->name = ent->short_name;
	} else {
		ent->name = (char *)kmalloc(qstr.len + 1, GFP_KERNEL);
		if (!ent->name) {
			pde_free(ent);
			return nullptr;
		}
	}
	memcpy(ent->name, fn, qstr.len + 1);
	ent->name_len = (u8)qstr.len;
	ent->mode = mode;
	ent->nlink = nlink;
	ent->children = RB_ROOT;
	spin_lock_init(&ent->openers_lock);
	INIT_LIST_HEAD(&ent->openers);
	refcount_set(&ent->refs, 1);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	ent->dentry_ops = (*parent)->dentry_ops == &proc_net_dentry_ops ? &proc_net_dentry_ops
									  : &proc_misc_dentry_ops;
	return ent;
}

const struct inode_operations proc_file_inode_operations = {};

int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = path->dentry->d_inode;
	struct proc_dir_entry *de = PDE(inode);
	if (de && de->nlink)
		set_nlink(inode, de->nlink);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.getattr = proc_getattr,
};

const struct file_operations proc_dir_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_readdir,
};

struct proc_dir_entry *proc_mkdir_common(const char *name, umode_t mode, struct proc_dir_entry *parent,
					 void *data, bool force_lookup)
{
	struct proc_dir_entry *ent;

	if (mode == 0)
		mode = S_IRUGO | S_IXUGO;
	ent = __proc_create(&parent, name, (umode_t)(S_IFDIR | mode), 2);
	if (ent) {
		ent->data = data;
		ent->file_ops.dir = &proc_dir_operations;
		ent->inode_ops = &proc_dir_inode_operations;
		if (force_lookup)
			ent->dentry_ops = &proc_net_dentry_ops;
		ent = proc_register(parent, ent);
	}
	return ent;
}

int proc_seq_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	if (de->private_size)
		return seq_open_private(file, de->show.seq, (int)de->private_size);
	return seq_open(file, de->show.seq);
}

int proc_seq_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	if (de->private_size)
		return seq_release_private(inode, file);
	return seq_release(inode, file);
}

long proc_seq_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return seq_read_kernel(file, buf, size, ppos);
}

const struct proc_ops proc_seq_ops = {
	.proc_open = proc_seq_open,
	.proc_read = proc_seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = proc_seq_release,
};

int proc_single_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	return single_open(file, de->show.single, de->data);
}

const struct proc_ops proc_single_ops = {
	.proc_open = proc_single_open,
	.proc_read = proc_seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};
} // namespace

const struct inode_operations *proc_link_iops(void);

int proc_misc_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & 0x40U) /* lock-free walk: retry with references */
		return -ECHILD;
	if (atomic_read(&PDE(dentry->d_inode)->users) < 0)
		return 0;
	return 1;
}

int proc_misc_d_delete(const struct dentry *dentry)
{
	return atomic_read(&PDE(dentry->d_inode)->users) < 0;
}

const struct dentry_operations proc_misc_dentry_ops = {
	.d_revalidate = proc_misc_d_revalidate,
	.d_delete = proc_misc_d_delete,
};

int proc_net_d_revalidate(struct dentry *, unsigned int) { return 0; }

const struct dentry_operations proc_net_dentry_ops = {
	.d_revalidate = proc_net_d_revalidate,
	.d_delete = always_delete_dentry,
};

void pde_init_caches(void)
{
	proc_dir_entry_cache = kmem_cache_create_usercopy("proc_dir_entry", sizeof(struct proc_dir_entry), 0,
							  SLAB_PANIC,
							  __builtin_offsetof(struct proc_dir_entry, short_name),
							  sizeof(proc_dir_entry::short_name), nullptr);
}

loff_t proc_dir_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		if (offset < 0)
			return -EINVAL;
		file->f_pos = offset;
		return offset;
	default:
		return -EINVAL;
	}
}

long proc_dir_read(struct file *, char *, size_t, loff_t *)
{
	return -EISDIR;
}

/* A process number: decimal digits without a leading 0, below 2^32 - 1. */
unsigned name_to_int(const struct name_component *qstr)
{
	const char *name = (const char *)qstr->name;
	unsigned len = qstr->len;
	unsigned n = 0;

	if (len > 1 && *name == '0')
		return ~0U;
	while (len-- > 0) {
		unsigned c = (unsigned)(*name++ - '0');
		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n *= 10;
		n += c;
	}
	if (qstr->len == 0)
		return ~0U;
	return n;
}

int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_max(&proc_inum_ida, UINT_MAX - PROC_DYNAMIC_FIRST, GFP_KERNEL);
	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	struct rbtree_node *node = dir->children.rb_node;

	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, sibling_node);
		int result = proc_match(name, de, len);
		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	if (proc_alloc_inum(&dp->ino)) {
		pde_free(dp);
		return nullptr;
	}
	write_lock(&proc_subdir_lock);
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		pr_warn("proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		write_unlock(&proc_subdir_lock);
		proc_free_inum(dp->ino);
		pde_free(dp);
		return nullptr;
	}
	dir->nlink++;
	write_unlock(&proc_subdir_lock);
	return dp;
}

void pde_put(struct proc_dir_entry *pde)
{
	if (refcount_dec_and_test(&pde->refs)) {
		proc_free_inum(pde->ino);
		pde_free(pde);
	}
}

struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de)
{
	struct inode *inode;

	read_lock(&proc_subdir_lock);
	de = pde_subdir_find(de, (const char *)dentry->d_name.name, dentry->d_name.len);
	if (de) {
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		inode = proc_get_inode(dir->i_sb, de);
		if (!inode)
			return (struct dentry *)ERR_PTR(-ENOMEM);
		d_set_d_op(dentry, de->dentry_ops);
		return d_splice_alias(inode, dentry);
	}
	read_unlock(&proc_subdir_lock);
	return (struct dentry *)ERR_PTR(-ENOENT);
}

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct proc_mount_info *fs_info = proc_sb_info(dir->i_sb);
	if (fs_info->pidonly)
		return (struct dentry *)ERR_PTR(-ENOENT);
	return proc_lookup_de(dir, dentry, PDE(dir));
}

int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de)
{
	int i;

	if (!dir_emit_dots(file, ctx))
		return 0;

	i = (int)ctx->pos - 2;
	read_lock(&proc_subdir_lock);
	de = pde_subdir_first(de);
	for (;;) {
		if (!de) {
			read_unlock(&proc_subdir_lock);
			return 0;
		}
		if (!i)
			break;
		de = pde_subdir_next(de);
		i--;
	}

	do {
		struct proc_dir_entry *next;
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		if (!dir_emit(ctx, de->name, de->name_len, de->ino, (unsigned)(de->mode >> 12))) {
			pde_put(de);
			return 0;
		}
		ctx->pos++;
		read_lock(&proc_subdir_lock);
		next = pde_subdir_next(de);
		pde_put(de);
		de = next;
	} while (de);
	read_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	struct proc_mount_info *fs_info = proc_sb_info(inode->i_sb);
	if (fs_info->pidonly)
		return 1;
	return proc_readdir_de(file, ctx, PDE(inode));
}

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent = __proc_create(&parent, name, S_IFLNK | S_IRUGO | S_IWUGO | S_IXUGO, 1);
	if (ent) {
		ent->size = (loff_t)strlen(dest);
		ent->data = kmemdup(dest, (size_t)ent->size + 1, GFP_KERNEL);
		if (ent->data) {
			ent->inode_ops = proc_link_iops();
			ent = proc_register(parent, ent);
		} else {
			pde_free(ent);
			ent = nullptr;
		}
	}
	return ent;
}

struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup)
{
	return proc_mkdir_common(name, mode, parent, data, force_lookup);
}

struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data)
{
	return _proc_mkdir(name, mode, parent, data, false);
}

struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, nullptr);
}

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, nullptr);
}

struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	struct proc_dir_entry *ent, *parent = nullptr;

	ent = __proc_create(&parent, name, S_IFDIR | S_IRUGO | S_IXUGO, 2);
	if (ent) {
		ent->data = nullptr;
		ent->file_ops.dir = nullptr;
		ent->inode_ops = nullptr;
		ent = proc_register(parent, ent);
	}
	return ent;
}

static struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent,
					      void *data)
{
	struct proc_dir_entry *p;

	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;
	if (!S_ISREG(mode)) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("proc_create_reg: mode 0%o is not a regular file\n", mode);
		}
		return nullptr;
	}
	p = __proc_create(parent, name, mode, 1);
	if (p) {
		p->inode_ops = &proc_file_inode_operations;
		p->data = data;
	}
	return p;
}

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	if (proc_ops->proc_flags & PROC_ENTRY_PERMANENT)
		p->flags |= PROC_ENTRY_PERMANENT;
	p->file_ops.proc = proc_ops;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops)
{
	return proc_create_data(name, mode, parent, proc_ops, nullptr);
}

struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->file_ops.proc = &proc_seq_ops;
	p->show.seq = ops;
	p->private_size = state_size;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->file_ops.proc = &proc_single_ops;
	p->show.single = show;
	return proc_register(parent, p);
}

void proc_set_size(struct proc_dir_entry *de, loff_t size) { de->size = size; }

void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *de = nullptr;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return;
	}
	len = (unsigned int)strlen(fn);
	de = pde_subdir_find(parent, fn, len);
	if (de) {
		if (unlikely(pde_is_permanent(de))) {
			pr_warn("removing permanent /proc entry '%s'", de->name);
			de = nullptr;
		} else {
			rb_erase(&de->sibling_node, &parent->children);
			if (S_ISDIR(de->mode))
				parent->nlink--;
		}
	}
	write_unlock(&proc_subdir_lock);
	if (!de) {
		pr_warn("name '%s'\n", name);
		return;
	}

	proc_entry_rundown(de);
	if (pde_subdir_first(de))
		pr_warn("%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
			de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *root = nullptr, *de, *next;
	const char *fn = name;
	unsigned int len;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	len = (unsigned int)strlen(fn);
	root = pde_subdir_find(parent, fn, len);
	if (!root) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	if (unlikely(pde_is_permanent(root))) {
		write_unlock(&proc_subdir_lock);
		pr_warn("removing permanent /proc entry '%s/%s'", root->parent->name, root->name);
		return -EINVAL;
	}
	rb_erase(&root->sibling_node, &parent->children);

	de = root;
	for (;;) {
		next = pde_subdir_first(de);
		if (next) {
			if (unlikely(pde_is_permanent(next))) {
				write_unlock(&proc_subdir_lock);
				pr_warn("removing permanent /proc entry '%s/%s'", next->parent->name, next->name);
				return -EINVAL;
			}
			rb_erase(&next->sibling_node, &de->children);
			de = next;
			continue;
		}
		next = de->parent;
		if (S_ISDIR(de->mode))
			next->nlink--;
		write_unlock(&proc_subdir_lock);

		proc_entry_rundown(de);
		if (de == root)
			break;
		pde_put(de);

		write_lock(&proc_subdir_lock);
		de = next;
	}
	pde_put(root);
	return 0;
}

void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		remove_proc_subtree(de->name, de->parent);
}

void *PDE_DATA(const struct inode *inode) { return PDE(inode)->data; }

void *proc_get_parent_data(const struct inode *inode)
{
	struct proc_dir_entry *de = PDE(inode);
	return de->parent->data;
}

long proc_simple_write(struct file *f, const char *ubuf, size_t size, loff_t *)
{
	struct proc_dir_entry *pde = PDE(file_inode(f));
	char *buf;
	int ret;

	if (!pde->write)
		return -EACCES;
	if (size == 0 || size > 4096 - 1)
		return -EINVAL;
	buf = (char *)kmalloc(size + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, ubuf, size)) {
		kfree(buf);
		return -EFAULT;
	}
	buf[size] = 0;
	ret = pde->write(f, buf, size);
	kfree(buf);
	return ret == 0 ? (long)size : ret;
}
