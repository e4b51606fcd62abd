// SPDX-License-Identifier: GPL-2.0
/* Advisory file locks.
 *
 * Process-owned byte-range locks (owner: the file table), byte-range locks
 * of an open file description (owner: the open file) and whole-file flock
 * locks (owner: the open file) live in the inode's lock context, made on
 * the first lock request and freed with the inode.  A request that must
 * wait hangs in a tree below the lock it conflicts with: below the first
 * waiter it conflicts with, so a release wakes only those that may now
 * succeed.  Waiters for process-owned locks are also hashed by owner,
 * which lets a new request follow "owner waits for lock held by owner"
 * chains and refuse a request that would close a cycle.
 *
 * Lock order: file_rwsem (read) -> context lock -> blocked_lock_lock ->
 * a CPU's file_lock_list lock.  Ranges are compared as start - 1 against
 * end, never as end + 1 against start, since an end of OFFSET_MAX would
 * overflow. */
#include <vemar/filelock.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/slab.h>
#include <vemar/rwsem.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/rcupdate.h>
#include <vemar/seq_file.h>
#include <vemar/proc_fs.h>
#include <vemar/security.h>
#include <vemar/syscalls.h>
#include <vemar/uaccess.h>
#include <vemar/printk.h>
#include <vemar/init.h>
#include <vemar/bug.h>
#include <vemar/string.h>

namespace {

struct file_lock_list_struct {
	spinlock_t lock;
	struct hlist_head hlist;
};

DEFINE_PER_CPU(struct file_lock_list_struct, file_lock_list);
/* Every change of a lock context holds this for reading; the /proc/locks
 * walk holds it for writing. */
DECLARE_RWSEM(file_rwsem);
DEFINE_SPINLOCK(blocked_lock_lock);

constexpr unsigned BLOCKED_HASH_BITS = 7;
struct hlist_head blocked_hash[1U << BLOCKED_HASH_BITS];

/* The deadlock walk compares at most this many roots plus one. */
constexpr int MAX_DEADLK_ITERATIONS = 10;

struct kmem_cache *flctx_cache;
struct kmem_cache *filelock_cache;

inline bool IS_POSIX(const struct file_lock *fl) { return fl->fl_flags & FL_POSIX; }
inline bool IS_FLOCK(const struct file_lock *fl) { return fl->fl_flags & FL_FLOCK; }
inline bool IS_LEASE(const struct file_lock *fl) { return fl->fl_flags & (FL_LEASE | FL_DELEG | FL_LAYOUT); }
inline bool IS_OFDLCK(const struct file_lock *fl) { return fl->fl_flags & FL_OFDLCK; }

inline unsigned owner_hash(const void *owner)
{
	return (unsigned)(((u64)(uintptr_t)owner * 0x61c8864680b583ebULL) >> (64 - BLOCKED_HASH_BITS));
}

void locks_init_lock_heads(struct file_lock *fl)
{
	INIT_HLIST_NODE(&fl->fl_global_link);
	INIT_LIST_HEAD(&fl->fl_list);
	INIT_LIST_HEAD(&fl->fl_waiters);
	INIT_LIST_HEAD(&fl->fl_waiter_link);
	__init_waitqueue_head(&fl->fl_wait, "&fl->fl_wait", nullptr);
}

/* ---- the global lists ---------------------------------------------------- */

void locks_insert_global_locks(struct file_lock *fl)
{
	int cpu = smp_processor_id();
	struct file_lock_list_struct *fll = per_cpu_ptr(&file_lock_list, cpu);

	spin_lock(&fll->lock);
	fl->fl_global_cpu = cpu;
	hlist_add_head(&fl->fl_global_link, &fll->hlist);
	spin_unlock(&fll->lock);
}

void locks_delete_global_locks(struct file_lock *fl)
{
	if (hlist_unhashed(&fl->fl_global_link))
		return;
	struct file_lock_list_struct *fll = per_cpu_ptr(&file_lock_list, fl->fl_global_cpu);
	spin_lock(&fll->lock);
	hlist_del_init(&fl->fl_global_link);
	spin_unlock(&fll->lock);
}

void locks_insert_global_blocked(struct file_lock *waiter)
{
	hlist_add_head(&waiter->fl_global_link, &blocked_hash[owner_hash(waiter->fl_owner)]);
}

void locks_delete_global_blocked(struct file_lock *waiter)
{
	hlist_del_init(&waiter->fl_global_link);
}

/* ---- blocking and waking (under blocked_lock_lock) ---------------------- */

void __locks_unlink_block(struct file_lock *waiter)
{
	locks_delete_global_blocked(waiter);
	list_del_init(&waiter->fl_waiter_link);
}

void __locks_wake_up_blocks(struct file_lock *blocker)
{
	while (!list_empty(&blocker->fl_waiters)) {
		struct file_lock *waiter = list_first_entry(&blocker->fl_waiters, struct file_lock, fl_waiter_link);
		__locks_unlink_block(waiter);
		if (waiter->fl_lm_ops && waiter->fl_lm_ops->lm_notify)
			waiter->fl_lm_ops->lm_notify(waiter);
		else
			wake_up(&waiter->fl_wait);
		/* After this the waiter's owner may free it. */
		smp_store_release(&waiter->fl_blocker, (struct file_lock *)nullptr);
	}
}

using conflict_fn = bool (*)(const struct file_lock *, const struct file_lock *);

void __locks_insert_block(struct file_lock *blocker, struct file_lock *waiter, conflict_fn conflict)
{
	struct file_lock *fl;

	BUG_ON(!list_empty(&waiter->fl_waiter_link));
new_blocker:
	list_for_each_entry(fl, &blocker->fl_waiters, fl_waiter_link) {
		if (conflict(fl, waiter)) {
			blocker = fl;
			goto new_blocker;
		}
	}
	waiter->fl_blocker = blocker;
	list_add_tail(&waiter->fl_waiter_link, &blocker->fl_waiters);
	if (IS_POSIX(blocker) && !IS_OFDLCK(blocker))
		locks_insert_global_blocked(waiter);
	/* Our own waiters conflicted with us but may not conflict with the
	 * new blocker: let them try again. */
	__locks_wake_up_blocks(waiter);
}

void locks_insert_block(struct file_lock *blocker, struct file_lock *waiter, conflict_fn conflict)
{
	spin_lock(&blocked_lock_lock);
	__locks_insert_block(blocker, waiter, conflict);
	spin_unlock(&blocked_lock_lock);
}

void locks_wake_up_blocks(struct file_lock *blocker)
{
	if (list_empty(&blocker->fl_waiters))
		return;
	spin_lock(&blocked_lock_lock);
	__locks_wake_up_blocks(blocker);
	spin_unlock(&blocked_lock_lock);
}

/* Hands the waiters of a request to the lock that replaces it. */
void locks_move_blocks(struct file_lock *new_fl, struct file_lock *fl)
{
	if (list_empty(&fl->fl_waiters))
		return;
	spin_lock(&blocked_lock_lock);
	list_splice_init(&fl->fl_waiters, &new_fl->fl_waiters);
	struct file_lock *f;
	list_for_each_entry(f, &new_fl->fl_waiters, fl_waiter_link)
		f->fl_blocker = new_fl;
	spin_unlock(&blocked_lock_lock);
}

/* ---- the context lists ------------------------------------------------- */

void locks_insert_lock_ctx(struct file_lock *fl, struct list_head *before)
{
	list_add_tail(&fl->fl_list, before);
	locks_insert_global_locks(fl);
}

void locks_unlink_lock_ctx(struct file_lock *fl)
{
	locks_delete_global_locks(fl);
	list_del_init(&fl->fl_list);
	locks_wake_up_blocks(fl);
}

void locks_delete_lock_ctx(struct file_lock *fl, struct list_head *dispose)
{
	locks_unlink_lock_ctx(fl);
	if (dispose)
		list_add(&fl->fl_list, dispose);
	else
		locks_free_lock(fl);
}

void locks_dispose_list(struct list_head *dispose)
{
	while (!list_empty(dispose)) {
		struct file_lock *fl = list_first_entry(dispose, struct file_lock, fl_list);
		list_del_init(&fl->fl_list);
		locks_free_lock(fl);
	}
}

/* ---- conflicts ----------------------------------------------------------- */

inline bool locks_conflict(const struct file_lock *a, const struct file_lock *b)
{
	return a->fl_type == F_WRLCK || b->fl_type == F_WRLCK;
}

inline bool locks_overlap(const struct file_lock *a, const struct file_lock *b)
{
	return a->fl_end >= b->fl_start && b->fl_end >= a->fl_start;
}

inline bool posix_same_owner(const struct file_lock *a, const struct file_lock *b)
{
	return a->fl_owner == b->fl_owner;
}

bool posix_locks_conflict(const struct file_lock *caller, const struct file_lock *sys)
{
	if (posix_same_owner(caller, sys))
		return false;
	if (!locks_overlap(caller, sys))
		return false;
	return locks_conflict(caller, sys);
}

bool flock_locks_conflict(const struct file_lock *caller, const struct file_lock *sys)
{
	if (caller->fl_file == sys->fl_file)
		return false;
	if ((caller->fl_type & LOCK_MAND) || (sys->fl_type & LOCK_MAND))
		return false;
	return locks_conflict(caller, sys);
}

/* The root lock that some waiting request of block_fl's owner waits for. */
struct file_lock *what_owner_is_waiting_for(struct file_lock *block_fl)
{
	struct file_lock *fl;
	struct hlist_node *n;

	hlist_for_each(n, &blocked_hash[owner_hash(block_fl->fl_owner)]) {
		fl = hlist_entry(n, struct file_lock, fl_global_link);
		if (posix_same_owner(fl, block_fl)) {
			while (fl->fl_blocker)
				fl = fl->fl_blocker;
			return fl;
		}
	}
	return nullptr;
}

/* Would caller_fl waiting for block_fl close a cycle of owners? */
bool posix_locks_deadlock(struct file_lock *caller_fl, struct file_lock *block_fl)
{
	int i = 0;

	if (IS_OFDLCK(caller_fl))
		return false;
	while ((block_fl = what_owner_is_waiting_for(block_fl))) {
		if (i++ > MAX_DEADLK_ITERATIONS)
			return false;
		if (posix_same_owner(caller_fl, block_fl))
			return true;
	}
	return false;
}

pid_t locks_translate_pid(const struct file_lock *fl, struct pid_namespace *ns)
{
	if (IS_OFDLCK(fl))
		return -1;
	if (fl->fl_pid == 0 || ns == &init_pid_ns || !ns)
		return (pid_t)fl->fl_pid;
	rcu_read_lock();
	struct pid *pid = find_pid_ns((int)fl->fl_pid, &init_pid_ns);
	pid_t vnr = pid ? pid_nr_ns(pid, ns) : 0;
	rcu_read_unlock();
	return vnr;
}

struct file_lock_ctx *locks_inode_context(const struct inode *inode)
{
	return (struct file_lock_ctx *)smp_load_acquire(&inode->i_lock_context);
}

} // namespace

/* ---- records ----------------------------------------------------------- */

struct file_lock *locks_alloc_lock(void)
{
	struct file_lock *fl = (struct file_lock *)kmem_cache_zalloc(filelock_cache, GFP_KERNEL);
	if (fl)
		locks_init_lock_heads(fl);
	return fl;
}

void locks_init_lock(struct file_lock *fl)
{
	memset(fl, 0, sizeof(*fl));
	locks_init_lock_heads(fl);
}

void locks_release_private(struct file_lock *fl)
{
	BUG_ON(waitqueue_active(&fl->fl_wait));
	BUG_ON(!list_empty(&fl->fl_list));
	BUG_ON(!list_empty(&fl->fl_waiters));
	BUG_ON(!list_empty(&fl->fl_waiter_link));
	BUG_ON(!hlist_unhashed(&fl->fl_global_link));

	if (fl->fl_ops) {
		if (fl->fl_ops->fl_release_private)
			fl->fl_ops->fl_release_private(fl);
		fl->fl_ops = nullptr;
	}
	if (fl->fl_lm_ops) {
		if (fl->fl_lm_ops->lm_put_owner) {
			fl->fl_lm_ops->lm_put_owner(fl->fl_owner);
			fl->fl_owner = nullptr;
		}
		fl->fl_lm_ops = nullptr;
	}
}

void locks_free_lock(struct file_lock *fl)
{
	locks_release_private(fl);
	kmem_cache_free(filelock_cache, fl);
}

void locks_copy_conflock(struct file_lock *new_fl, struct file_lock *fl)
{
	new_fl->fl_owner = fl->fl_owner;
	new_fl->fl_pid = fl->fl_pid;
	new_fl->fl_file = nullptr;
	new_fl->fl_flags = fl->fl_flags;
	new_fl->fl_type = fl->fl_type;
	new_fl->fl_start = fl->fl_start;
	new_fl->fl_end = fl->fl_end;
	new_fl->fl_lm_ops = fl->fl_lm_ops;
	new_fl->fl_ops = nullptr;
	if (fl->fl_lm_ops && fl->fl_lm_ops->lm_get_owner)
		fl->fl_lm_ops->lm_get_owner(fl->fl_owner);
}

void locks_copy_lock(struct file_lock *new_fl, struct file_lock *fl)
{
	WARN_ON_ONCE(new_fl->fl_ops);
	locks_copy_conflock(new_fl, fl);
	new_fl->fl_file = fl->fl_file;
	new_fl->fl_ops = fl->fl_ops;
	if (fl->fl_ops && fl->fl_ops->fl_copy_lock)
		fl->fl_ops->fl_copy_lock(new_fl, fl);
}

struct file_lock_ctx *locks_get_lock_context(struct inode *inode, int type)
{
	struct file_lock_ctx *ctx = locks_inode_context(inode);

	if (likely(ctx) || type == F_UNLCK)
		return ctx;
	struct file_lock_ctx *fresh = (struct file_lock_ctx *)kmem_cache_alloc(flctx_cache, GFP_KERNEL);
	if (!fresh)
		return nullptr;
	spin_lock_init(&fresh->ctx_lock);
	INIT_LIST_HEAD(&fresh->flc_flock);
	INIT_LIST_HEAD(&fresh->flc_posix);
	INIT_LIST_HEAD(&fresh->flc_lease);
	void *expected = nullptr;
	if (!__atomic_compare_exchange_n(&inode->i_lock_context, &expected, (void *)fresh, false,
					 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		/* Another request installed one first: take theirs. */
		kmem_cache_free(flctx_cache, fresh);
		return (struct file_lock_ctx *)expected;
	}
	return fresh;
}

namespace {
void locks_dump_ctx_list(struct list_head *list, const char *list_type)
{
	struct file_lock *fl;
	list_for_each_entry(fl, list, fl_list)
		pr_warn("%s: fl_owner=%p fl_flags=0x%x fl_type=0x%x fl_pid=%u\n", list_type, fl->fl_owner,
			fl->fl_flags, fl->fl_type, fl->fl_pid);
}

void locks_check_ctx_lists(struct inode *inode)
{
	struct file_lock_ctx *ctx = (struct file_lock_ctx *)inode->i_lock_context;

	if (unlikely(!list_empty(&ctx->flc_flock) || !list_empty(&ctx->flc_posix) ||
		     !list_empty(&ctx->flc_lease))) {
		pr_warn("Leaked locks on dev=0x%x:0x%x ino=0x%lx:\n", MAJOR(inode->i_sb->s_dev),
			MINOR(inode->i_sb->s_dev), (unsigned long)inode->i_ino);
		locks_dump_ctx_list(&ctx->flc_flock, "FLOCK");
		locks_dump_ctx_list(&ctx->flc_posix, "POSIX");
		locks_dump_ctx_list(&ctx->flc_lease, "LEASE");
	}
}

void locks_check_ctx_file_list(struct file *filp, struct list_head *list, const char *list_type)
{
	struct file_lock *fl;
	struct inode *inode = file_inode(filp);

	list_for_each_entry(fl, list, fl_list)
		if (fl->fl_file == filp)
			pr_warn("Leaked %s lock on dev=0x%x:0x%x ino=0x%lx  fl_owner=%p fl_flags=0x%x fl_type=0x%x fl_pid=%u\n",
				list_type, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
				(unsigned long)inode->i_ino, fl->fl_owner, fl->fl_flags, fl->fl_type, fl->fl_pid);
}
} // namespace

void locks_free_lock_context(struct inode *inode)
{
	struct file_lock_ctx *ctx = locks_inode_context(inode);

	if (unlikely(ctx)) {
		locks_check_ctx_lists(inode);
		inode->i_lock_context = nullptr;
		kmem_cache_free(flctx_cache, ctx);
	}
}

/* ---- testing and setting byte-range locks ------------------------------- */

void posix_test_lock(struct file *filp, struct file_lock *fl)
{
	struct inode *inode = file_inode(filp);
	struct file_lock_ctx *ctx = locks_inode_context(inode);
	struct file_lock *cfl;

	if (!ctx || list_empty_careful(&ctx->flc_posix)) {
		fl->fl_type = F_UNLCK;
		return;
	}
	spin_lock(&ctx->ctx_lock);
	list_for_each_entry(cfl, &ctx->flc_posix, fl_list) {
		if (posix_locks_conflict(fl, cfl)) {
			locks_copy_conflock(fl, cfl);
			spin_unlock(&ctx->ctx_lock);
			return;
		}
	}
	fl->fl_type = F_UNLCK;
	spin_unlock(&ctx->ctx_lock);
}

int vfs_test_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, F_GETLK, fl);
	posix_test_lock(filp, fl);
	return 0;
}

int posix_lock_inode(struct inode *inode, struct file_lock *request, struct file_lock *conflock)
{
	struct file_lock *fl, *tmp;
	struct file_lock *new_fl = nullptr, *new_fl2 = nullptr;
	struct file_lock *left = nullptr, *right = nullptr;
	struct file_lock_ctx *ctx;
	int error;
	bool added = false;
	LIST_HEAD(dispose);

	ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx)
		return request->fl_type == F_UNLCK ? 0 : -ENOMEM;

	/* Spares for the cases that need them, allocated before any lock is
	 * taken; a missing one is found below, before anything changes. */
	if (!(request->fl_flags & FL_ACCESS) &&
	    (request->fl_type != F_UNLCK || request->fl_start != 0 || request->fl_end != OFFSET_MAX)) {
		new_fl = locks_alloc_lock();
		new_fl2 = locks_alloc_lock();
	}

	down_read(&file_rwsem);
	spin_lock(&ctx->ctx_lock);
	if (request->fl_type != F_UNLCK) {
		list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
			if (!posix_locks_conflict(request, fl))
				continue;
			if (conflock)
				locks_copy_conflock(conflock, fl);
			error = -EAGAIN;
			if (!(request->fl_flags & FL_SLEEP))
				goto out;
			error = -EDEADLK;
			spin_lock(&blocked_lock_lock);
			__locks_wake_up_blocks(request);
			if (likely(!posix_locks_deadlock(request, fl))) {
				error = FILE_LOCK_DEFERRED;
				__locks_insert_block(fl, request, posix_locks_conflict);
			}
			spin_unlock(&blocked_lock_lock);
			goto out;
		}
	}

	error = 0;
	if (request->fl_flags & FL_ACCESS)
		goto out;

	/* The owner's locks are kept together, sorted by start. */
	list_for_each_entry(fl, &ctx->flc_posix, fl_list) {
		if (posix_same_owner(request, fl))
			break;
	}

	list_for_each_entry_safe_from(fl, tmp, &ctx->flc_posix, fl_list) {
		if (!posix_same_owner(request, fl))
			break;
		if (request->fl_type == fl->fl_type) {
			/* Touching or overlapping locks of one type merge. */
			if (fl->fl_end < request->fl_start - 1)
				continue;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			if (added) {
				locks_delete_lock_ctx(fl, &dispose);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				continue;
			if (fl->fl_start > request->fl_end)
				break;
			if (request->fl_type == F_UNLCK)
				added = true;
			if (fl->fl_start < request->fl_start)
				left = fl;
			if (fl->fl_end > request->fl_end) {
				right = fl;
				break;
			}
			if (fl->fl_start >= request->fl_start) {
				/* Wholly inside the request: replaced. */
				if (added) {
					locks_delete_lock_ctx(fl, &dispose);
					continue;
				}
				error = -ENOLCK;
				if (!new_fl)
					goto out;
				locks_copy_lock(new_fl, request);
				locks_move_blocks(new_fl, request);
				request = new_fl;
				new_fl = nullptr;
				locks_insert_lock_ctx(request, &fl->fl_list);
				locks_delete_lock_ctx(fl, &dispose);
				added = true;
			}
		}
	}

	/* Splitting one lock in two needs the second spare. */
	error = -ENOLCK;
	if (right && left == right && !new_fl2)
		goto out;

	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FL_EXISTS)
				error = -ENOENT;
			goto out;
		}
		if (!new_fl) {
			error = -ENOLCK;
			goto out;
		}
		locks_copy_lock(new_fl, request);
		locks_move_blocks(new_fl, request);
		locks_insert_lock_ctx(new_fl, &fl->fl_list);
		fl = new_fl;
		new_fl = nullptr;
	}
	if (right) {
		if (left == right) {
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			locks_insert_lock_ctx(left, &fl->fl_list);
		}
		right->fl_start = request->fl_end + 1;
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		locks_wake_up_blocks(left);
	}
out:
	spin_unlock(&ctx->ctx_lock);
	up_read(&file_rwsem);
	if (new_fl)
		locks_free_lock(new_fl);
	if (new_fl2)
		locks_free_lock(new_fl2);
	locks_dispose_list(&dispose);
	return error;
}

int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock)
{
	return posix_lock_inode(file_inode(filp), fl, conflock);
}

int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, (int)cmd, fl);
	return posix_lock_file(filp, fl, conf);
}

int vfs_cancel_lock(struct file *filp, struct file_lock *fl)
{
	if (filp->f_op->lock)
		return filp->f_op->lock(filp, F_CANCELLK, fl);
	return 0;
}

/* ---- whole-file locks --------------------------------------------------- */

int flock_lock_inode(struct inode *inode, struct file_lock *request)
{
	struct file_lock *new_fl = nullptr, *fl;
	struct file_lock_ctx *ctx;
	int error = 0;
	bool found = false;
	LIST_HEAD(dispose);

	ctx = locks_get_lock_context(inode, request->fl_type);
	if (!ctx) {
		if (request->fl_type != F_UNLCK)
			return -ENOMEM;
		return (request->fl_flags & FL_EXISTS) ? -ENOENT : 0;
	}
	if (!(request->fl_flags & FL_ACCESS) && request->fl_type != F_UNLCK) {
		new_fl = locks_alloc_lock();
		if (!new_fl)
			return -ENOMEM;
	}

	down_read(&file_rwsem);
	spin_lock(&ctx->ctx_lock);
	if (request->fl_flags & FL_ACCESS)
		goto find_conflict;

	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (request->fl_file != fl->fl_file)
			continue;
		if (request->fl_type == fl->fl_type)
			goto out;
		/* A change of type drops the old lock first: not atomic. */
		found = true;
		locks_delete_lock_ctx(fl, &dispose);
		break;
	}

	if (request->fl_type == F_UNLCK) {
		if ((request->fl_flags & FL_EXISTS) && !found)
			error = -ENOENT;
		goto out;
	}

find_conflict:
	list_for_each_entry(fl, &ctx->flc_flock, fl_list) {
		if (!flock_locks_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (!(request->fl_flags & FL_SLEEP))
			goto out;
		error = FILE_LOCK_DEFERRED;
		locks_insert_block(fl, request, flock_locks_conflict);
		goto out;
	}
	if (request->fl_flags & FL_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	locks_move_blocks(new_fl, request);
	locks_insert_lock_ctx(new_fl, &ctx->flc_flock);
	new_fl = nullptr;
	error = 0;

out:
	spin_unlock(&ctx->ctx_lock);
	up_read(&file_rwsem);
	if (new_fl)
		locks_free_lock(new_fl);
	locks_dispose_list(&dispose);
	return error;
}

int locks_delete_block(struct file_lock *waiter)
{
	int status = -ENOENT;

	/* Not queued and nobody below us: nothing to undo. */
	if (!smp_load_acquire(&waiter->fl_blocker) && list_empty(&waiter->fl_waiters))
		return status;
	spin_lock(&blocked_lock_lock);
	if (waiter->fl_blocker)
		status = 0;
	__locks_wake_up_blocks(waiter);
	__locks_unlink_block(waiter);
	smp_store_release(&waiter->fl_blocker, (struct file_lock *)nullptr);
	spin_unlock(&blocked_lock_lock);
	return status;
}

namespace {
int locks_lock_inode(struct inode *inode, struct file_lock *fl)
{
	switch (fl->fl_flags & (FL_POSIX | FL_FLOCK)) {
	case FL_POSIX:
		return posix_lock_inode(inode, fl, nullptr);
	case FL_FLOCK:
		return flock_lock_inode(inode, fl);
	default:
		BUG();
	}
	return -EINVAL;
}

inline bool lock_unblocked(struct file_lock *fl)
{
	return !smp_load_acquire(&fl->fl_blocker);
}

/* vfs_lock_file until the request is granted, refused or interrupted. */
int do_lock_file_wait(struct file *filp, unsigned int cmd, struct file_lock *fl)
{
	int error = security_file_lock(filp, fl->fl_type);
	if (error)
		return error;
	for (;;) {
		error = vfs_lock_file(filp, cmd, fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			break;
		error = wait_event_interruptible(fl->fl_wait, lock_unblocked(fl));
		if (error)
			break;
	}
	locks_delete_block(fl);
	return error;
}
} // namespace

int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl)
{
	int error;

	for (;;) {
		error = locks_lock_inode(inode, fl);
		if (error != FILE_LOCK_DEFERRED)
			break;
		error = wait_event_interruptible(fl->fl_wait, lock_unblocked(fl));
		if (error)
			break;
	}
	locks_delete_block(fl);
	return error;
}

/* ---- fcntl -------------------------------------------------------------- */

int flock64_to_posix_lock(struct file *filp, struct file_lock *fl, const struct flock *l)
{
	loff_t start;

	switch (l->l_whence) {
	case 0:
		start = 0;
		break;
	case 1:
		start = filp->f_pos;
		break;
	case 2:
		start = i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}
	if (__builtin_add_overflow(start, l->l_start, &start))
		return -EOVERFLOW;
	if (start < 0)
		return -EINVAL;

	if (l->l_len > 0) {
		if (l->l_len - 1 > OFFSET_MAX - start)
			return -EOVERFLOW;
		fl->fl_start = start;
		fl->fl_end = start + (l->l_len - 1);
	} else if (l->l_len < 0) {
		if (start + l->l_len < 0)
			return -EINVAL;
		fl->fl_start = start + l->l_len;
		fl->fl_end = start - 1;
	} else {
		fl->fl_start = start;
		fl->fl_end = OFFSET_MAX;
	}

	fl->fl_owner = current->files;
	fl->fl_pid = (u32)current->tgid;
	fl->fl_file = filp;
	fl->fl_flags = FL_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lm_ops = nullptr;
	switch (l->l_type) {
	case F_RDLCK:
	case F_WRLCK:
	case F_UNLCK:
		fl->fl_type = (u8)l->l_type;
		return 0;
	}
	return -EINVAL;
}

int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock)
{
	struct file_lock *fl = locks_alloc_lock();
	int error;

	if (!fl)
		return -ENOMEM;
	error = -EINVAL;
	if (flock->l_type != F_RDLCK && flock->l_type != F_WRLCK)
		goto out;
	error = flock64_to_posix_lock(filp, fl, flock);
	if (error)
		goto out;
	if (cmd == F_OFD_GETLK) {
		error = -EINVAL;
		if (flock->l_pid != 0)
			goto out;
		fl->fl_flags |= FL_OFDLCK;
		fl->fl_owner = filp;
	}
	error = vfs_test_lock(filp, fl);
	if (error)
		goto out;
	flock->l_type = fl->fl_type;
	if (fl->fl_type != F_UNLCK) {
		flock->l_pid = locks_translate_pid(fl, task_active_pid_ns(current));
		flock->l_start = fl->fl_start;
		flock->l_len = fl->fl_end == OFFSET_MAX ? 0 : fl->fl_end - fl->fl_start + 1;
		flock->l_whence = 0;
	}
out:
	locks_free_lock(fl);
	return error;
}

int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock)
{
	struct file_lock *file_lock = locks_alloc_lock();
	int error;

	if (!file_lock)
		return -ENOLCK;
	error = flock64_to_posix_lock(filp, file_lock, flock);
	if (error)
		goto out;
	error = -EBADF;
	if (file_lock->fl_type == F_RDLCK && !(filp->f_mode & FMODE_READ))
		goto out;
	if (file_lock->fl_type == F_WRLCK && !(filp->f_mode & FMODE_WRITE))
		goto out;

	switch (cmd) {
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		error = -EINVAL;
		if (flock->l_pid != 0)
			goto out;
		file_lock->fl_flags |= FL_OFDLCK;
		file_lock->fl_owner = filp;
		cmd = cmd == F_OFD_SETLK ? F_SETLK : F_SETLKW;
		break;
	}
	if (cmd == F_SETLKW)
		file_lock->fl_flags |= FL_SLEEP;

	error = do_lock_file_wait(filp, cmd, file_lock);

	/* A close of the descriptor may have raced with the lock: then the
	 * lock would outlive the close that should have dropped it. */
	if (!error && file_lock->fl_type != F_UNLCK && !(file_lock->fl_flags & FL_OFDLCK)) {
		struct files_struct *files = current->files;
		struct file *f = nullptr;

		spin_lock(&files->file_lock);
		struct fdtable *fdt = files_fdtable(files);
		if (fd < fdt->max_fds)
			f = fdt->fd[fd];
		spin_unlock(&files->file_lock);
		if (f != filp) {
			file_lock->fl_type = F_UNLCK;
			error = do_lock_file_wait(filp, cmd, file_lock);
			WARN_ON_ONCE(error);
			error = -EBADF;
		}
	}
out:
	locks_free_lock(file_lock);
	return error;
}

/* ---- flock -------------------------------------------------------------- */

long ksys_flock(unsigned int fd, unsigned int cmd)
{
	struct fd f = fdget(fd);
	struct file_lock *fl;
	int type, error;
	bool can_sleep;

	if (!f.file)
		return -EBADF;
	can_sleep = !(cmd & LOCK_NB);
	cmd &= ~LOCK_NB;

	error = -EINVAL;
	if (cmd == LOCK_UN) {
		type = F_UNLCK;
	} else if (cmd & LOCK_MAND) {
		type = (int)(cmd & (LOCK_MAND | LOCK_RW));
	} else {
		error = -EBADF;
		if (!(f.file->f_mode & (FMODE_READ | FMODE_WRITE)))
			goto out_putf;
		error = -EINVAL;
		if (cmd == LOCK_SH)
			type = F_RDLCK;
		else if (cmd == LOCK_EX)
			type = F_WRLCK;
		else
			goto out_putf;
	}

	error = -ENOMEM;
	fl = locks_alloc_lock();
	if (!fl)
		goto out_putf;
	fl->fl_file = f.file;
	fl->fl_owner = f.file;
	fl->fl_pid = (u32)current->tgid;
	fl->fl_flags = FL_FLOCK;
	fl->fl_type = (u8)type;
	fl->fl_start = 0;
	fl->fl_end = OFFSET_MAX;
	if (can_sleep)
		fl->fl_flags |= FL_SLEEP;

	error = security_file_lock(f.file, fl->fl_type);
	if (error)
		goto out_free;
	if (f.file->f_op->flock)
		error = f.file->f_op->flock(f.file, can_sleep ? F_SETLKW : F_SETLK, fl);
	else
		error = locks_lock_inode_wait(file_inode(f.file), fl);
out_free:
	locks_free_lock(fl);
out_putf:
	fdput(f);
	return error;
}

SYSCALL_DEFINE2(flock, unsigned int, fd, unsigned int, cmd)
{
	return ksys_flock(fd, cmd);
}

/* ---- release at close --------------------------------------------------- */

void locks_remove_posix(struct file *filp, void *owner)
{
	struct inode *inode = file_inode(filp);
	struct file_lock lock;

	/* A file never opened on an inode holds no lock. */
	if (!inode)
		return;
	struct file_lock_ctx *ctx = locks_inode_context(inode);
	/* Nothing to do unless some byte-range lock was ever set here. */
	if (!ctx || list_empty_careful(&ctx->flc_posix))
		return;
	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FL_POSIX | FL_CLOSE;
	lock.fl_start = 0;
	lock.fl_end = OFFSET_MAX;
	lock.fl_owner = owner;
	lock.fl_pid = (u32)current->tgid;
	lock.fl_file = filp;
	vfs_lock_file(filp, F_SETLK, &lock, nullptr);
	if (lock.fl_ops && lock.fl_ops->fl_release_private)
		lock.fl_ops->fl_release_private(&lock);
	lock.fl_ops = nullptr;
}

namespace {
void locks_remove_flock(struct file *filp, struct file_lock_ctx *flctx)
{
	struct file_lock fl;
	struct inode *inode = file_inode(filp);

	if (list_empty(&flctx->flc_flock))
		return;
	locks_init_lock(&fl);
	fl.fl_type = F_UNLCK;
	fl.fl_flags = FL_FLOCK | FL_CLOSE;
	fl.fl_owner = filp;
	fl.fl_file = filp;
	fl.fl_pid = (u32)current->tgid;
	fl.fl_start = 0;
	fl.fl_end = OFFSET_MAX;
	if (filp->f_op->flock)
		filp->f_op->flock(filp, F_SETLKW, &fl);
	else
		flock_lock_inode(inode, &fl);
	if (fl.fl_ops && fl.fl_ops->fl_release_private)
		fl.fl_ops->fl_release_private(&fl);
	fl.fl_ops = nullptr;
}
} // namespace

void locks_remove_file(struct file *filp)
{
	if (!file_inode(filp))
		return;
	struct file_lock_ctx *ctx = locks_inode_context(file_inode(filp));

	if (!ctx)
		return;
	/* Byte-range locks owned by this open file, then its flock locks.
	 * Leases cannot be set yet, so there are none to remove. */
	locks_remove_posix(filp, filp);
	locks_remove_flock(filp, ctx);

	spin_lock(&ctx->ctx_lock);
	locks_check_ctx_file_list(filp, &ctx->flc_posix, "POSIX");
	locks_check_ctx_file_list(filp, &ctx->flc_flock, "FLOCK");
	locks_check_ctx_file_list(filp, &ctx->flc_lease, "LEASE");
	spin_unlock(&ctx->ctx_lock);
}

/* ---- /proc/locks and fdinfo --------------------------------------------- */

namespace {
struct locks_iterator {
	int li_cpu;
	loff_t li_pos;
};

void lock_get_status(struct seq_file *f, struct file_lock *fl, loff_t id, int repeat)
{
	struct inode *inode = fl->fl_file ? file_inode(fl->fl_file) : nullptr;
	int type = fl->fl_type;
	pid_t pid = locks_translate_pid(fl, task_active_pid_ns(current));

	seq_printf(f, "%lld: ", (long long)id);
	if (repeat)
		seq_printf(f, "%*s", repeat - 1 + 3, "-> ");

	if (IS_POSIX(fl)) {
		if (fl->fl_flags & FL_ACCESS)
			seq_puts(f, "ACCESS");
		else if (IS_OFDLCK(fl))
			seq_puts(f, "OFDLCK");
		else
			seq_puts(f, "POSIX ");
		seq_printf(f, " %s ", inode ? "ADVISORY " : "*NOINODE*");
	} else if (IS_FLOCK(fl)) {
		seq_puts(f, (type & LOCK_MAND) ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (IS_LEASE(fl)) {
		seq_puts(f, (fl->fl_flags & FL_DELEG) ? "DELEG  " : "LEASE  ");
		if (fl->fl_flags & (FL_UNLOCK_PENDING | FL_DOWNGRADE_PENDING))
			seq_puts(f, "BREAKING  ");
		else if (fl->fl_file)
			seq_puts(f, "ACTIVE    ");
		else
			seq_puts(f, "BREAKER   ");
	} else {
		seq_puts(f, "UNKNOWN UNKNOWN  ");
	}

	if (type & LOCK_MAND) {
		seq_printf(f, "%s ",
			   (type & LOCK_READ) ? ((type & LOCK_WRITE) ? "RW   " : "READ ")
					      : ((type & LOCK_WRITE) ? "WRITE" : "NONE "));
	} else {
		if (IS_LEASE(fl)) {
			if (fl->fl_flags & FL_UNLOCK_PENDING)
				type = F_UNLCK;
			else if (fl->fl_flags & FL_DOWNGRADE_PENDING)
				type = F_RDLCK;
		}
		seq_printf(f, "%s ", type == F_WRLCK ? "WRITE" : type == F_RDLCK ? "READ " : "UNLCK");
	}
	if (inode)
		seq_printf(f, "%d %02x:%02x:%lu ", pid, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
			   (unsigned long)inode->i_ino);
	else
		seq_printf(f, "%d <none>:0 ", pid);
	if (IS_POSIX(fl)) {
		if (fl->fl_end == OFFSET_MAX)
			seq_printf(f, "%lld EOF\n", (long long)fl->fl_start);
		else
			seq_printf(f, "%lld %lld\n", (long long)fl->fl_start, (long long)fl->fl_end);
	} else {
		seq_puts(f, "0 EOF\n");
	}
}

/* The next sibling of a waiter below its blocker, or null. */
struct file_lock *next_waiter_sibling(struct file_lock *node)
{
	if (!node || !node->fl_blocker)
		return nullptr;
	if (list_is_last(&node->fl_waiter_link, &node->fl_blocker->fl_waiters))
		return nullptr;
	return list_next_entry(node, fl_waiter_link);
}

int locks_show(struct seq_file *f, void *v)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_data;
	struct file_lock *fl = hlist_entry((struct hlist_node *)v, struct file_lock, fl_global_link);
	struct file_lock *cur = fl;
	int level = 0;

	if (locks_translate_pid(fl, task_active_pid_ns(current)) == 0)
		return 0;
	lock_get_status(f, cur, iter->li_pos, 0);
	/* The waiter tree depth first: first waiter down, next sibling across. */
	for (;;) {
		if (!list_empty(&cur->fl_waiters)) {
			cur = list_first_entry(&cur->fl_waiters, struct file_lock, fl_waiter_link);
			level++;
		} else {
			struct file_lock *next = nullptr;
			while (cur != fl && !(next = next_waiter_sibling(cur))) {
				cur = cur->fl_blocker;
				level--;
			}
			if (!next)
				break;
			cur = next;
		}
		lock_get_status(f, cur, iter->li_pos, level);
	}
	return 0;
}

void *locks_start(struct seq_file *f, loff_t *pos)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_data;

	iter->li_pos = *pos + 1;
	down_write(&file_rwsem);
	spin_lock(&blocked_lock_lock);
	return seq_hlist_start_percpu(&file_lock_list.hlist, &iter->li_cpu, *pos);
}

void *locks_next(struct seq_file *f, void *v, loff_t *pos)
{
	struct locks_iterator *iter = (struct locks_iterator *)f->private_data;

	++iter->li_pos;
	return seq_hlist_next_percpu(v, &file_lock_list.hlist, &iter->li_cpu, pos);
}

void locks_stop(struct seq_file *, void *)
{
	spin_unlock(&blocked_lock_lock);
	up_write(&file_rwsem);
}

const struct seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

void __show_fd_locks(struct seq_file *f, struct list_head *head, int *id, struct file *filp,
		     struct files_struct *files)
{
	struct file_lock *fl;

	list_for_each_entry(fl, head, fl_list) {
		if (filp != fl->fl_file)
			continue;
		if (fl->fl_owner != files && fl->fl_owner != filp)
			continue;
		(*id)++;
		seq_puts(f, "lock:\t");
		lock_get_status(f, fl, *id, 0);
	}
}
} // namespace

void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files)
{
	struct file_lock_ctx *ctx = locks_inode_context(file_inode(filp));
	int id = 0;

	if (!ctx)
		return;
	spin_lock(&ctx->ctx_lock);
	__show_fd_locks(f, &ctx->flc_flock, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_posix, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_lease, &id, filp, files);
	spin_unlock(&ctx->ctx_lock);
}

/* ---- start-up ----------------------------------------------------------- */

void filelock_init(void)
{
	flctx_cache = kmem_cache_create("file_lock_ctx", sizeof(struct file_lock_ctx), 0, SLAB_PANIC, nullptr);
	filelock_cache = kmem_cache_create("file_lock_cache", sizeof(struct file_lock), 0, SLAB_PANIC, nullptr);
	BUG_ON(!flctx_cache || !filelock_cache);
	int cpu;
	for_each_possible_cpu(cpu) {
		struct file_lock_list_struct *fll = per_cpu_ptr(&file_lock_list, cpu);
		spin_lock_init(&fll->lock);
		INIT_HLIST_HEAD(&fll->hlist);
	}
}

extern "C" int __init filelock_initcall(void)
{
	filelock_init();
	return 0;
}
core_initcall(filelock_initcall);

extern "C" int __init proc_locks_init(void)
{
	proc_create_seq_private("locks", 0, nullptr, &locks_seq_operations, sizeof(struct locks_iterator), nullptr);
	return 0;
}
fs_initcall(proc_locks_init);
