/* tmpfs: the memory file system.  Files live in the page cache only;
 * swap is not built, so a page stays until it is truncated or its inode
 * goes.  Each instance may limit its pages and inodes; directories, links
 * and symlinks are kept in the dentry and inode caches like ramfs's, with
 * directory sizes of 20 per entry.  One internal instance (shm_mnt) holds
 * the unnamed files of shared anonymous mappings and other kernel users.
 *
 * Pages come from shmem_getpage_gfp with a request kind: read (holes stay
 * holes), no-allocate, cache (allocate within the size), write (allocate
 * beyond it; the page may come back not uptodate for write_end to fill). */
#include <vemar/splice.h>
#include <vemar/pagemap.h>
#include <vemar/shmem_fs.h>
#include <vemar/file.h>
#include <vemar/mount.h>
#include <vemar/fs_context.h>
#include <vemar/fs_parser.h>
#include <vemar/seq_file.h>
#include <vemar/statfs.h>
#include <vemar/readdir.h>
#include <vemar/percpu_counter.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include <vemar/cred.h>
#include <vemar/sched.h>
#include <vemar/uio.h>
#include <vemar/uuid.h>
#include <vemar/random.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/bug.h>
#include <vemar/user_namespace.h>
#include <vemar/vmstat.h>

#define TMPFS_MAGIC 0x01021994
#define BOGO_DIRENT_SIZE 20
#define SHORT_SYMLINK_LEN 128

struct vfsmount *shm_mnt;

namespace {

struct shmem_sb_data {
	unsigned long block_limit;
	struct percpu_counter blocks_used;
	unsigned long inode_limit;
	unsigned long inodes_free;
	spinlock_t limits_lock;
	umode_t mode;
	signed char huge;
	kuid_t uid;
	kgid_t gid;
	bool wide_inums;
	u64 next_inum;
	u8 uuid[16];
};

struct shmem_inode_data {
	spinlock_t lock;
	u32 seal_flags;
	unsigned long flags;
	unsigned long pages_allocated;
	unsigned long pages_swapped;
	unsigned long falloc_end;
	struct inode vfs_inode;
};

constexpr unsigned long VM_NORESERVE_FLAG = VM_NORESERVE;
constexpr u32 F_SEAL_SEAL = 0x1, F_SEAL_SHRINK = 0x2, F_SEAL_GROW = 0x4, F_SEAL_WRITE = 0x8,
	      F_SEAL_FUTURE_WRITE = 0x10;

enum sgp_type {
	SGP_READ,
	SGP_NOALLOC,
	SGP_CACHE,
	SGP_WRITE,
	SGP_FALLOC,
};

/* Published on the inode's private pointer while fallocate runs: the
 * pages [start, next) done so far; a hole punch also sets waitq, on which
 * faults into the punched range wait. */
struct shmem_falloc_progress {
	struct waitqueue_head *waitq;
	unsigned long start;
	unsigned long next;
	unsigned long pages_filled;
	unsigned long pages_skipped;
};

struct kmem_cache *shmem_inode_cachep;

long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len);

inline struct shmem_inode_data *SHMEM_I(struct inode *inode)
{
	return container_of(inode, struct shmem_inode_data, vfs_inode);
}
inline struct shmem_sb_data *SHMEM_SB(struct super_block *sb)
{
	return static_cast<struct shmem_sb_data *>(sb->s_fs_info);
}

extern const struct super_operations shmem_ops;
extern const struct inode_operations shmem_inode_operations;
extern const struct inode_operations shmem_dir_inode_operations;
extern const struct inode_operations shmem_special_inode_operations;
extern const struct inode_operations shmem_short_symlink_operations;
extern const struct inode_operations shmem_symlink_inode_operations;
extern const struct file_operations shmem_file_operations;

unsigned long shmem_default_max_blocks() { return totalram_pages() / 2; }
unsigned long shmem_default_max_inodes() { return totalram_pages() / 2; }

/* ---- limits and inode numbers ---- */

int shmem_reserve_inode(struct super_block *sb, u64 *inop)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(sb);
	spin_lock(&sbinfo->limits_lock);
	if (sbinfo->inode_limit) {
		if (!sbinfo->inodes_free) {
			spin_unlock(&sbinfo->limits_lock);
			return -ENOSPC;
		}
		sbinfo->inodes_free--;
	}
	if (inop) {
		u64 ino = sbinfo->next_inum++;
		if (unlikely((u32)ino == 0))
			ino = sbinfo->next_inum++;
		if (unlikely(!sbinfo->wide_inums && ino > 0xffffffffULL)) {
			pr_warn("%s: inode number overflow on device %d, consider using inode64 mount option\n",
				"shmem_reserve_inode", MINOR(sb->s_dev));
			sbinfo->next_inum = ino = 1;
			sbinfo->next_inum++;
		}
		*inop = ino;
	}
	spin_unlock(&sbinfo->limits_lock);
	return 0;
}

void shmem_free_inode(struct super_block *sb)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(sb);
	if (sbinfo->inode_limit) {
		spin_lock(&sbinfo->limits_lock);
		sbinfo->inodes_free++;
		spin_unlock(&sbinfo->limits_lock);
	}
}

int shmem_inode_acct_block(struct inode *inode, long pages)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(inode->i_sb);
	/* Commit accounting of no-reserve files joins with the overcommit
	 * policies; the default policy refuses nothing. */
	if (sbinfo->block_limit) {
		if (percpu_counter_compare(&sbinfo->blocks_used, (s64)(sbinfo->block_limit - (unsigned long)pages)) > 0)
			return -ENOSPC;
		percpu_counter_add(&sbinfo->blocks_used, pages);
	}
	return 0;
}

void shmem_inode_unacct_blocks(struct inode *inode, long pages)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(inode->i_sb);
	if (sbinfo->block_limit)
		percpu_counter_sub(&sbinfo->blocks_used, pages);
}

/* Pages freed behind tmpfs's back (truncation of the cache) are settled
 * here; the inode's lock is held. */
void shmem_recalc_inode(struct inode *inode)
{
	struct shmem_inode_data *info = SHMEM_I(inode);
	long freed = (long)info->pages_allocated - (long)info->pages_swapped - (long)inode->i_mapping->cached_pages;
	if (freed > 0) {
		info->pages_allocated -= (unsigned long)freed;
		inode->i_blocks -= (u64)freed * (PAGE_SIZE / 512);
		shmem_inode_unacct_blocks(inode, freed);
	}
}

/* ---- pages ---- */

int shmem_getpage_gfp(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp,
		      gfp_t gfp, vm_fault_t *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_data *info = SHMEM_I(inode);
	struct page *page;
	int error;
	bool alloced = false;

	if (index > (unsigned long)(inode->i_sb->s_maxbytes >> PAGE_SHIFT))
		return -EFBIG;
repeat:
	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode))
		return -EINVAL;

	page = pagecache_get_page(mapping, index, FGP_ENTRY | FGP_LOCK, 0);
	if (page && xa_is_value(page)) {
		/* Swap entries exist only with swap, which is not built. */
		WARN_ON_ONCE(1);
		return -EIO;
	}
	if (page && sgp == SGP_WRITE)
		mark_page_accessed(page);
	if (page && !PageUptodate(page)) {
		if (sgp == SGP_READ) {
			unlock_page(page);
			put_page(page);
			page = nullptr;
		} else {
			goto clear;
		}
	}
	if (page || sgp == SGP_READ) {
		*pagep = page;
		return 0;
	}
	if (sgp == SGP_NOALLOC)
		return -ENOENT;

	error = shmem_inode_acct_block(inode, 1);
	if (error)
		return error;
	page = __page_cache_alloc(gfp);
	if (!page) {
		shmem_inode_unacct_blocks(inode, 1);
		return -ENOMEM;
	}
	__SetPageLocked(page);
	__SetPageSwapBacked(page);
	if (sgp == SGP_WRITE)
		__SetPageReferenced(page);
	error = add_to_page_cache_locked(page, mapping, index, gfp & GFP_RECLAIM_MASK);
	if (error) {
		__ClearPageLocked(page);
		put_page(page);
		shmem_inode_unacct_blocks(inode, 1);
		if (error == -EEXIST)
			goto repeat;
		return error;
	}
	/* The cache holds the page now; the allocation's reference is the
	 * caller's. */
	mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_SHMEM, 1);
	{
		unsigned long flags;
		spin_lock_irqsave(&info->lock, flags);
		info->pages_allocated++;
		inode->i_blocks += PAGE_SIZE / 512;
		shmem_recalc_inode(inode);
		spin_unlock_irqrestore(&info->lock, flags);
	}
	alloced = true;
	if (sgp == SGP_FALLOC)
		sgp = SGP_WRITE;
clear:
	if (sgp != SGP_WRITE && !PageUptodate(page)) {
		memset(page_address(page), 0, PAGE_SIZE);
		flush_dcache_page(page);
		SetPageUptodate(page);
	}
	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode)) {
		if (alloced) {
			ClearPageDirty(page);
			delete_from_page_cache(page);
			unsigned long flags;
			spin_lock_irqsave(&info->lock, flags);
			shmem_recalc_inode(inode);
			spin_unlock_irqrestore(&info->lock, flags);
		}
		unlock_page(page);
		put_page(page);
		return -EINVAL;
	}
	if (fault_type && alloced)
		*fault_type |= 0;
	*pagep = page;
	return 0;
}

int shmem_getpage(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp)
{
	return shmem_getpage_gfp(inode, index, pagep, sgp, mapping_gfp_mask(inode->i_mapping), nullptr);
}

/* Frees the data of [lstart, lend]: whole pages go, the partial pages at
 * the edges are zeroed over the range. */
void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_data *info = SHMEM_I(inode);
	unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned long end = lend == -1 ? ~0UL : (unsigned long)((lend + 1) >> PAGE_SHIFT);
	unsigned int partial_start = (unsigned)(lstart & (PAGE_SIZE - 1));
	unsigned int partial_end = (unsigned)((lend + 1) & (PAGE_SIZE - 1));
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index;

	if (!unfalloc && info->falloc_end > start && (lend == -1 || info->falloc_end <= end))
		info->falloc_end = start;

	pagevec_init(&pvec);
	index = start;
	while (index < end && find_lock_entries(mapping, index, end - 1, &pvec, indices)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (xa_is_value(page))
				continue;
			/* Undoing a failed fallocate keeps the pages written
			 * meanwhile. */
			if (!unfalloc || !PageUptodate(page))
				truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}

	if (partial_start) {
		struct page *page = nullptr;
		shmem_getpage(inode, start - 1, &page, SGP_READ);
		if (page) {
			unsigned int top = PAGE_SIZE;
			if (start > end) {
				top = partial_end;
				partial_end = 0;
			}
			zero_user_segments(page, partial_start, top, 0, 0);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = nullptr;
		shmem_getpage(inode, end, &page, SGP_READ);
		if (page) {
			zero_user_segments(page, 0, partial_end, 0, 0);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (start >= end)
		goto out;

	index = start;
	while (index < end) {
		cond_resched();
		if (!find_get_entries(mapping, index, end - 1, &pvec, indices)) {
			if (index == start || end != ~0UL)
				break;
			index = start;
			continue;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			index = indices[i];
			if (xa_is_value(page))
				continue;
			lock_page(page);
			if (page->mapping == mapping && (!unfalloc || !PageUptodate(page))) {
				wait_on_page_writeback(page);
				truncate_inode_page(mapping, page);
			}
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		index++;
	}
out:
	unsigned long flags;
	spin_lock_irqsave(&info->lock, flags);
	shmem_recalc_inode(inode);
	spin_unlock_irqrestore(&info->lock, flags);
}

/* ---- inodes ---- */

struct inode *shmem_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev,
			      unsigned long flags)
{
	u64 ino;
	if (shmem_reserve_inode(sb, &ino))
		return nullptr;
	struct inode *inode = new_inode(sb);
	if (!inode) {
		shmem_free_inode(sb);
		return nullptr;
	}
	inode->i_ino = ino;
	inode_init_owner(&init_user_ns, inode, dir, mode);
	inode->i_blocks = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	u32 gen;
	get_random_bytes(&gen, sizeof(gen));
	inode->i_generation = gen;
	struct shmem_inode_data *info = SHMEM_I(inode);
	info->seal_flags = F_SEAL_SEAL;
	info->flags = flags & VM_NORESERVE_FLAG;
	info->pages_allocated = 0;
	info->pages_swapped = 0;
	info->falloc_end = 0;
	inode->i_mapping->aops = &shmem_aops;

	switch (mode & S_IFMT) {
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		break;
	case S_IFDIR:
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	case S_IFLNK:
		break;
	}
	return inode;
}

struct inode *shmem_alloc_inode(struct super_block *)
{
	auto *info = static_cast<struct shmem_inode_data *>(kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL));
	if (!info)
		return nullptr;
	return &info->vfs_inode;
}

void shmem_free_in_core_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode) && inode->i_link)
		kfree(inode->i_link);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

void shmem_init_inode(void *foo)
{
	auto *info = static_cast<struct shmem_inode_data *>(foo);
	memset(info, 0, sizeof(*info) - sizeof(info->vfs_inode));
	spin_lock_init(&info->lock);
	inode_init_once(&info->vfs_inode);
}

void shmem_evict_inode(struct inode *inode)
{
	if (inode->i_mapping->aops == &shmem_aops) {
		inode->i_size = 0;
		shmem_undo_range(inode, 0, (loff_t)-1, false);
	}
	WARN_ON(inode->i_blocks);
	shmem_free_inode(inode->i_sb);
	clear_inode(inode);
}

int shmem_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(dentry->d_sb);
	buf->f_type = TMPFS_MAGIC;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	if (sbinfo->block_limit) {
		buf->f_blocks = sbinfo->block_limit;
		s64 used = __percpu_counter_sum(&sbinfo->blocks_used);
		buf->f_bavail = buf->f_bfree = sbinfo->block_limit - (unsigned long)used;
	}
	if (sbinfo->inode_limit) {
		buf->f_files = sbinfo->inode_limit;
		buf->f_ffree = sbinfo->inodes_free;
	}
	u32 w[4];
	memcpy(w, sbinfo->uuid, sizeof(w));
	buf->f_fsid.val[0] = (int)(w[0] ^ w[1]);
	buf->f_fsid.val[1] = (int)(w[2] ^ w[3]);
	return 0;
}

/* ---- directories ---- */

int shmem_mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, mode, dev, VM_NORESERVE_FLAG);
	if (!inode)
		return -ENOSPC;
	/* Access lists and security attributes are not built. */
	dir->i_size += BOGO_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_time(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

int shmem_create(struct user_namespace *ns, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return shmem_mknod(ns, dir, dentry, mode | S_IFREG, 0);
}

int shmem_mkdir(struct user_namespace *ns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = shmem_mknod(ns, dir, dentry, mode | S_IFDIR, 0);
	if (error)
		return error;
	inc_nlink(dir);
	return 0;
}

int shmem_tmpfile(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, mode, 0, VM_NORESERVE_FLAG);
	if (!inode)
		return -ENOSPC;
	d_tmpfile(dentry, inode);
	return 0;
}

int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	/* A hard link costs an inode slot, except the first link of an
	 * unnamed file. */
	if (inode->i_nlink) {
		int ret = shmem_reserve_inode(inode->i_sb, nullptr);
		if (ret)
			return ret;
	}
	dir->i_size += BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int shmem_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb);
	dir->i_size -= BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int shmem_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

int shmem_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		   struct dentry *new_dentry)
{
	return simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
}

int shmem_whiteout(struct user_namespace *ns, struct inode *old_dir, struct dentry *old_dentry)
{
	struct dentry *whiteout = d_alloc(old_dentry->d_parent, &old_dentry->d_name);
	if (!whiteout)
		return -ENOMEM;
	int error = shmem_mknod(ns, old_dir, whiteout, S_IFCHR, WHITEOUT_DEV);
	dput(whiteout);
	if (error)
		return error;
	d_rehash(whiteout);
	return 0;
}

int shmem_rename2(struct user_namespace *ns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	int they_are_dirs = S_ISDIR(inode->i_mode);

	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL;
	if (flags & RENAME_EXCHANGE)
		return shmem_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (flags & RENAME_WHITEOUT) {
		int error = shmem_whiteout(ns, old_dir, old_dentry);
		if (error)
			return error;
	}
	if (d_really_is_positive(new_dentry)) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_time(old_dir);
	return 0;
}

int shmem_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *symname)
{
	size_t len = strlen(symname) + 1;
	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	struct inode *inode = shmem_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0, VM_NORESERVE_FLAG);
	if (!inode)
		return -ENOSPC;
	inode->i_size = (loff_t)(len - 1);
	if (len <= SHORT_SYMLINK_LEN) {
		char *link = static_cast<char *>(kmalloc(len, GFP_KERNEL));
		if (!link) {
			iput(inode);
			return -ENOMEM;
		}
		memcpy(link, symname, len);
		inode->i_link = link;
		inode->i_op = &shmem_short_symlink_operations;
	} else {
		struct page *page;
		int error = shmem_getpage(inode, 0, &page, SGP_WRITE);
		if (error) {
			iput(inode);
			return error;
		}
		inode->i_mapping->aops = &shmem_aops;
		inode->i_op = &shmem_symlink_inode_operations;
		memcpy(page_address(page), symname, len);
		SetPageUptodate(page);
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
	}
	dir->i_size += BOGO_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_time(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

void shmem_put_link(void *arg)
{
	struct page *page = static_cast<struct page *>(arg);
	mark_page_accessed(page);
	put_page(page);
}

const char *shmem_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct page *page = nullptr;
	int error;
	if (!dentry) {
		page = find_get_page(inode->i_mapping, 0);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		if (!PageUptodate(page)) {
			put_page(page);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		error = shmem_getpage(inode, 0, &page, SGP_READ);
		if (error)
			return (const char *)ERR_PTR(error);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		unlock_page(page);
	}
	set_delayed_call(done, shmem_put_link, page);
	return static_cast<const char *>(page_address(page));
}

/* ---- attributes ---- */

int shmem_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_data *info = SHMEM_I(inode);
	int error = setattr_prepare(mnt_userns, dentry, attr);
	if (error)
		return error;

	if (S_ISREG(inode->i_mode) && (attr->ia_valid & ATTR_SIZE)) {
		loff_t oldsize = inode->i_size;
		loff_t newsize = attr->ia_size;
		if ((newsize < oldsize && (info->seal_flags & F_SEAL_SHRINK)) ||
		    (newsize > oldsize && (info->seal_flags & F_SEAL_GROW)))
			return -EPERM;
		if (newsize != oldsize) {
			i_size_write(inode, newsize);
			inode->i_ctime = inode->i_mtime = current_time(inode);
		}
		if (newsize <= oldsize) {
			loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~((loff_t)PAGE_SIZE - 1);
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			if (info->pages_allocated) {
				shmem_undo_range(inode, newsize, (loff_t)-1, false);
				inode->i_ctime = inode->i_mtime = current_time(inode);
			}
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
		}
	}
	setattr_copy(mnt_userns, inode, attr);
	return 0;
}

int shmem_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32,
		  unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct shmem_inode_data *info = SHMEM_I(inode);
	if (info->pages_allocated != inode->i_mapping->cached_pages) {
		unsigned long flags;
		spin_lock_irqsave(&info->lock, flags);
		shmem_recalc_inode(inode);
		spin_unlock_irqrestore(&info->lock, flags);
	}
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

/* ---- file operations ---- */

loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	if (whence != 3 && whence != 4)
		return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes, i_size_read(inode));
	if (offset < 0)
		return -ENXIO;
	down_write(&inode->i_rwsem);
	offset = mapping_seek_hole_data(mapping, offset, inode->i_size, whence);
	if (offset >= 0 && offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	up_write(&inode->i_rwsem);
	return offset;
}

long shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct address_space *mapping = inode->i_mapping;
	unsigned long index = (unsigned long)(iocb->ki_pos >> PAGE_SHIFT);
	unsigned long offset = (unsigned long)iocb->ki_pos & (PAGE_SIZE - 1);
	long retval = 0;
	int error = 0;
	enum sgp_type sgp = iter_is_iovec(to) ? SGP_READ : SGP_CACHE;

	for (;;) {
		struct page *page = nullptr;
		loff_t i_size = i_size_read(inode);
		unsigned long end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		if (index > end_index)
			break;
		unsigned long nr;
		if (index == end_index) {
			nr = (unsigned long)i_size & (PAGE_SIZE - 1);
			if (nr <= offset)
				break;
		}
		error = shmem_getpage(inode, index, &page, sgp);
		if (error) {
			if (error == -EINVAL)
				error = 0;
			break;
		}
		if (page) {
			if (sgp == SGP_CACHE)
				set_page_dirty(page);
			unlock_page(page);
		}
		/* The size may have changed while the page was looked up. */
		nr = PAGE_SIZE;
		i_size = i_size_read(inode);
		end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		if (index == end_index) {
			nr = (unsigned long)i_size & (PAGE_SIZE - 1);
			if (nr <= offset) {
				if (page)
					put_page(page);
				break;
			}
		}
		nr -= offset;
		size_t ret;
		if (page) {
			if (mapping_writably_mapped(mapping))
				flush_dcache_page(page);
			if (!offset)
				mark_page_accessed(page);
			ret = copy_page_to_iter(page, offset, nr, to);
			put_page(page);
		} else if (iter_is_iovec(to)) {
			ret = iov_iter_zero(nr, to);
		} else {
			ret = iov_iter_zero(nr, to);
		}
		retval += (long)ret;
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= PAGE_SIZE - 1;
		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
		cond_resched();
	}
	iocb->ki_pos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
	file_accessed(file);
	return retval ? retval : error;
}

/* A fault into a range a hole punch is freeing waits until the punch ends
 * and then reports no page, so that the punch need not chase pages the
 * fault would add behind it. */
bool shmem_fault_waits_for_punch(struct inode *inode, unsigned long pgoff)
{
	spin_lock(&inode->i_lock);
	auto *falloc = static_cast<struct shmem_falloc_progress *>(inode->i_private);
	if (!falloc || !falloc->waitq || pgoff < falloc->start || pgoff >= falloc->next) {
		spin_unlock(&inode->i_lock);
		return false;
	}
	struct waitqueue_head *waitq = falloc->waitq;
	struct wait_entry wait;
	init_wait_entry(&wait, 0);
	wait.func = autoremove_wake_function;
	prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	schedule();
	/* The punch wakes every waiter and takes them off its queue before
	 * the queue (on its stack) goes away. */
	spin_lock(&inode->i_lock);
	finish_wait(waitq, &wait);
	spin_unlock(&inode->i_lock);
	return true;
}

vm_fault_t shmem_fault(struct fault_desc *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct inode *inode = file_inode(vma->vm_file);
	vm_fault_t ret = VM_FAULT_LOCKED;

	if (unlikely(inode->i_private) && shmem_fault_waits_for_punch(inode, vmf->pgoff))
		return VM_FAULT_NOPAGE;
	int err = shmem_getpage_gfp(inode, vmf->pgoff, &vmf->page, SGP_CACHE, mapping_gfp_mask(inode->i_mapping),
				    &ret);
	if (err)
		return err == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	return ret;
}

} // namespace
const struct vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
};
namespace {

int shmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct shmem_inode_data *info = SHMEM_I(file_inode(file));
	if (info->seal_flags & F_SEAL_FUTURE_WRITE) {
		if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_WRITE))
			return -EPERM;
		if (vma->vm_flags & VM_SHARED)
			vma->vm_flags &= ~VM_MAYWRITE;
	}
	vma->vm_flags |= VM_MTE_ALLOWED;
	file_accessed(file);
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long uaddr, unsigned long len,
				      unsigned long pgoff, unsigned long flags)
{
	if (len > TASK_SIZE_64)
		return (unsigned long)-ENOMEM;
	/* Huge pages for tmpfs are not built ("never"): the default choice
	 * stands. */
	return current->mm->get_unmapped_area(file, uaddr, len, pgoff, flags);
}

int shmem_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned,
		      struct page **pagep, void **)
{
	struct inode *inode = mapping->host;
	struct shmem_inode_data *info = SHMEM_I(inode);
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	if (info->seal_flags & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
		return -EPERM;
	if ((info->seal_flags & F_SEAL_GROW) && pos + len > inode->i_size)
		return -EPERM;
	return shmem_getpage(inode, index, pagep, SGP_WRITE);
}

int shmem_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *)
{
	struct inode *inode = mapping->host;
	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);
	if (!PageUptodate(page)) {
		if (copied < PAGE_SIZE) {
			unsigned from = (unsigned)(pos & (PAGE_SIZE - 1));
			zero_user_segments(page, 0, from, from + copied, PAGE_SIZE);
		}
		SetPageUptodate(page);
	}
	(void)len;
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}

int shmem_error_remove_page(struct address_space *, struct page *)
{
	return 0;
}

/* ---- mount options ---- */

struct shmem_options {
	unsigned long blocks;
	unsigned long inodes;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	bool full_inums;
	int huge;
	int seen;
#define SHMEM_SEEN_BLOCKS 1
#define SHMEM_SEEN_INODES 2
#define SHMEM_SEEN_HUGE 4
#define SHMEM_SEEN_INUMS 8
};

enum shmem_param {
	Opt_gid,
	Opt_huge,
	Opt_mode,
	Opt_mpol,
	Opt_nr_blocks,
	Opt_nr_inodes,
	Opt_size,
	Opt_uid,
	Opt_inode32,
	Opt_inode64,
};

const struct constant_table shmem_param_enums_huge[] = {
	{"never", 0}, {"always", 1}, {"within_size", 2}, {"advise", 3}, {},
};

const struct fs_parameter_spec shmem_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_enum("huge", Opt_huge, shmem_param_enums_huge),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_string("mpol", Opt_mpol),
	fsparam_string("nr_blocks", Opt_nr_blocks),
	fsparam_string("nr_inodes", Opt_nr_inodes),
	fsparam_string("size", Opt_size),
	fsparam_u32("uid", Opt_uid),
	fsparam_flag("inode32", Opt_inode32),
	fsparam_flag("inode64", Opt_inode64),
	{},
};

int bad_value(struct fs_context *fc, const char *key)
{
	errorf(fc, "Bad value for '%s'", key);
	return -EINVAL;
}

int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct fs_parse_result result;
	unsigned long long size;
	char *rest;
	int opt = fs_parse(fc, shmem_fs_parameters, param, &result);
	if (opt < 0)
		return opt;

	switch (opt) {
	case Opt_size:
		size = memparse(param->string, &rest);
		if (*rest == '%') {
			size <<= PAGE_SHIFT;
			size *= totalram_pages();
			size /= 100;
			rest++;
		}
		if (*rest)
			return bad_value(fc, param->key);
		ctx->blocks = (unsigned long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_blocks:
		ctx->blocks = (unsigned long)memparse(param->string, &rest);
		if (*rest)
			return bad_value(fc, param->key);
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_inodes:
		ctx->inodes = (unsigned long)memparse(param->string, &rest);
		if (*rest)
			return bad_value(fc, param->key);
		ctx->seen |= SHMEM_SEEN_INODES;
		break;
	case Opt_mode:
		ctx->mode = (umode_t)(result.uint_32 & 07777);
		break;
	case Opt_uid:
		ctx->uid = make_kuid(current_user_ns(), result.uint_32);
		if (!uid_valid(ctx->uid))
			return bad_value(fc, param->key);
		break;
	case Opt_gid:
		ctx->gid = make_kgid(current_user_ns(), result.uint_32);
		if (!gid_valid(ctx->gid))
			return bad_value(fc, param->key);
		break;
	case Opt_huge:
		ctx->huge = result.uint_32;
		/* Huge pages for tmpfs are not built: only "never" stands. */
		if (ctx->huge != 0)
			return bad_value(fc, param->key);
		ctx->seen |= SHMEM_SEEN_HUGE;
		break;
	case Opt_mpol:
		/* NUMA policies are not built: no policy text is valid. */
		return bad_value(fc, param->key);
	case Opt_inode32:
		ctx->full_inums = false;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	case Opt_inode64:
		ctx->full_inums = true;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	}
	return 0;
}

int shmem_parse_options(struct fs_context *fc, void *data)
{
	char *options = static_cast<char *>(data);
	if (!options)
		return 0;
	/* Security modules take no options of their own here. */
	while (options != nullptr) {
		char *this_char = options;
		for (;;) {
			/* A comma followed by a digit stays inside the value
			 * (node lists of a policy). */
			options = strchr(options, ',');
			if (options == nullptr)
				break;
			options++;
			if (!(*options >= '0' && *options <= '9')) {
				options[-1] = '\0';
				break;
			}
		}
		if (*this_char) {
			char *value = strchr(this_char, '=');
			size_t len = 0;
			if (value) {
				*value++ = '\0';
				len = strlen(value);
			}
			int err = vfs_parse_fs_string(fc, this_char, value, len);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

int shmem_reconfigure(struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct shmem_sb_data *sbinfo = SHMEM_SB(fc->root->d_sb);
	const char *err;

	spin_lock(&sbinfo->limits_lock);
	unsigned long inodes = sbinfo->inode_limit - sbinfo->inodes_free;
	if ((ctx->seen & SHMEM_SEEN_BLOCKS) && ctx->blocks) {
		if (!sbinfo->block_limit) {
			err = "Cannot retroactively limit size";
			goto out;
		}
		if ((s64)ctx->blocks < __percpu_counter_sum(&sbinfo->blocks_used)) {
			err = "Too small a size for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INODES) && ctx->inodes) {
		if (!sbinfo->inode_limit) {
			err = "Cannot retroactively limit inodes";
			goto out;
		}
		if (ctx->inodes < inodes) {
			err = "Too few inodes for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INUMS) && !ctx->full_inums && sbinfo->next_inum > 0xffffffffULL) {
		err = "Current inum too high to switch to 32-bit inums";
		goto out;
	}
	if (ctx->seen & SHMEM_SEEN_HUGE)
		sbinfo->huge = (signed char)ctx->huge;
	if (ctx->seen & SHMEM_SEEN_INUMS)
		sbinfo->wide_inums = ctx->full_inums;
	if (ctx->seen & SHMEM_SEEN_BLOCKS)
		sbinfo->block_limit = ctx->blocks;
	if (ctx->seen & SHMEM_SEEN_INODES) {
		sbinfo->inode_limit = ctx->inodes;
		sbinfo->inodes_free = ctx->inodes - inodes;
	}
	spin_unlock(&sbinfo->limits_lock);
	return 0;
out:
	spin_unlock(&sbinfo->limits_lock);
	errorf(fc, "%s", err);
	return -EINVAL;
}

int shmem_show_options(struct seq_file *seq, struct dentry *root)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(root->d_sb);
	if (sbinfo->block_limit != shmem_default_max_blocks())
		seq_printf(seq, ",size=%luk", sbinfo->block_limit << (PAGE_SHIFT - 10));
	if (sbinfo->inode_limit != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->inode_limit);
	if (sbinfo->mode != (S_IRWXUGO | S_ISVTX))
		seq_printf(seq, ",mode=%03ho", sbinfo->mode);
	if (!uid_eq(sbinfo->uid, GLOBAL_ROOT_UID))
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, sbinfo->uid));
	if (!gid_eq(sbinfo->gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, sbinfo->gid));
	seq_printf(seq, ",inode%d", sbinfo->wide_inums ? 64 : 32);
	return 0;
}

void shmem_put_super(struct super_block *sb)
{
	struct shmem_sb_data *sbinfo = SHMEM_SB(sb);
	percpu_counter_destroy(&sbinfo->blocks_used);
	kfree(sbinfo);
	sb->s_fs_info = nullptr;
}

int shmem_fill_super(struct super_block *sb, struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	auto *sbinfo = static_cast<struct shmem_sb_data *>(kzalloc(sizeof(struct shmem_sb_data), GFP_KERNEL));
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;

	/* User mounts get the default limits; the internal one has none. */
	if (!(sb->s_flags & SB_KERNMOUNT)) {
		if (!(ctx->seen & SHMEM_SEEN_BLOCKS))
			ctx->blocks = shmem_default_max_blocks();
		if (!(ctx->seen & SHMEM_SEEN_INODES))
			ctx->inodes = shmem_default_max_inodes();
		if (!(ctx->seen & SHMEM_SEEN_INUMS))
			ctx->full_inums = true;
	} else {
		sb->s_flags |= SB_NOUSER;
		ctx->full_inums = true;
	}
	sb->s_flags |= SB_NOSEC;
	sbinfo->wide_inums = ctx->full_inums;
	sbinfo->block_limit = ctx->blocks;
	sbinfo->inode_limit = ctx->inodes;
	sbinfo->inodes_free = ctx->inodes;
	sbinfo->uid = ctx->uid;
	sbinfo->gid = ctx->gid;
	sbinfo->mode = ctx->mode;
	sbinfo->huge = (signed char)ctx->huge;
	sbinfo->next_inum = 1;
	spin_lock_init(&sbinfo->limits_lock);
	generate_random_uuid(sbinfo->uuid);
	if (percpu_counter_init(&sbinfo->blocks_used, 0, GFP_KERNEL))
		goto failed;

	sb->s_maxbytes = 0x7fffffffffffffffLL;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_time_gran = 1;
	{
		struct inode *inode = shmem_get_inode(sb, nullptr, S_IFDIR | sbinfo->mode, 0, VM_NORESERVE_FLAG);
		if (!inode)
			goto failed;
		inode->i_uid = sbinfo->uid;
		inode->i_gid = sbinfo->gid;
		sb->s_root = d_make_root(inode);
		if (!sb->s_root)
			goto failed;
	}
	return 0;
failed:
	return -ENOMEM;
}

int shmem_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, shmem_fill_super);
}

void shmem_free_fc(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

const struct fs_context_ops shmem_fs_context_ops = {
	.free = shmem_free_fc,
	.parse_param = shmem_parse_one,
	.parse_monolithic = shmem_parse_options,
	.get_tree = shmem_get_tree,
	.reconfigure = shmem_reconfigure,
};

void shmem_kill_sb(struct super_block *sb)
{
	kill_litter_super(sb);
}

const struct super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.free_inode = shmem_free_in_core_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.show_options = shmem_show_options,
};

const struct inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
};

const struct inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename2,
	.setattr = shmem_setattr,
	.tmpfile = shmem_tmpfile,
};

const struct inode_operations shmem_special_inode_operations = {
	.setattr = shmem_setattr,
};

const struct inode_operations shmem_short_symlink_operations = {
	.get_link = simple_get_link,
};

const struct inode_operations shmem_symlink_inode_operations = {
	.get_link = shmem_get_link,
};

const struct file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read_iter = shmem_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = shmem_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = shmem_get_unmapped_area,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
	.fallocate = shmem_fallocate,
};

} // namespace

const struct address_space_operations shmem_aops = {
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.error_remove_page = shmem_error_remove_page,
};

int shmem_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(kzalloc(sizeof(struct shmem_options), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->mode = S_IRWXUGO | S_ISVTX;
	ctx->uid = current_fsuid();
	ctx->gid = current_fsgid();
	fc->fs_private = ctx;
	fc->ops = &shmem_fs_context_ops;
	return 0;
}

struct fs_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FS_USERNS_MOUNT,
	.init_fs_context = shmem_init_fs_context,
	.parameters = shmem_fs_parameters,
	.mount = nullptr,
	.kill_sb = shmem_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

bool shmem_mapping(struct address_space *mapping)
{
	return mapping && mapping->aops == &shmem_aops;
}

bool vma_is_shmem(struct vm_area_struct *vma)
{
	return vma->vm_ops == &shmem_vm_ops;
}

void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	shmem_undo_range(inode, lstart, lend, false);
	inode->i_ctime = inode->i_mtime = current_time(inode);
}

namespace {
constexpr int FALLOC_FL_KEEP_SIZE = 0x01, FALLOC_FL_PUNCH_HOLE = 0x02;

long shmem_punch_hole(struct inode *inode, loff_t offset, loff_t len)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_data *info = SHMEM_I(inode);
	if (info->seal_flags & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
		return -EPERM;
	loff_t unmap_start = (offset + PAGE_SIZE - 1) & ~((loff_t)PAGE_SIZE - 1);
	loff_t unmap_end = ((offset + len) & ~((loff_t)PAGE_SIZE - 1)) - 1;
	struct waitqueue_head waitq;
	init_waitqueue_head(&waitq);
	struct shmem_falloc_progress falloc = {};
	falloc.waitq = &waitq;
	falloc.start = (unsigned long)(unmap_start >> PAGE_SHIFT);
	falloc.next = (unsigned long)((unmap_end + 1) >> PAGE_SHIFT);
	spin_lock(&inode->i_lock);
	inode->i_private = &falloc;
	spin_unlock(&inode->i_lock);

	if ((u64)unmap_end > (u64)unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	shmem_truncate_range(inode, offset, offset + len - 1);

	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	wake_up_all(&waitq);
	spin_unlock(&inode->i_lock);
	return 0;
}

long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	struct shmem_sb_data *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_data *info = SHMEM_I(inode);
	long error;

	if (mode & ~(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE))
		return -EOPNOTSUPP;
	inode_lock(inode);
	if (mode & FALLOC_FL_PUNCH_HOLE) {
		error = shmem_punch_hole(inode, offset, len);
		goto out;
	}

	{
		error = inode_newsize_ok(inode, offset + len);
		if (error)
			goto out;
		if ((info->seal_flags & F_SEAL_GROW) && offset + len > inode->i_size) {
			error = -EPERM;
			goto out;
		}
		unsigned long start = (unsigned long)(offset >> PAGE_SHIFT);
		unsigned long end = (unsigned long)((offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (sbinfo->block_limit && end - start > sbinfo->block_limit) {
			error = -ENOSPC;
			goto out;
		}
		struct shmem_falloc_progress falloc = {};
		falloc.start = start;
		falloc.next = start;
		spin_lock(&inode->i_lock);
		inode->i_private = &falloc;
		spin_unlock(&inode->i_lock);

		unsigned long undo_fallocend = info->falloc_end;
		if (end > info->falloc_end)
			info->falloc_end = end;

		for (unsigned long index = start; index < end;) {
			struct page *page = nullptr;
			if (signal_pending(current))
				error = -EINTR;
			else if (falloc.pages_skipped > falloc.pages_filled)
				error = -ENOMEM;
			else
				error = shmem_getpage(inode, index, &page, SGP_FALLOC);
			if (error) {
				info->falloc_end = undo_fallocend;
				/* Remove the pages added here that nobody wrote. */
				if (index > start)
					shmem_undo_range(inode, (loff_t)start << PAGE_SHIFT,
							 ((loff_t)index << PAGE_SHIFT) - 1, true);
				break;
			}
			index++;
			if (!PageUptodate(page))
				falloc.pages_filled++;
			falloc.next = index;
			/* Dirty, so that memory pressure would keep the
			 * page rather than drop it. */
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
			cond_resched();
		}
		if (!error) {
			if (!(mode & FALLOC_FL_KEEP_SIZE) && offset + len > inode->i_size)
				i_size_write(inode, offset + len);
			inode->i_ctime = current_time(inode);
		}
		spin_lock(&inode->i_lock);
		inode->i_private = nullptr;
		spin_unlock(&inode->i_lock);
	}
out:
	inode_unlock(inode);
	return error;
}
} // namespace

namespace {
struct file *__shmem_file_setup(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags,
				unsigned int i_flags)
{
	if (IS_ERR(mnt))
		return (struct file *)mnt;
	if (size < 0 || size > 0x7fffffffffffffffLL)
		return (struct file *)ERR_PTR(-EINVAL);
	struct inode *inode = shmem_get_inode(mnt->mnt_sb, nullptr, S_IFREG | S_IRWXUGO, 0, flags);
	if (unlikely(!inode))
		return (struct file *)ERR_PTR(-ENOSPC);
	inode->i_flags |= i_flags;
	inode->i_size = size;
	clear_nlink(inode);
	struct file *res = alloc_file_pseudo(inode, mnt, name, O_RDWR, &shmem_file_operations);
	if (IS_ERR(res))
		iput(inode);
	return res;
}
} // namespace

struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, S_PRIVATE);
}

struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, 0);
}

struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(mnt, name, size, flags, 0);
}

int shmem_zero_setup(struct vm_area_struct *vma)
{
	loff_t size = (loff_t)(vma->vm_end - vma->vm_start);
	struct file *file = shmem_kernel_file_setup("dev/zero", size, vma->vm_flags);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

void shmem_init(void)
{
	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(struct shmem_inode_data), 0,
					       SLAB_PANIC | SLAB_ACCOUNT, shmem_init_inode);
	int error = register_filesystem(&shmem_fs_type);
	if (error) {
		pr_err("Could not register tmpfs\n");
		goto out2;
	}
	shm_mnt = kern_mount(&shmem_fs_type);
	if (IS_ERR(shm_mnt)) {
		error = (int)PTR_ERR(shm_mnt);
		pr_err("Could not kern_mount tmpfs\n");
		goto out1;
	}
	return;
out1:
	unregister_filesystem(&shmem_fs_type);
out2:
	kmem_cache_destroy(shmem_inode_cachep);
	shm_mnt = (struct vfsmount *)ERR_PTR(error);
}
