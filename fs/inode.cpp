/* The inode cache: allocation with the defaults every inode starts from,
 * the global hash by (superblock, number), the find-or-create calls,
 * reference counting with the final put's keep-or-evict decision, the
 * superblock LRU, eviction, link counts, times and ownership.
 *
 * Lock order: inode_hash_lock, then an inode's i_lock; the superblock's
 * inode-list lock, then i_lock. */
#include <vemar/fs.h>
#include <vemar/filelock.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/mm.h>
#include <vemar/vmalloc.h>
#include <vemar/wait.h>
#include <vemar/ktime.h>
#include <vemar/panic.h>
#include <vemar/preempt.h>
#include <vemar/cdev.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/mount.h>
#include <vemar/capability.h>
#include <vemar/pagemap.h>
#include <vemar/file.h>
#include "internal.h"

namespace {
struct kmem_cache *inode_cachep;
unsigned int i_hash_mask;
unsigned int i_hash_shift;
struct hlist_head *inode_hashtable;
DEFINE_SPINLOCK(inode_hash_lock);
unsigned long ihash_entries;
atomic_long_t nr_inodes;
atomic_long_t nr_unused;
atomic_t shared_last_ino;
/* Per-CPU batches in the design; one batch cursor serves this system. */
unsigned int last_ino;
DEFINE_SPINLOCK(last_ino_lock);
DEFINE_SPINLOCK(iunique_lock);
unsigned int iunique_counter;

constexpr u64 GOLDEN_RATIO_64 = 0x61C8864680B583EBULL;

unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	unsigned long tmp = (hashval * (unsigned long)sb) ^ (GOLDEN_RATIO_64 + hashval) / 64;
	tmp = tmp ^ ((tmp ^ GOLDEN_RATIO_64) >> i_hash_shift);
	return tmp & i_hash_mask;
}

int no_open_impl(struct inode *, struct file *) { return -ENXIO; }

/* Lookups that meet an inode being set up sleep here until it is ready;
 * one queue serves every inode (the bit-wait tables come later). */
DECLARE_WAIT_QUEUE_HEAD(inode_new_wq);

void wait_on_inode(struct inode *inode)
{
	if (READ_ONCE(inode->i_state) & I_NEW)
		wait_event(inode_new_wq, !(READ_ONCE(inode->i_state) & I_NEW));
}

void wake_up_inode_new(struct inode *)
{
	if (waitqueue_active(&inode_new_wq))
		wake_up_all(&inode_new_wq);
}
} // namespace

const struct inode_operations empty_iops = {};
const struct address_space_operations empty_aops = {};
const struct file_operations no_open_fops = { .open = no_open_impl };

int no_open(struct inode *, struct file *)
{
	return -ENXIO;
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	address_space_init_once(&inode->i_data);
}

namespace {
void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}
} // namespace

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic64_set(&inode->i_sequence, 0);
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_ino = 0;
	inode->i_nlink = 1;
	inode->i_op_flags = 0;
	inode->i_uid = make_kuid(sb->s_user_ns, 0);
	inode->i_gid = make_kgid(sb->s_user_ns, 0);
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	inode->i_wb_foreign_winner = 0;
	inode->i_wb_foreign_avg_time = 0;
	inode->i_wb_foreign_history = 0;
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	atomic_set(&inode->i_dio_count, 0);
	mapping->aops = &empty_aops;
	mapping->host = inode;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->mmap_writable, 0);
	mapping->alloc_flags = GFP_HIGHUSER_MOVABLE;
	mapping->fs_private = nullptr;
	mapping->writeback_index = 0;
	init_rwsem(&mapping->invalidate_lock);
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_acl = inode->i_default_acl = (void *)-1L;
	inode->i_fsnotify_mask = 0;
	inode->i_lock_context = nullptr;
	atomic_long_inc(&nr_inodes);
	return 0;
}

namespace {
void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);
	if (inode->free_inode)
		inode->free_inode(inode);
	else
		kmem_cache_free(inode_cachep, inode);
}

struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	if (!inode)
		return nullptr;
	if (unlikely(inode_init_always(sb, inode))) {
		if (ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		inode->free_inode = ops->free_inode;
		i_callback(&inode->i_rcu);
		return nullptr;
	}
	return inode;
}

void __destroy_inode(struct inode *inode)
{
	locks_free_lock_context(inode);
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	atomic_long_dec(&nr_inodes);
}

void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops->free_inode;
	call_rcu(&inode->i_rcu, i_callback);
}

void inode_lru_list_del(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	spin_lock(&sb->s_lru_lock);
	if (!list_empty(&inode->i_lru)) {
		list_del_init(&inode->i_lru);
		sb->s_nr_inodes_unused--;
		atomic_long_dec(&nr_unused);
	}
	spin_unlock(&sb->s_lru_lock);
}

void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));
	inode_sb_list_del(inode);
	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);
	remove_inode_hash(inode);
	spin_lock(&inode->i_lock);
	wake_up_inode_new(inode);
	BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	spin_unlock(&inode->i_lock);
	destroy_inode(inode);
}

void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);
		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

void inode_add_lru(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	if (inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE))
		return;
	if (atomic_read(&inode->i_count) || !(sb->s_flags & SB_ACTIVE))
		return;
	spin_lock(&sb->s_lru_lock);
	if (list_empty(&inode->i_lru)) {
		list_add_tail(&inode->i_lru, &sb->s_inode_lru);
		sb->s_nr_inodes_unused++;
		atomic_long_inc(&nr_unused);
	} else {
		inode->i_state |= I_REFERENCED;
	}
	spin_unlock(&sb->s_lru_lock);
}

/* Called with inode_hash_lock held; drops and retakes it around a wait. */
struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
{
	struct inode *inode;
repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_ino != ino || inode->i_sb != sb)
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			cond_resched();
			spin_lock(&inode_hash_lock);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_CREATING)) {
			spin_unlock(&inode->i_lock);
			return (struct inode *)ERR_PTR(-ESTALE);
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}
} // namespace

void free_inode_nonrcu(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

void clear_inode(struct inode *inode)
{
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	BUG_ON(!list_empty(&inode->i_wb_list));
	/* Pages left in the cache here would outlive their inode. */
	BUG_ON(inode->i_data.cached_pages);
	inode->i_state = I_FREEING | I_CLEAR;
}

void inode_sb_list_add(struct inode *inode)
{
	spin_lock(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
	spin_unlock(&inode->i_sb->s_inode_list_lock);
}

void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		spin_lock(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode->i_sb->s_inode_list_lock);
	}
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);
	if (inode) {
		spin_lock(&inode->i_lock);
		inode->i_state = 0;
		spin_unlock(&inode->i_lock);
		INIT_LIST_HEAD(&inode->i_sb_list);
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);
	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_add_head_rcu(&inode->i_hash, b);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init_rcu(&inode->i_hash);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;
again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
		return inode;
	}
	inode = alloc_inode(sb);
	if (inode) {
		struct inode *old;
		spin_lock(&inode_hash_lock);
		old = find_inode_fast(sb, head, ino);
		if (!old) {
			inode->i_ino = ino;
			spin_lock(&inode->i_lock);
			inode->i_state = I_NEW;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			inode_sb_list_add(inode);
			spin_unlock(&inode_hash_lock);
			return inode;
		}
		spin_unlock(&inode_hash_lock);
		inode->i_state = I_FREEING | I_CLEAR;
		destroy_inode(inode);
		if (IS_ERR(old))
			return nullptr;
		inode = old;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;
again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

int insert_inode_locked(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long ino = inode->i_ino;
	struct hlist_head *head = inode_hashtable + hash(sb, ino);

	for (;;) {
		struct inode *old = nullptr;
		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino || old->i_sb != sb)
				continue;
			spin_lock(&old->i_lock);
			if (old->i_state & (I_FREEING | I_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			break;
		}
		if (likely(!old)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= I_NEW | I_CREATING;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		if (unlikely(old->i_state & I_CREATING)) {
			spin_unlock(&old->i_lock);
			spin_unlock(&inode_hash_lock);
			return -EBUSY;
		}
		__iget(old);
		spin_unlock(&old->i_lock);
		spin_unlock(&inode_hash_lock);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_CREATING);
	smp_mb();
	wake_up_inode_new(inode);
	spin_unlock(&inode->i_lock);
}

void discard_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~I_NEW;
	smp_mb();
	wake_up_inode_new(inode);
	spin_unlock(&inode->i_lock);
	iput(inode);
}

void iget_failed(struct inode *inode)
{
	remove_inode_hash(inode);
	inode->i_mode = S_IFREG;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_op_flags &= ~IOP_XATTR;
	unlock_new_inode(inode);
	iput(inode);
}

unsigned int get_next_ino(void)
{
	unsigned int res;
	spin_lock(&last_ino_lock);
	res = last_ino;
	if (unlikely((res & 1023) == 0))
		res = (unsigned int)atomic_add_return(1024, &shared_last_ino) - 1024;
	res++;
	if (unlikely(!res))
		res++;
	last_ino = res;
	spin_unlock(&last_ino_lock);
	return res;
}

u64 iunique(struct super_block *sb, u64 max_reserved)
{
	u64 res;
	spin_lock(&iunique_lock);
	for (;;) {
		if (iunique_counter <= max_reserved)
			iunique_counter = (unsigned int)max_reserved + 1;
		res = iunique_counter++;
		struct inode *inode;
		bool used = false;
		rcu_read_lock();
		hlist_for_each_entry_rcu(inode, inode_hashtable + hash(sb, (unsigned long)res), i_hash) {
			if (inode->i_ino == res && inode->i_sb == sb) {
				used = true;
				break;
			}
		}
		rcu_read_unlock();
		if (!used)
			break;
	}
	spin_unlock(&iunique_lock);
	return res;
}

void __iget(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

void ihold(struct inode *inode)
{
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (I_FREEING | I_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		inode = nullptr;
	}
	return inode;
}

int generic_delete_inode(struct inode *)
{
	return 1;
}

namespace {
int generic_drop_inode(struct inode *inode)
{
	return !inode->i_nlink || inode_unhashed(inode);
}

void iput_final(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = inode->i_sb->s_op;
	unsigned long state;
	int drop;

	WARN_ON(inode->i_state & I_NEW);
	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = generic_drop_inode(inode);
	if (!drop && !(inode->i_state & I_DONTCACHE) && (sb->s_flags & SB_ACTIVE)) {
		spin_unlock(&inode->i_lock);
		inode_add_lru(inode);
		return;
	}
	state = inode->i_state;
	if (!drop) {
		WRITE_ONCE(inode->i_state, state | I_WILL_FREE);
		spin_unlock(&inode->i_lock);
		/* No writeback yet: nothing to write before the inode goes. */
		spin_lock(&inode->i_lock);
		state = inode->i_state;
		WARN_ON(state & I_NEW);
		state &= ~I_WILL_FREE;
	}
	WRITE_ONCE(inode->i_state, state | I_FREEING);
	spin_unlock(&inode->i_lock);
	inode_lru_list_del(inode);
	evict(inode);
}
} // namespace

void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & I_CLEAR);
	spin_lock(&inode->i_lock);
	if (atomic_dec_and_test(&inode->i_count)) {
		iput_final(inode);
		return;
	}
	spin_unlock(&inode->i_lock);
}

void evict_inodes(struct super_block *sb)
{
	struct inode *inode, *next;
	LIST_HEAD(dispose);

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (atomic_read(&inode->i_count))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		inode->i_state |= I_FREEING;
		spin_unlock(&inode->i_lock);
		inode_lru_list_del(inode);
		list_add(&inode->i_lru, &dispose);
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
	} else {
		if (inode->i_nlink == 0)
			atomic_long_dec(&inode->i_sb->s_remove_count);
		inode->i_nlink = nlink;
	}
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(inode->i_state & I_LINKABLE));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->i_nlink++;
}

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

__weak void mark_inode_dirty(struct inode *)
{
	/* No writeback yet: in-memory inodes have nothing to write. */
}

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	if (t.tv_sec < sb->s_time_min)
		t.tv_sec = sb->s_time_min;
	if (t.tv_sec > sb->s_time_max)
		t.tv_sec = sb->s_time_max;
	if (t.tv_sec == sb->s_time_min || t.tv_sec == sb->s_time_max)
		t.tv_nsec = 0;
	if (gran == 1) {
	} else if (gran == 1000000000) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < 1000000000) {
		t.tv_nsec -= t.tv_nsec % gran;
	} else {
		WARN(1, "invalid file time granularity: %u", gran);
	}
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;
	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		/* The block layer's default operations come with it. */
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (S_ISSOCK(mode)) {
		/* Sockets open through the socket layer. */
	} else {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
		       inode->i_sb->s_id, (unsigned long)inode->i_ino);
	}
}

void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode)
{
	inode->i_uid = mapped_fsuid(mnt_userns, inode->i_sb);
	if (dir && dir->i_mode & S_ISGID) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
		else if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) &&
			 !in_group_p(i_gid_into_mnt(mnt_userns, dir)) &&
			 !capable_wrt_inode_uidgid(mnt_userns, dir, CAP_FSETID))
			mode &= ~S_ISGID;
	} else {
		inode->i_gid = mapped_fsgid(mnt_userns, inode->i_sb);
	}
	inode->i_mode = mode;
}

bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode)
{
	kuid_t i_uid = i_uid_into_mnt(mnt_userns, inode);
	if (uid_eq(current_fsuid(), i_uid))
		return true;
	struct user_namespace *ns = current_user_ns();
	return kuid_has_mapping(ns, i_uid) && ns_capable(ns, CAP_FOWNER);
}

void lock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1 > inode2) {
		struct inode *t = inode1;
		inode1 = inode2;
		inode2 = t;
	}
	if (inode1 && !S_ISDIR(inode1->i_mode))
		inode_lock(inode1);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		inode_lock_nested(inode2, 1);
}

void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1 && !S_ISDIR(inode1->i_mode))
		inode_unlock(inode1);
	if (inode2 && !S_ISDIR(inode2->i_mode) && inode2 != inode1)
		inode_unlock(inode2);
}

long get_nr_inodes(void)
{
	long v = atomic_long_read(&nr_inodes);
	return v < 0 ? 0 : v;
}

long get_nr_inodes_unused(void)
{
	long v = atomic_long_read(&nr_unused);
	return v < 0 ? 0 : v;
}

namespace {
int set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);
} // namespace

void inode_init_early(void)
{
	/* The hash is made after the slab allocator is up (inode_init). */
}

void inode_init(void)
{
	unsigned long entries = ihash_entries;
	if (!entries) {
		/* One bucket per 16 KiB of memory. */
		entries = (totalram_pages() << PAGE_SHIFT) >> 14;
		if (entries < 1024)
			entries = 1024;
	}
	unsigned order = 0;
	while ((1UL << order) < entries)
		order++;
	if (order > 20)
		order = 20;
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT, init_once);
	inode_hashtable = (struct hlist_head *)kvcalloc(1UL << order, sizeof(struct hlist_head), GFP_KERNEL);
	if (!inode_hashtable)
		panic("Failed to allocate Inode-cache hash table\n");
	i_hash_shift = order;
	i_hash_mask = (1U << order) - 1;
	pr_info("Inode-cache hash table entries: %lu (order: %u, %lu bytes)\n", 1UL << order, order,
		(1UL << order) * sizeof(struct hlist_head));
}

bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
				 const struct inode *inode)
{
	return kuid_has_mapping(ns, i_uid_into_mnt(mnt_userns, inode)) &&
	       kgid_has_mapping(ns, i_gid_into_mnt(mnt_userns, inode));
}

bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();
	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, mnt_userns, inode);
}

/* Access-time updates follow the relative rule: the time moves when it is
 * not later than the modification or change time, or is a day old. */
namespace {
bool relatime_need_update(struct vfsmount *mnt, struct inode *inode, struct timespec64 now)
{
	if (!(mnt->mnt_flags & MNT_RELATIME))
		return true;
	if (timespec64_compare(&inode->i_mtime, &inode->i_atime) >= 0)
		return true;
	if (timespec64_compare(&inode->i_ctime, &inode->i_atime) >= 0)
		return true;
	if (now.tv_sec - inode->i_atime.tv_sec >= 24 * 60 * 60)
		return true;
	return false;
}
} // namespace

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	if (inode->i_flags & S_NOATIME)
		return false;
	if ((inode->i_sb->s_flags & SB_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SB_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (!mnt)
		return true;
	if (mnt->mnt_flags & MNT_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNT_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if ((mnt->mnt_flags & MNT_READONLY) || (inode->i_sb->s_flags & SB_RDONLY))
		return false;
	struct timespec64 now = current_time(inode);
	if (!relatime_need_update(mnt, inode, now))
		return false;
	return timespec64_compare(&inode->i_atime, &now) != 0;
}

void touch_atime(const struct path *path)
{
	struct inode *inode = d_inode(path->dentry);
	if (!atime_needs_update(path, inode))
		return;
	inode->i_atime = current_time(inode);
	mark_inode_dirty(inode);
}

void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(&file->f_path);
}

int file_update_time(struct file *file)
{
	struct inode *inode = file_inode(file);
	if (inode->i_flags & S_NOCMTIME)
		return 0;
	struct timespec64 now = current_time(inode);
	bool changed = false;
	if (timespec64_compare(&inode->i_mtime, &now)) {
		inode->i_mtime = now;
		changed = true;
	}
	if (timespec64_compare(&inode->i_ctime, &now)) {
		inode->i_ctime = now;
		changed = true;
	}
	if (changed) {
		atomic64_inc(&inode->i_version);
		mark_inode_dirty(inode);
	}
	return 0;
}

/* The set-user-id bit and an executable set-group-id bit go on a write by
 * anyone without the file-set-id capability. */
int should_remove_suid(struct dentry *dentry)
{
	umode_t mode = d_inode(dentry)->i_mode;
	int kill = 0;
	if (unlikely(mode & S_ISUID))
		kill = ATTR_KILL_SUID;
	if (unlikely((mode & S_ISGID) && (mode & S_IXGRP)))
		kill |= ATTR_KILL_SGID;
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

int file_remove_privs(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = file_inode(file);
	if (!S_ISREG(inode->i_mode) || (inode->i_flags & S_NOSEC))
		return 0;
	int kill = should_remove_suid(dentry);
	if (!kill)
		return 0;
	struct iattr newattrs = {};
	newattrs.ia_valid = ATTR_FORCE | (unsigned)kill;
	return notify_change(&init_user_ns, dentry, &newattrs, nullptr);
}
