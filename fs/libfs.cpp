/* Ready-made operations for file systems that keep their whole tree in
 * the dentry and inode caches: lookup that only adds negative entries,
 * link-count bookkeeping for link, unlink, rmdir and rename, statistics,
 * in-memory link bodies, internal-mount pinning and empty directories. */
#include <vemar/fs.h>
#include <vemar/mount.h>
#include <vemar/statfs.h>
#include <vemar/readdir.h>
#include <vemar/file.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/pagemap.h>
#include <vemar/fs_context.h>
#include "internal.h"

int always_delete_dentry(const struct dentry *)
{
	return 1;
}

const struct dentry_operations simple_dentry_operations = {
	.d_delete = always_delete_dentry,
};

struct dentry *simple_lookup(struct inode *, struct dentry *dentry, unsigned int)
{
	if (dentry->d_name.len > NAME_MAX)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, nullptr);
	return nullptr;
}

int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = (long)dentry->d_sb->s_magic;
	buf->f_bsize = 4096;
	buf->f_namelen = NAME_MAX;
	return 0;
}

const struct super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

const char *simple_get_link(struct dentry *, struct inode *inode, struct delayed_call *)
{
	return inode->i_link;
}

const struct inode_operations simple_symlink_inode_operations = {
	.get_link = simple_get_link,
};

int noop_fsync(struct file *, loff_t, loff_t, int)
{
	return 0;
}

int simple_empty(struct dentry *dentry)
{
	struct dentry *child;
	int ret = 0;

	spin_lock(&dentry->d_lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		spin_lock(&child->d_lock);
		if (simple_positive(child)) {
			spin_unlock(&child->d_lock);
			goto out;
		}
		spin_unlock(&child->d_lock);
	}
	ret = 1;
out:
	spin_unlock(&dentry->d_lock);
	return ret;
}

int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);

	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry)
{
	bool old_is_dir = d_is_dir(old_dentry);
	bool new_is_dir = d_is_dir(new_dentry);

	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime =
		d_inode(old_dentry)->i_ctime = d_inode(new_dentry)->i_ctime = current_time(old_dir);
	return 0;
}

int simple_rename(struct user_namespace *, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	bool they_are_dirs = d_is_dir(old_dentry);

	if (flags & ~RENAME_NOREPLACE)
		return -EINVAL;
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (d_really_is_positive(new_dentry)) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_time(old_dir);
	return 0;
}

namespace {
DEFINE_SPINLOCK(pin_fs_lock);
} // namespace

int simple_pin_fs(struct fs_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;

	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return (int)PTR_ERR(mnt);
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
	return 0;
}

void simple_release_fs(struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt;
	spin_lock(&pin_fs_lock);
	mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}

namespace {
struct dentry *empty_dir_lookup(struct inode *, struct dentry *, unsigned int)
{
	return (struct dentry *)ERR_PTR(-ENOENT);
}

int empty_dir_setattr(struct user_namespace *, struct dentry *, struct iattr *)
{
	return -EPERM;
}

long empty_dir_listxattr(struct dentry *, char *, size_t)
{
	return -EOPNOTSUPP;
}
} // namespace

const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
	.permission = generic_permission,
	.setattr = empty_dir_setattr,
	.listxattr = empty_dir_listxattr,
};

void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_mode = S_IFDIR | S_IRUGO | S_IXUGO;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_rdev = 0;
	inode->i_size = 0;
	inode->i_blkbits = 12;
	inode->i_blocks = 0;
	inode->i_op = &empty_dir_inode_operations;
	inode->i_op_flags &= ~IOP_XATTR;
}

bool is_empty_dir_inode(struct inode *inode)
{
	return inode->i_op == &empty_dir_inode_operations;
}

/* ---- directory listings over the dentry cache ---- */

namespace {
/* The next positive child after p (or the first when p is the list head),
 * skipping cursors; the cursor itself is moved behind what is emitted. */
struct dentry *scan_positive(struct dentry *parent, struct list_head *from)
{
	struct list_head *p = from->next;
	while (p != &parent->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);
		if (!(d->d_flags & DCACHE_DENTRY_CURSOR) && simple_positive(d))
			return d;
		p = p->next;
	}
	return nullptr;
}
} // namespace

int dcache_dir_open(struct inode *, struct file *file)
{
	file->private_data = d_alloc_cursor(file->f_path.dentry);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(struct inode *, struct file *file)
{
	dput((struct dentry *)file->private_data);
	return 0;
}

int dcache_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct dentry *cursor = (struct dentry *)file->private_data;

	if (!dir_emit_dots(file, ctx))
		return 0;
	spin_lock(&dentry->d_lock);
	struct list_head *from = ctx->pos == 2 ? &dentry->d_subdirs : &cursor->d_child;
	if (ctx->pos == 2) {
		list_del(&cursor->d_child);
		list_add(&cursor->d_child, &dentry->d_subdirs);
	}
	for (;;) {
		struct dentry *next = scan_positive(dentry, from);
		if (!next)
			break;
		/* The cursor now sits behind the entry about to be emitted. */
		list_move(&cursor->d_child, &next->d_child);
		const char *name = (const char *)next->d_name.name;
		int len = (int)next->d_name.len;
		u64 ino = d_inode(next)->i_ino;
		unsigned type = fs_umode_to_dtype(d_inode(next)->i_mode);
		dget(next);
		spin_unlock(&dentry->d_lock);
		bool more = dir_emit(ctx, name, len, ino, type);
		dput(next);
		spin_lock(&dentry->d_lock);
		if (!more) {
			/* Not emitted: step the cursor back in front of it. */
			list_move_tail(&cursor->d_child, &next->d_child);
			break;
		}
		ctx->pos++;
		from = &cursor->d_child;
	}
	spin_unlock(&dentry->d_lock);
	return 0;
}

loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence)
{
	struct dentry *dentry = file->f_path.dentry;
	struct dentry *cursor = (struct dentry *)file->private_data;

	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		return -EINVAL;
	}
	if (offset != file->f_pos) {
		file->f_pos = offset;
		/* Walk to the entry at the new position from the start. */
		spin_lock(&dentry->d_lock);
		list_move(&cursor->d_child, &dentry->d_subdirs);
		for (loff_t n = offset - 2; n > 0; n--) {
			struct dentry *next = scan_positive(dentry, &cursor->d_child);
			if (!next)
				break;
			list_move(&cursor->d_child, &next->d_child);
		}
		spin_unlock(&dentry->d_lock);
	}
	return offset;
}

long generic_read_dir(struct file *, char *, size_t, loff_t *)
{
	return -EISDIR;
}

const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.readdir = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	generic_fillattr(mnt_userns, inode, stat);
	stat->blocks = inode->i_mapping->cached_pages << (PAGE_SHIFT - 9);
	return 0;
}

/* In-memory page-cache operations: a page that was never written reads
 * as zeroes, and a write makes the page dirty without any write-back. */
int simple_readpage(struct file *, struct page *page)
{
	memset(page_address(page), 0, PAGE_SIZE);
	flush_dcache_page(page);
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}

int simple_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		       struct page **pagep, void **)
{
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	if (!PageUptodate(page) && len != PAGE_SIZE) {
		unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
		zero_user_segments(page, 0, from, from + len, PAGE_SIZE);
	}
	return 0;
}

int simple_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *)
{
	struct inode *inode = page->mapping->host;
	loff_t last_pos = pos + copied;
	(void)mapping;

	/* A short copy into a page that is not uptodate cannot be kept: the
	 * rest of the write range holds zeroes, not file data. */
	if (!PageUptodate(page)) {
		if (copied < len) {
			unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
			zero_user(page, from + copied, len - copied);
		}
		SetPageUptodate(page);
	}
	/* The inode lock serialises size changes. */
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}

/* Internal file systems with no names of their own: one super block per
 * mount with the given magic and operations, and a root directory that
 * nothing is ever created in. */
namespace {

int pseudo_fs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	const auto *p = static_cast<const struct pseudo_fs_params *>(fc->fs_private);
	sb->s_maxbytes = (loff_t)(~0ULL >> 1);
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = p->magic;
	sb->s_op = p->ops;
	sb->s_d_op = p->dops;
	sb->s_time_gran = 1;
	sb->s_flags |= SB_NOUSER;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | p->root_mode;
	root->i_atime = root->i_mtime = root->i_ctime = current_time(root);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int pseudo_fs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, pseudo_fs_fill_super);
}

const struct fs_context_ops pseudo_fs_context_ops = {
	.get_tree = pseudo_fs_get_tree,
};

} // namespace

int init_pseudo_fs_context(struct fs_context *fc, const struct pseudo_fs_params *params)
{
	fc->fs_private = const_cast<struct pseudo_fs_params *>(params);
	fc->ops = &pseudo_fs_context_ops;
	return 0;
}
