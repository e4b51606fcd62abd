// SPDX-License-Identifier: GPL-2.0
/* Open file objects: allocation against "file-max", the pseudo and clone
 * allocators, and the release path.  The last fput queues the teardown as
 * task work of the dropping task, or, from interrupts and kernel threads,
 * on a lock-free list that a delayed work item empties one tick later. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/filelock.h>
#include <vemar/dcache.h>
#include <vemar/mount.h>
#include <vemar/slab.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/task_work.h>
#include <vemar/workqueue.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/preempt.h>
#include <vemar/bug.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/string.h>
#include <vemar/errseq.h>
#include <vemar/cdev.h>
#include <vemar/pid.h>
#include <vemar/eventpoll.h>


unsigned long files_stat[3] = {0, 0, 8192};

namespace {
struct kmem_cache *filp_cachep;
/* The live count (an atomic: one counter for every CPU). */
atomic_long_t nr_files;
long old_max;

struct llist_head delayed_fput_list;
void delayed_fput(struct work_struct *unused);
struct delayed_work delayed_fput_work;
bool delayed_fput_ready;

void ensure_delayed_work()
{
	if (!delayed_fput_ready) {
		INIT_DELAYED_WORK(&delayed_fput_work, delayed_fput);
		delayed_fput_ready = true;
	}
}

void file_free_rcu(struct rcu_head *head)
{
	struct file *f = container_of(head, struct file, f_rcuhead);

	put_cred(f->f_cred);
	if (filp_cachep)
		kmem_cache_free(filp_cachep, f);
	else
		kfree(f);
}

void file_free(struct file *f)
{
	if (!(f->f_mode & FMODE_NOACCOUNT))
		atomic_long_dec(&nr_files);
	call_rcu(&f->f_rcuhead, file_free_rcu);
}

struct file *__alloc_file(int flags, const struct cred *cred)
{
	struct file *f = filp_cachep ? (struct file *)kmem_cache_zalloc(filp_cachep, GFP_KERNEL)
				     : (struct file *)kzalloc(sizeof(struct file), GFP_KERNEL);
	if (unlikely(!f))
		return (struct file *)ERR_PTR(-ENOMEM);

	f->f_cred = get_cred(cred);
	spin_lock_init(&f->f_lock);
	atomic_long_set(&f->f_count, 1);
	rwlock_init(&f->f_owner.lock);
	mutex_init(&f->f_pos_lock);
	f->f_flags = (unsigned int)flags;
	f->f_mode = ((unsigned int)flags + 1) & O_ACCMODE;
	if (flags & __FMODE_NONOTIFY_BIT)
		f->f_mode |= FMODE_NONOTIFY;
	return f;
}

/* The teardown of a file whose last reference is gone. */
void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(mode & FMODE_OPENED)))
		goto out;

	might_sleep();
	cond_resched();
	/* File-change notification has nothing registered on a file until
	 * that service exists. */
	eventpoll_release(file);
	locks_remove_file(file);
	if (unlikely(file->f_flags & FASYNC_BIT) && file->f_op->fasync)
		file->f_op->fasync(-1, file, 0);
	if (file->f_op->release)
		file->f_op->release(inode, file);
	if (unlikely(inode && S_ISCHR(inode->i_mode) && inode->i_cdev && !(mode & FMODE_PATH)))
		cdev_put((struct cdev *)inode->i_cdev);
	put_pid(file->f_owner.pid);
	if ((mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		BUG_ON(atomic_read(&inode->i_readcount) == 0);
		atomic_dec(&inode->i_readcount);
	} else if (mode & FMODE_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(mnt);
	}
	dput(dentry);
	mntput(mnt);
out:
	file_free(file);
}

void delayed_fput(struct work_struct *)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);
	struct llist_node *next;

	for (; node; node = next) {
		next = llist_next(node);
		__fput(container_of(node, struct file, f_llist));
	}
}

void ____fput(struct callback_head *work)
{
	__fput(container_of(work, struct file, f_rcuhead));
}
} // namespace

unsigned long get_max_files(void)
{
	return files_stat[2];
}

long get_nr_files(void)
{
	long n = atomic_long_read(&nr_files);
	return n < 0 ? 0 : n;
}

struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	long nr = get_nr_files();

	if ((unsigned long)nr >= files_stat[2] && !capable(CAP_SYS_ADMIN)) {
		/* The count is exact here, so the cheap read is the sum. */
		if (nr > old_max) {
			pr_info("VFS: file-max limit %lu reached\n", get_max_files());
			old_max = nr;
		}
		return (struct file *)ERR_PTR(-ENFILE);
	}

	struct file *f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		atomic_long_inc(&nr_files);
	return f;
}

struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f = __alloc_file(flags, cred);

	if (!IS_ERR(f))
		f->f_mode |= FMODE_NOACCOUNT;
	return f;
}

namespace {
struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());
	if (IS_ERR(file))
		return file;

	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = path->dentry->d_inode->i_mapping;
	if ((file->f_mode & FMODE_READ) && likely(fop->read || fop->read_iter))
		file->f_mode |= FMODE_CAN_READ;
	if ((file->f_mode & FMODE_WRITE) && likely(fop->write || fop->write_iter))
		file->f_mode |= FMODE_CAN_WRITE;
	file->f_mode |= FMODE_OPENED;
	file->f_op = fop;
	if ((file->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		atomic_inc(&path->dentry->d_inode->i_readcount);
	return file;
}

const struct dentry_operations anon_ops = {
	.d_dname = simple_dname,
};
} // namespace

struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops)
{
	struct name_component qname = {};
	qname.len = (u32)strlen(name);
	qname.name = (const unsigned char *)name;

	struct path path;
	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &qname);
	if (!path.dentry)
		return (struct file *)ERR_PTR(-ENOMEM);
	if (!mnt->mnt_sb->s_d_op)
		d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	struct file *file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		ihold(inode);
		path_put(&path);
	}
	return file;
}

struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct path path = base->f_path;
	path_get(&path);
	struct file *f = alloc_file(&path, flags, fops);
	if (!IS_ERR(f)) {
		f->f_mapping = base->f_mapping;
	} else {
		path_put(&path);
	}
	return f;
}

void fput_many(struct file *file, unsigned int refs)
{
	if (atomic_long_sub_return((long)refs, &file->f_count) != 0)
		return;

	struct task_struct *task = current;
	if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
		init_task_work(&file->f_rcuhead, ____fput);
		if (!task_work_add(task, &file->f_rcuhead, TWA_RESUME))
			return;
	}
	ensure_delayed_work();
	if (llist_add(&file->f_llist, &delayed_fput_list))
		schedule_delayed_work(&delayed_fput_work, 1);
}

void fput(struct file *file)
{
	fput_many(file, 1);
}

void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		BUG_ON(!(current->flags & PF_KTHREAD));
		__fput(file);
	}
}

void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
	if (delayed_fput_ready)
		cancel_delayed_work(&delayed_fput_work);
}

void files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0,
					SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	atomic_long_set(&nr_files, 0);
	ensure_delayed_work();
}

void files_maxfiles_init(void)
{
	long total = (long)totalram_pages();
	long free = (long)global_zone_page_state(NR_FREE_PAGES);
	if (free < 0)
		free = 0;
	long reserve = (total - free) * 3 / 2;
	if (reserve > total - 1)
		reserve = total - 1;
	unsigned long n = (unsigned long)((total - reserve) * 4) / 10;
	files_stat[2] = n > 8192 ? n : 8192;
}
