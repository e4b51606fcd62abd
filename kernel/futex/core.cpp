/* Futexes: keys and the hash of waiter queues, wait and wake (plain and
 * with bitsets), wake with operation, requeue and compare-and-requeue,
 * the futex call, and the robust list walked when a thread dies or
 * executes a new program.
 *
 * A waiter queues itself on the bucket of its key under the bucket lock,
 * after reading the futex word under that lock; a waker takes the same
 * lock, so a wake that follows a change of the word always finds every
 * waiter that saw the old value.  The bucket's waiter count lets a wake
 * skip an empty bucket without locking; both sides order it with full
 * barriers.  Words are read and changed under a bucket lock with
 * preemption off, so that a fault is reported instead of served; the
 * caller then drops the locks, faults the page in and tries again. */
#include <vemar/futex.h>
#include <vemar/posix-timers.h>
#include <vemar/hrtimer.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/task.h>
#include <vemar/pid.h>
#include <vemar/plist.h>
#include <vemar/spinlock.h>
#include <vemar/preempt.h>
#include <vemar/mm_space.h>
#include <vemar/fs.h>
#include <vemar/slab.h>
#include <vemar/cpumask.h>
#include <vemar/capability.h>
#include <vemar/uaccess.h>
#include <vemar/syscalls.h>
#include <vemar/printk.h>
#include <vemar/ratelimit.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kernel.h>

namespace {

struct alignas(64) futex_hash_bucket {
	int waiters;
	spinlock_t lock;
	struct plist_head chain;
};
static_assert(sizeof(struct futex_hash_bucket) == 64);

/* One queued waiter, on its task's stack. */
struct futex_q {
	struct plist_node list;
	struct task_struct *task;
	spinlock_t *lock_ptr;
	union futex_key key;
	void *pi_state;
	void *rt_waiter;
	union futex_key *requeue_pi_key;
	u32 bitset;
	int requeue_state;
};

struct {
	struct futex_hash_bucket *queues;
	unsigned long hashsize;
} __futex_data;

/* Gives out inode sequence numbers; never 0. */
atomic64_t i_seq = { 0 };

enum futex_access { FUTEX_READ, FUTEX_WRITE };

constexpr unsigned long FUTEX_PAGE_SIZE = 4096;

u64 get_inode_sequence_number(struct inode *inode)
{
	u64 old = (u64)atomic64_read(&inode->i_sequence);
	if (likely(old))
		return old;
	for (;;) {
		u64 n = (u64)atomic64_inc_return(&i_seq);
		if (WARN_ON_ONCE(!n))
			continue;
		s64 expect = 0;
		if (atomic64_try_cmpxchg_relaxed(&inode->i_sequence, &expect, (s64)n))
			return n;
		return (u64)expect;
	}
}

int get_futex_key(u32 __user *uaddr, bool fshared, union futex_key *key, enum futex_access rw)
{
	unsigned long address = uaccess_untag((unsigned long)uaddr);
	struct mm_struct *mm = current->mm;
	key->both.offset = (unsigned int)(address % FUTEX_PAGE_SIZE);
	if (unlikely((address % sizeof(u32)) != 0))
		return -EINVAL;
	address -= key->both.offset;
	if (unlikely(!access_ok(uaddr, sizeof(u32))))
		return -EFAULT;
	if (!fshared) {
		key->priv.mm = mm;
		key->priv.address = address;
		return 0;
	}
	if (!mm)
		return -EFAULT;
	/* A shared futex lives in a mapped page: its file's pages are keyed
	 * by the inode, any other page by the address space. */
	down_read(&mm->mmap_lock);
	struct vm_area_struct *vma = find_vma(mm, address);
	if (!vma || vma->vm_start > address) {
		up_read(&mm->mmap_lock);
		return -EFAULT;
	}
	if (rw == FUTEX_WRITE && !(vma->vm_flags & VM_WRITE)) {
		up_read(&mm->mmap_lock);
		return -EFAULT;
	}
	if (vma->vm_file && (vma->vm_flags & VM_SHARED)) {
		struct inode *inode = file_inode(vma->vm_file);
		key->both.offset |= FUT_OFF_INODE;
		key->shared.i_seq = get_inode_sequence_number(inode);
		key->shared.pgoff = vma->vm_pgoff + (address - vma->vm_start) / FUTEX_PAGE_SIZE;
	} else {
		key->both.offset |= FUT_OFF_MMSHARED;
		key->priv.mm = mm;
		key->priv.address = address;
	}
	up_read(&mm->mmap_lock);
	return 0;
}

/* Faults the word's page in for writing (no lock held). */
int fault_in_user_writeable(u32 __user *uaddr)
{
	struct mm_struct *mm = current->mm;
	unsigned long address = uaccess_untag((unsigned long)uaddr);
	if (!mm || !access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	down_read(&mm->mmap_lock);
	struct vm_area_struct *vma = find_vma(mm, address);
	int ret = -EFAULT;
	if (vma && vma->vm_start <= address && (vma->vm_flags & VM_WRITE)) {
		vm_fault_t f = handle_mm_fault(vma, address, FAULT_FLAG_WRITE, nullptr);
		ret = (f & VM_FAULT_ERROR) ? -EFAULT : 0;
	}
	up_read(&mm->mmap_lock);
	return ret;
}

struct futex_hash_bucket *futex_hash(const union futex_key *key)
{
	u32 hash = futex_key_hash(key);
	return &__futex_data.queues[hash & (__futex_data.hashsize - 1)];
}

inline void futex_hb_waiters_inc(struct futex_hash_bucket *hb)
{
	__atomic_fetch_add(&hb->waiters, 1, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void futex_hb_waiters_dec(struct futex_hash_bucket *hb)
{
	__atomic_fetch_sub(&hb->waiters, 1, __ATOMIC_SEQ_CST);
}

inline int futex_hb_waiters_pending(struct futex_hash_bucket *hb)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return __atomic_load_n(&hb->waiters, __ATOMIC_RELAXED);
}

/* The word under a bucket lock: a fault is reported, not served. */
int get_futex_value_locked(u32 *dest, u32 __user *from)
{
	preempt_disable();
	int ret = get_user_u32(dest, from);
	preempt_enable();
	return ret ? -EFAULT : 0;
}

int cmpxchg_futex_value_locked(u32 *curval, u32 __user *uaddr, u32 uval, u32 newval)
{
	preempt_disable();
	int ret = futex_atomic_cmpxchg_inatomic(curval, uaddr, uval, newval);
	preempt_enable();
	return ret;
}

struct futex_hash_bucket *futex_q_lock(struct futex_q *q)
{
	struct futex_hash_bucket *hb = futex_hash(&q->key);
	/* Counted before the lock, so that a waker that changed the word
	 * after our read sees us. */
	futex_hb_waiters_inc(hb);
	q->lock_ptr = &hb->lock;
	spin_lock(&hb->lock);
	return hb;
}

void futex_q_unlock(struct futex_hash_bucket *hb)
{
	spin_unlock(&hb->lock);
	futex_hb_waiters_dec(hb);
}

void futex_queue(struct futex_q *q, struct futex_hash_bucket *hb)
{
	/* Real-time tasks first, by priority; the rest FIFO at one level. */
	int prio = current->normal_prio < MAX_RT_PRIO ? current->normal_prio : MAX_RT_PRIO;
	plist_node_init(&q->list, prio);
	plist_add(&q->list, &hb->chain);
	q->task = current;
	spin_unlock(&hb->lock);
}

void __futex_unqueue(struct futex_q *q)
{
	if (WARN_ON_ONCE(plist_node_empty(&q->list)))
		return;
	struct futex_hash_bucket *hb = container_of(q->lock_ptr, struct futex_hash_bucket, lock);
	plist_del(&q->list, &hb->chain);
	futex_hb_waiters_dec(hb);
}

/* Unqueues a waiter itself: 1 when it was still queued, 0 when a waker
 * took it off already. */
int futex_unqueue(struct futex_q *q)
{
	int ret = 0;
	for (;;) {
		spinlock_t *lock_ptr = READ_ONCE(q->lock_ptr);
		if (!lock_ptr)
			break;
		spin_lock(lock_ptr);
		/* A requeue may have moved it to another bucket meanwhile. */
		if (unlikely(lock_ptr != q->lock_ptr)) {
			spin_unlock(lock_ptr);
			continue;
		}
		__futex_unqueue(q);
		spin_unlock(lock_ptr);
		ret = 1;
		break;
	}
	return ret;
}

/* Takes a waiter off its queue for waking once the lock is dropped. */
void futex_wake_mark(struct wake_q_head *wake_q, struct futex_q *q)
{
	struct task_struct *p = q->task;
	get_task_struct(p);
	__futex_unqueue(q);
	/* From here the waiter may return and its record vanish. */
	__atomic_store_n(&q->lock_ptr, nullptr, __ATOMIC_RELEASE);
	wake_q_add_safe(wake_q, p);
}

void double_lock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
{
	if (hb1 > hb2) {
		struct futex_hash_bucket *t = hb1;
		hb1 = hb2;
		hb2 = t;
	}
	spin_lock(&hb1->lock);
	if (hb1 != hb2)
		spin_lock(&hb2->lock);
}

void double_unlock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
{
	spin_unlock(&hb1->lock);
	if (hb1 != hb2)
		spin_unlock(&hb2->lock);
}

/* ---- wait ----------------------------------------------------------------- */

/* Looks up the key, reads the word and, when it still holds val, returns
 * with the bucket locked and counted. */
int futex_wait_setup(u32 __user *uaddr, u32 val, unsigned int flags, struct futex_q *q,
		     struct futex_hash_bucket **hb)
{
	u32 uval;
	for (;;) {
		int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q->key, FUTEX_READ);
		if (unlikely(ret != 0))
			return ret;
		*hb = futex_q_lock(q);
		ret = get_futex_value_locked(&uval, uaddr);
		if (ret) {
			futex_q_unlock(*hb);
			if (get_user_u32(&uval, uaddr))
				return -EFAULT;
			continue;
		}
		if (uval != val) {
			futex_q_unlock(*hb);
			return -EAGAIN;
		}
		return 0;
	}
}

void futex_wait_queue(struct futex_hash_bucket *hb, struct futex_q *q, struct hrtimer_sleeper *timeout)
{
	/* The state is set before queueing: a wake after the unlock finds
	 * us sleeping or about to. */
	set_current_state(TASK_INTERRUPTIBLE);
	futex_queue(q, hb);
	if (timeout)
		hrtimer_sleeper_start_expires(timeout, HRTIMER_MODE_ABS);
	if (likely(!plist_node_empty(&q->list))) {
		if (!timeout || READ_ONCE(timeout->task))
			schedule();
	}
	__set_current_state(TASK_RUNNING);
}

long futex_wait_restart(struct restart_block *restart);

int futex_wait(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	struct hrtimer_sleeper timeout, *to = nullptr;
	if (abs_time) {
		to = &timeout;
		hrtimer_init_sleeper(to, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC,
				     HRTIMER_MODE_ABS);
		hrtimer_set_expires_range_ns(&to->timer, *abs_time, current->timer_slack_ns);
	}
	struct futex_q q = {};
	q.bitset = bitset;
	struct futex_hash_bucket *hb;
	int ret;
	for (;;) {
		ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
		if (ret)
			break;
		futex_wait_queue(hb, &q, to);
		ret = 0;
		/* Unqueued by a waker: woken. */
		if (!futex_unqueue(&q))
			break;
		ret = -ETIMEDOUT;
		if (to && !READ_ONCE(to->task))
			break;
		/* A spurious wake-up: wait again. */
		if (!signal_pending(current))
			continue;
		ret = -ERESTARTSYS;
		if (!abs_time)
			break;
		struct restart_block *restart = &current->restart_block;
		restart->futex.uaddr = uaddr;
		restart->futex.val = val;
		restart->futex.time = (u64)*abs_time;
		restart->futex.bitset = bitset;
		restart->futex.flags = flags | FLAGS_HAS_TIMEOUT;
		restart->fn = futex_wait_restart;
		ret = -ERESTART_RESTARTBLOCK;
		break;
	}
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

long futex_wait_restart(struct restart_block *restart)
{
	u32 __user *uaddr = restart->futex.uaddr;
	ktime_t t, *tp = nullptr;
	if (restart->futex.flags & FLAGS_HAS_TIMEOUT) {
		t = (ktime_t)restart->futex.time;
		tp = &t;
	}
	restart->fn = do_no_restart_syscall;
	return futex_wait(uaddr, restart->futex.flags, restart->futex.val, tp, restart->futex.bitset);
}

/* ---- wake, wake with operation, requeue ----------------------------------- */

int futex_wake_op(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_wake2,
		  u32 encoded_op)
{
	struct futex_wake_op_code code;
	if (!futex_decode_wake_op(encoded_op, &code))
		return -ENOSYS;
	static DEFINE_RATELIMIT_STATE(shift_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	if (futex_wake_op_shift_bad(&code) && ___ratelimit(&shift_rs, "futex_wake_op"))
		pr_info("futex_wake_op: %s tries to shift op by %d; fix this program\n", current->comm,
				    code.shift_count);
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	for (;;) {
		int ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
		if (unlikely(ret != 0))
			return ret;
		ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_WRITE);
		if (unlikely(ret != 0))
			return ret;
		struct futex_hash_bucket *hb1 = futex_hash(&key1), *hb2 = futex_hash(&key2);
		DEFINE_WAKE_Q(wake_q);
		double_lock_hb(hb1, hb2);
		int oldval = 0;
		preempt_disable();
		int op_ret = arch_futex_atomic_op_inuser(code.op, (u32)code.oparg, &oldval, uaddr2);
		preempt_enable();
		if (unlikely(op_ret < 0)) {
			double_unlock_hb(hb1, hb2);
			if (op_ret != -EFAULT)
				return op_ret;
			ret = fault_in_user_writeable(uaddr2);
			if (ret)
				return ret;
			continue;
		}
		struct futex_q *this_q, *next;
		plist_for_each_entry_safe(this_q, next, &hb1->chain, list) {
			if (futex_match(&this_q->key, &key1)) {
				if (this_q->pi_state || this_q->rt_waiter) {
					ret = -EINVAL;
					goto out_unlock;
				}
				futex_wake_mark(&wake_q, this_q);
				if (++ret >= nr_wake)
					break;
			}
		}
		if (futex_wake_op_compare(&code, oldval)) {
			int op2 = 0;
			plist_for_each_entry_safe(this_q, next, &hb2->chain, list) {
				if (futex_match(&this_q->key, &key2)) {
					if (this_q->pi_state || this_q->rt_waiter) {
						ret = -EINVAL;
						goto out_unlock;
					}
					futex_wake_mark(&wake_q, this_q);
					if (++op2 >= nr_wake2)
						break;
				}
			}
			ret += op2;
		}
	out_unlock:
		double_unlock_hb(hb1, hb2);
		wake_up_q(&wake_q);
		return ret;
	}
}

void requeue_futex(struct futex_q *q, struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2,
		   union futex_key *key2)
{
	if (likely(&hb1->chain != &hb2->chain)) {
		plist_del(&q->list, &hb1->chain);
		futex_hb_waiters_dec(hb1);
		futex_hb_waiters_inc(hb2);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = &hb2->lock;
	}
	q->key = *key2;
}

int futex_requeue(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval)
{
	if (nr_wake < 0 || nr_requeue < 0)
		return -EINVAL;
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	for (;;) {
		int ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
		if (unlikely(ret != 0))
			return ret;
		ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_READ);
		if (unlikely(ret != 0))
			return ret;
		struct futex_hash_bucket *hb1 = futex_hash(&key1), *hb2 = futex_hash(&key2);
		DEFINE_WAKE_Q(wake_q);
		int task_count = 0;
		futex_hb_waiters_inc(hb2);
		double_lock_hb(hb1, hb2);
		if (cmpval) {
			u32 curval;
			ret = get_futex_value_locked(&curval, uaddr1);
			if (unlikely(ret)) {
				double_unlock_hb(hb1, hb2);
				futex_hb_waiters_dec(hb2);
				if (get_user_u32(&curval, uaddr1))
					return -EFAULT;
				continue;
			}
			if (curval != *cmpval) {
				ret = -EAGAIN;
				goto out_unlock;
			}
		}
		{
			struct futex_q *this_q, *next;
			plist_for_each_entry_safe(this_q, next, &hb1->chain, list) {
				if (task_count - nr_wake >= nr_requeue)
					break;
				if (!futex_match(&this_q->key, &key1))
					continue;
				/* PI waiters and waiters for a PI requeue are not moved
				 * by a plain requeue. */
				if (this_q->pi_state || this_q->rt_waiter || this_q->requeue_pi_key) {
					ret = -EINVAL;
					break;
				}
				if (++task_count <= nr_wake) {
					futex_wake_mark(&wake_q, this_q);
					continue;
				}
				requeue_futex(this_q, hb1, hb2, &key2);
			}
		}
	out_unlock:
		double_unlock_hb(hb1, hb2);
		wake_up_q(&wake_q);
		futex_hb_waiters_dec(hb2);
		return ret ? ret : task_count;
	}
}

/* ---- robust lists ---------------------------------------------------------- */

enum { HANDLE_DEATH_PENDING = 1, HANDLE_DEATH_LIST = 0 };

int handle_futex_death(u32 __user *uaddr, struct task_struct *curr, bool pi, bool pending_op)
{
	if ((((unsigned long)uaddr) % sizeof(*uaddr)) != 0)
		return -1;
	for (;;) {
		u32 uval, nval;
		if (get_user_u32(&uval, uaddr))
			return -1;
		/* A lock being taken when the thread died, not yet owned: hand
		 * it on to one waiter. */
		if (pending_op && !pi && !(uval & FUTEX_TID_MASK)) {
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
			return 0;
		}
		if ((uval & FUTEX_TID_MASK) != (u32)task_pid_vnr(curr))
			return 0;
		u32 mval = (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
		int err = cmpxchg_futex_value_locked(&nval, uaddr, uval, mval);
		if (err) {
			if (err == -EFAULT && !fault_in_user_writeable(uaddr))
				continue;
			return -1;
		}
		if (nval != uval) {
			cond_resched();
			continue;
		}
		if (!pi && (uval & FUTEX_WAITERS))
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}
}

/* One list pointer: bit 0 marks a PI futex. */
int fetch_robust_entry(struct robust_list __user **entry, struct robust_list __user *const __user *head,
		       bool *pi)
{
	u64 uentry;
	if (get_user_u64(&uentry, (const void __user *)head))
		return -EFAULT;
	*entry = (struct robust_list __user *)(uentry & ~1UL);
	*pi = uentry & 1;
	return 0;
}

void exit_robust_list(struct task_struct *curr)
{
	struct robust_list_head __user *head = curr->robust_list;
	struct robust_list __user *entry, *next_entry, *pending;
	bool pi, pip, next_pi = false;
	unsigned int limit = ROBUST_LIST_LIMIT;
	long futex_offset;
	if (fetch_robust_entry(&entry, &head->list.next, &pi))
		return;
	if (get_user_u64((u64 *)&futex_offset, &head->futex_offset))
		return;
	if (fetch_robust_entry(&pending, &head->list_op_pending, &pip))
		return;
	next_entry = nullptr;
	while (entry != &head->list) {
		/* The next entry is read first: the lock may be freed as soon
		 * as it is released below. */
		int rc = fetch_robust_entry(&next_entry, &entry->next, &next_pi);
		if (entry != pending) {
			if (handle_futex_death((u32 __user *)((char __user *)entry + futex_offset), curr, pi,
					       HANDLE_DEATH_LIST))
				return;
		}
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		if (!--limit)
			break;
		cond_resched();
	}
	if (pending)
		handle_futex_death((u32 __user *)((char __user *)pending + futex_offset), curr, pip,
				   HANDLE_DEATH_PENDING);
}

void futex_cleanup(struct task_struct *tsk)
{
	if (unlikely(tsk->robust_list)) {
		exit_robust_list(tsk);
		tsk->robust_list = nullptr;
	}
	/* No PI state is ever owned: PI futexes are not built. */
}

/* ---- the call ------------------------------------------------------------------ */

int futex_init_timeout(u32 cmd, u32 op, const struct timespec64 *ts, ktime_t *t)
{
	if (!user_timespec_valid(ts->tv_sec, ts->tv_nsec))
		return -EINVAL;
	*t = timespec_to_ktime_sat(ts->tv_sec, ts->tv_nsec);
	if (cmd == FUTEX_WAIT)
		*t = ktime_add_safe(ktime_get(), *t);
	/* Without time namespaces an absolute monotonic time is the host's
	 * already. */
	(void)op;
	return 0;
}

} // namespace

int futex_wake(u32 __user *uaddr, unsigned int flags, int nr_wake, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	union futex_key key = FUTEX_KEY_INIT;
	int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, FUTEX_READ);
	if (unlikely(ret != 0))
		return ret;
	struct futex_hash_bucket *hb = futex_hash(&key);
	/* Nobody waits: no lock taken. */
	if (!futex_hb_waiters_pending(hb))
		return ret;
	DEFINE_WAKE_Q(wake_q);
	spin_lock(&hb->lock);
	struct futex_q *this_q, *next;
	plist_for_each_entry_safe(this_q, next, &hb->chain, list) {
		if (futex_match(&this_q->key, &key)) {
			if (this_q->pi_state || this_q->rt_waiter) {
				ret = -EINVAL;
				break;
			}
			if (!(this_q->bitset & bitset))
				continue;
			futex_wake_mark(&wake_q, this_q);
			if (++ret >= nr_wake)
				break;
		}
	}
	spin_unlock(&hb->lock);
	wake_up_q(&wake_q);
	return ret;
}

long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	unsigned int flags = 0;
	if (!(op & FUTEX_PRIVATE_FLAG))
		flags |= FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		if (!futex_clockrt_allowed(cmd))
			return -ENOSYS;
	}
	switch (cmd) {
	case FUTEX_WAIT:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, flags, val, timeout, val3);
	case FUTEX_WAKE:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, flags, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, nullptr);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, flags, uaddr2, (int)val, (int)val2, val3);
	default:
		/* The withdrawn descriptor command, unknown commands, and the
		 * priority-inheriting commands, which are not built. */
		return -ENOSYS;
	}
}

void futex_exit_release(struct task_struct *tsk)
{
	futex_cleanup(tsk);
}

void futex_exec_release(struct task_struct *tsk)
{
	futex_cleanup(tsk);
}

SYSCALL_DEFINE6(futex, u32 __user *, uaddr, int, op, u32, val, const struct timespec64 __user *, utime,
		u32 __user *, uaddr2, u32, val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	ktime_t t, *tp = nullptr;
	if (utime && futex_cmd_has_timeout(cmd)) {
		struct timespec64 ts;
		if (get_timespec64(&ts, utime))
			return -EFAULT;
		int ret = futex_init_timeout((u32)cmd, (u32)op, &ts, &t);
		if (ret)
			return ret;
		tp = &t;
	}
	/* The other commands take value2 in the timeout's place. */
	return do_futex(uaddr, op, val, tp, uaddr2, (u32)(unsigned long)utime, val3);
}

SYSCALL_DEFINE2(set_robust_list, struct robust_list_head __user *, head, size_t, len)
{
	if (unlikely(len != sizeof(*head)))
		return -EINVAL;
	current->robust_list = head;
	return 0;
}

SYSCALL_DEFINE3(get_robust_list, int, pid, struct robust_list_head __user * __user *, head_ptr,
		size_t __user *, len_ptr)
{
	struct robust_list_head __user *head;
	rcu_read_lock();
	struct task_struct *p = current;
	if (pid) {
		p = find_task_by_vpid(pid);
		if (!p) {
			rcu_read_unlock();
			return -ESRCH;
		}
	}
	/* Another thread's list only within the caller's own thread group
	 * or with the tracing capability. */
	if (p != current && !same_thread_group(p, current) && !capable(CAP_SYS_PTRACE)) {
		rcu_read_unlock();
		return -EPERM;
	}
	head = p->robust_list;
	rcu_read_unlock();
	if (put_user_u64(sizeof(*head), len_ptr))
		return -EFAULT;
	return put_user_u64((u64)(unsigned long)head, head_ptr);
}

extern "C" int __init futex_init(void)
{
	unsigned long size = futex_hash_size(num_possible_cpus());
	__futex_data.queues =
		static_cast<struct futex_hash_bucket *>(vzalloc(size * sizeof(struct futex_hash_bucket)));
	BUG_ON(!__futex_data.queues);
	__futex_data.hashsize = size;
	for (unsigned long i = 0; i < size; i++) {
		__futex_data.queues[i].waiters = 0;
		plist_head_init(&__futex_data.queues[i].chain);
		spin_lock_init(&__futex_data.queues[i].lock);
	}
	pr_info("futex hash table entries: %lu (%lu bytes)\n", size, size * sizeof(struct futex_hash_bucket));
	return 0;
}
core_initcall(futex_init);
