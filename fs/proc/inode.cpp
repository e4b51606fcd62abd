/* Proc inodes and the guarded file operations: every operation on a file
 * of a non-permanent entry counts itself in the entry's `users`, so that
 * removal can wait for callers already inside and refuse new ones, and
 * files still open when the entry goes have their release handler run by
 * the removal, exactly once. */
#include "internal.h"
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/wait.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/statfs.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>

namespace {
struct kmem_cache *proc_inode_cachep;
struct kmem_cache *pde_opener_cache;

struct pde_opener {
	struct list_head lh;
	struct file *file;
	bool closing;
	struct completion *c;
};

void init_once(void *foo)
{
	struct proc_inode *ei = (struct proc_inode *)foo;
	inode_init_once(&ei->inode);
}

struct inode *proc_alloc_inode(struct super_block *)
{
	struct proc_inode *ei = (struct proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl_head = nullptr;
	ei->sysctl_entry = nullptr;
	INIT_HLIST_NODE(&ei->siblings);
	ei->ns_ops = nullptr;
	return &ei->inode;
}

void proc_free_inode(struct inode *inode)
{
	kmem_cache_free(proc_inode_cachep, PROC_I(inode));
}

void proc_evict_inode(struct inode *inode)
{
	struct proc_inode *ei = PROC_I(inode);
	struct sysctl_header *head;

	clear_inode(inode);
	if (ei->pid) {
		put_pid(ei->pid);
		ei->pid = nullptr;
	}
	if (ei->pde) {
		pde_put(ei->pde);
		ei->pde = nullptr;
	}
	head = ei->sysctl_head;
	if (head) {
		WRITE_ONCE(ei->sysctl_head, nullptr);
		proc_sys_evict_inode(inode, head);
	}
}

/* Closes one opener; entered with openers_lock held, returns with it
 * released. */
void close_pdeo(struct proc_dir_entry *pde, struct pde_opener *pdeo)
{
	if (pdeo->closing) {
		/* somebody else is doing that, just wait */
		DECLARE_COMPLETION(c);
		pdeo->c = &c;
		spin_unlock(&pde->openers_lock);
		wait_for_completion(&c);
	} else {
		struct file *file;
		struct completion *c;

		pdeo->closing = true;
		spin_unlock(&pde->openers_lock);
		file = pdeo->file;
		pde->file_ops.proc->proc_release(file_inode(file), file);
		spin_lock(&pde->openers_lock);
		list_del(&pdeo->lh);
		c = pdeo->c;
		spin_unlock(&pde->openers_lock);
		if (unlikely(c))
			complete(c);
		kmem_cache_free(pde_opener_cache, pdeo);
	}
}

template <typename R, typename F>
R guarded(struct file *file, R fallback, F &&call)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));
	if (pde_is_permanent(pde))
		return call(pde);
	if (!use_pde(pde))
		return fallback;
	R rv = call(pde);
	unuse_pde(pde);
	return rv;
}

loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence)
{
	return guarded<loff_t>(file, -EINVAL, [&](struct proc_dir_entry *pde) {
		return pde->file_ops.proc->proc_lseek(file, offset, whence);
	});
}

long proc_reg_read(struct file *file, char *buf, size_t count, loff_t *ppos)
{
	return guarded<long>(file, -EIO, [&](struct proc_dir_entry *pde) -> long {
		auto read = pde->file_ops.proc->proc_read;
		if (!read)
			return -EIO;
		return proc_read_bounced(buf, count, [&](char *k, size_t n) { return read(file, k, n, ppos); });
	});
}

long proc_reg_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
	return guarded<long>(file, -EIO, [&](struct proc_dir_entry *pde) -> long {
		auto write = pde->file_ops.proc->proc_write;
		if (!write)
			return -EIO;
		return proc_write_bounced(buf, count, [&](const char *k, size_t n) { return write(file, k, n, ppos); });
	});
}

constexpr unsigned DEFAULT_POLLMASK = 0x1 | 0x4 | 0x40 | 0x100;

unsigned proc_reg_poll(struct file *file, struct poll_table_struct *pts)
{
	return guarded<unsigned>(file, DEFAULT_POLLMASK, [&](struct proc_dir_entry *pde) -> unsigned {
		auto poll = pde->file_ops.proc->proc_poll;
		return poll ? poll(file, pts) : DEFAULT_POLLMASK;
	});
}

long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return guarded<long>(file, -ENOTTY, [&](struct proc_dir_entry *pde) -> long {
		auto ioctl = pde->file_ops.proc->proc_ioctl;
		return ioctl ? ioctl(file, cmd, arg) : -ENOTTY;
	});
}

long proc_reg_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return guarded<long>(file, -ENOTTY, [&](struct proc_dir_entry *pde) -> long {
		auto ioctl = pde->file_ops.proc->proc_compat_ioctl;
		return ioctl ? ioctl(file, cmd, arg) : -ENOTTY;
	});
}

int proc_reg_mmap(struct file *file, struct vm_area_struct *vma)
{
	return guarded<int>(file, -EIO, [&](struct proc_dir_entry *pde) -> int {
		auto mmap = pde->file_ops.proc->proc_mmap;
		return mmap ? mmap(file, vma) : -EIO;
	});
}

unsigned long proc_reg_get_unmapped_area(struct file *file, unsigned long orig_addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags)
{
	return guarded<unsigned long>(file, (unsigned long)-EIO, [&](struct proc_dir_entry *pde) {
		auto get_area = pde->file_ops.proc->proc_get_unmapped_area;
		return get_area ? get_area(file, orig_addr, len, pgoff, flags) : orig_addr;
	});
}

int proc_reg_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	int rv = 0;
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
	struct pde_opener *pdeo;

	if (pde_is_permanent(pde)) {
		open = pde->file_ops.proc->proc_open;
		if (open)
			rv = open(inode, file);
		return rv;
	}

	if (!use_pde(pde))
		return -ENOENT;

	release = pde->file_ops.proc->proc_release;
	if (release) {
		pdeo = (struct pde_opener *)kmem_cache_alloc(pde_opener_cache, GFP_KERNEL);
		if (!pdeo) {
			rv = -ENOMEM;
			goto out_unuse;
		}
	} else {
		pdeo = nullptr;
	}

	open = pde->file_ops.proc->proc_open;
	if (open)
		rv = open(inode, file);

	if (release) {
		if (rv == 0) {
			pdeo->file = file;
			pdeo->closing = false;
			pdeo->c = nullptr;
			spin_lock(&pde->openers_lock);
			list_add(&pdeo->lh, &pde->openers);
			spin_unlock(&pde->openers_lock);
		} else {
			kmem_cache_free(pde_opener_cache, pdeo);
		}
	}
out_unuse:
	unuse_pde(pde);
	return rv;
}

int proc_reg_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	struct pde_opener *pdeo;

	if (pde_is_permanent(pde)) {
		auto release = pde->file_ops.proc->proc_release;
		if (release)
			return release(inode, file);
		return 0;
	}

	spin_lock(&pde->openers_lock);
	list_for_each_entry(pdeo, &pde->openers, lh) {
		if (pdeo->file == file) {
			close_pdeo(pde, pdeo);
			return 0;
		}
	}
	spin_unlock(&pde->openers_lock);
	return 0;
}

const struct file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

const struct file_operations proc_reg_file_ops_compat = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.compat_ioctl = proc_reg_compat_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

void proc_put_link(void *p)
{
	unuse_pde((struct proc_dir_entry *)p);
}

const char *proc_get_link(struct dentry *, struct inode *inode, struct delayed_call *done)
{
	struct proc_dir_entry *pde = PDE(inode);
	if (!use_pde(pde))
		return (const char *)ERR_PTR(-EINVAL);
	set_delayed_call(done, proc_put_link, pde);
	return (const char *)pde->data;
}

const struct inode_operations proc_link_inode_operations = {
	.get_link = proc_get_link,
};
} // namespace

const struct inode_operations *proc_link_iops(void) { return &proc_link_inode_operations; }

bool use_pde(struct proc_dir_entry *pde)
{
	int v = atomic_read(&pde->users);
	do {
		if (v < 0)
			return false;
	} while (!atomic_try_cmpxchg(&pde->users, &v, v + 1));
	return true;
}

void unuse_pde(struct proc_dir_entry *pde)
{
	if (unlikely(atomic_dec_return(&pde->users) == PROC_REMOVAL_BIAS))
		complete(pde->drain_done);
}

void proc_entry_rundown(struct proc_dir_entry *de)
{
	DECLARE_COMPLETION(c);
	/* Wait until all existing callers into module are done. */
	de->drain_done = &c;
	if (atomic_add_return(PROC_REMOVAL_BIAS, &de->users) != PROC_REMOVAL_BIAS)
		wait_for_completion(&c);

	/* ->drain_done is never used again: users stays negative for ever. */
	spin_lock(&de->openers_lock);
	while (!list_empty(&de->openers)) {
		struct pde_opener *pdeo = list_first_entry(&de->openers, struct pde_opener, lh);
		close_pdeo(de, pdeo);
		spin_lock(&de->openers_lock);
	}
	spin_unlock(&de->openers_lock);
}

const struct super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.free_inode = proc_free_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.show_options = proc_show_options,
};

void proc_init_kmemcache(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD | SLAB_ACCOUNT | SLAB_PANIC,
					      init_once);
	pde_opener_cache = kmem_cache_create("pde_opener", sizeof(struct pde_opener), 0,
					     SLAB_ACCOUNT | SLAB_PANIC, nullptr);
	pde_init_caches();
}

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	struct inode *inode = new_inode(sb);

	if (!inode) {
		pde_put(de);
		return nullptr;
	}
	inode->i_ino = de->ino;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	PROC_I(inode)->pde = de;

	if (is_empty_pde(de)) {
		make_empty_dir_inode(inode);
		return inode;
	}
	if (de->mode) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		set_nlink(inode, de->nlink);

	if (S_ISREG(inode->i_mode)) {
		inode->i_op = de->inode_ops;
		inode->i_fop = de->file_ops.proc->proc_compat_ioctl ? &proc_reg_file_ops_compat : &proc_reg_file_ops;
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = de->inode_ops;
		inode->i_fop = de->file_ops.dir;
	} else if (S_ISLNK(inode->i_mode)) {
		inode->i_op = de->inode_ops;
		inode->i_fop = nullptr;
	} else {
		BUG();
	}
	return inode;
}

void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock)
{
	struct hlist_node *node;
	struct super_block *old_sb = nullptr;

	rcu_read_lock();
	while ((node = READ_ONCE(inodes->first))) {
		struct proc_inode *ei = hlist_entry(node, struct proc_inode, siblings);
		struct super_block *sb;
		struct inode *inode;

		spin_lock(lock);
		hlist_del_init_rcu(&ei->siblings);
		spin_unlock(lock);

		inode = &ei->inode;
		sb = inode->i_sb;
		if (sb != old_sb && !atomic_inc_not_zero(&sb->s_active))
			continue;
		inode = igrab(inode);
		rcu_read_unlock();
		if (sb != old_sb) {
			if (old_sb)
				deactivate_super(old_sb);
			old_sb = sb;
		}
		if (unlikely(!inode)) {
			rcu_read_lock();
			continue;
		}
		if (S_ISDIR(inode->i_mode)) {
			struct dentry *dir = d_find_any_alias(inode);
			if (dir) {
				d_invalidate(dir);
				dput(dir);
			}
		} else {
			struct dentry *dentry;
			while ((dentry = d_find_alias(inode))) {
				d_invalidate(dentry);
				dput(dentry);
			}
		}
		iput(inode);
		rcu_read_lock();
	}
	rcu_read_unlock();
	if (old_sb)
		deactivate_super(old_sb);
}
