/* ramfs: every object lives in the dentry and inode caches, pinned there
 * by an extra dentry reference from creation until it is unlinked, and
 * file data lives in the page cache only, unevictable and never written
 * back; every mount is a new, empty instance.  Link bodies are kept with
 * the inode. */
#include <vemar/splice.h>
#include <vemar/ramfs.h>
#include <vemar/readdir.h>
#include <vemar/fs_context.h>
#include <vemar/fs_parser.h>
#include <vemar/seq_file.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/init.h>
#include <vemar/pagemap.h>
#include <vemar/file.h>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include "../internal.h"

#define RAMFS_MAGIC 0x858458f6
#define RAMFS_DEFAULT_MODE 0755

namespace {
struct ramfs_mount_opts {
	umode_t mode;
};

struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

extern const struct inode_operations ramfs_dir_inode_operations;

unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					  unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
};

const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};

} // namespace

const struct address_space_operations ram_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);

	if (inode) {
		inode->i_ino = get_next_ino();
		inode_init_owner(&init_user_ns, inode, dir, mode);
		inode->i_mapping->aops = &ram_aops;
		inode->i_mapping->alloc_flags = 0x100cc2;
		mapping_set_unevictable(inode->i_mapping);
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		switch (mode & S_IFMT) {
		default:
			init_special_inode(inode, mode, dev);
			break;
		case S_IFREG:
			inode->i_op = &ramfs_file_inode_operations;
			inode->i_fop = &ramfs_file_operations;
			break;
		case S_IFDIR:
			inode->i_op = &ramfs_dir_inode_operations;
			inode->i_fop = &simple_dir_operations;
			inc_nlink(inode);
			break;
		case S_IFLNK:
			inode->i_op = &simple_symlink_inode_operations;
			break;
		}
	}
	return inode;
}

namespace {
int ramfs_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);
	int error = -ENOSPC;

	if (inode) {
		d_instantiate(dentry, inode);
		dget(dentry);
		error = 0;
		dir->i_mtime = dir->i_ctime = current_time(dir);
	}
	return error;
}

int ramfs_mkdir(struct user_namespace *userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(userns, dir, dentry, mode | S_IFDIR, 0);
	if (!retval)
		inc_nlink(dir);
	return retval;
}

int ramfs_create(struct user_namespace *userns, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return ramfs_mknod(userns, dir, dentry, mode | S_IFREG, 0);
}

int ramfs_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | S_IRWXUGO, 0);
	if (!inode)
		return -ENOSPC;
	/* Without a page cache the body is kept with the inode. */
	size_t l = strlen(symname) + 1;
	char *body = (char *)kmalloc(l, GFP_KERNEL);
	if (!body) {
		iput(inode);
		return -ENOSPC;
	}
	memcpy(body, symname, l);
	inode->i_link = body;
	inode->i_size = (loff_t)(l - 1);
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
	return 0;
}

int ramfs_tmpfile(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, 0);
	if (!inode)
		return -ENOSPC;
	d_tmpfile(dentry, inode);
	return 0;
}

void ramfs_free_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	free_inode_nonrcu(inode);
}

int ramfs_show_options(struct seq_file *m, struct dentry *root)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)root->d_sb->s_fs_info;
	if (fsi->mount_opts.mode != RAMFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", fsi->mount_opts.mode);
	return 0;
}

const struct super_operations ramfs_ops = {
	.free_inode = ramfs_free_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = ramfs_show_options,
};

const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
	.tmpfile = ramfs_tmpfile,
};

enum ramfs_param { Opt_mode };

const struct fs_parameter_spec ramfs_fs_parameters[] = {
	fsparam_u32oct("mode", Opt_mode),
	{},
};

int ramfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)fc->proposed_fs_info;
	int opt;

	opt = fs_parse(fc, ramfs_fs_parameters, param, &result);
	if (opt == -ENOPARAM) {
		opt = vfs_parse_fs_param_source(fc, param);
		if (opt != -ENOPARAM)
			return opt;
		/* Every other option is accepted and ignored. */
		return 0;
	}
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_mode:
		fsi->mount_opts.mode = (umode_t)(result.uint_32 & S_IALLUGO);
		break;
	}
	return 0;
}

int ramfs_fill_super(struct super_block *sb, struct fs_context *)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)sb->s_fs_info;
	struct inode *inode;

	sb->s_maxbytes = (loff_t)(~0ULL >> 1);
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	inode = ramfs_get_inode(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

int ramfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, ramfs_fill_super);
}

void ramfs_free_fc(struct fs_context *fc)
{
	kfree(fc->proposed_fs_info);
}

const struct fs_context_ops ramfs_context_ops = {
	.free = ramfs_free_fc,
	.parse_param = ramfs_parse_param,
	.get_tree = ramfs_get_tree,
};
} // namespace

int ramfs_init_fs_context(struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);
	if (!fsi)
		return -ENOMEM;
	fsi->mount_opts.mode = RAMFS_DEFAULT_MODE;
	fc->proposed_fs_info = fsi;
	fc->ops = &ramfs_context_ops;
	return 0;
}

void ramfs_kill_sb(struct super_block *sb)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

struct fs_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FS_USERNS_MOUNT,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = ramfs_fs_parameters,
	.mount = nullptr,
	.kill_sb = ramfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

int init_ramfs_fs(void)
{
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(init_ramfs_fs);
