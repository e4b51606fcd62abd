/* General wait queues: adding, removing and waking entries.  Every list
 * change happens under the head's lock with interrupts masked, so wakes may
 * come from interrupt handlers; wake functions run under that lock. */
#include <vemar/wait.h>
#include <vemar/signal.h>
#include <vemar/sched.h>
#include <vemar/bug.h>
#include <asm/irqflags.h>

namespace {

/* A waker drops the lock after this many wake-function calls when it has
 * a bookmark, so a long queue is woken in batches. */
constexpr int WAITQUEUE_WALK_BREAK_CNT = 64;

/* Non-exclusive entries go behind the priority run, in front of the rest. */
void __add_wait_queue(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	struct list_head *head = &wq_head->head;
	struct wait_entry *wq;
	list_for_each_entry (wq, &wq_head->head, entry) {
		if (!(wq->flags & WAIT_FLAG_PRIORITY))
			break;
		head = &wq->entry;
	}
	list_add(&wq_entry->entry, head);
}

void __add_wait_queue_entry_tail(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

} // namespace

void __add_wait_queue_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	wq_entry->flags |= WAIT_FLAG_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}

namespace {

int __wake_up_common(struct waitqueue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
		     void *key, struct wait_entry *bookmark)
{
	struct wait_entry *curr, *next;
	int cnt = 0;

	if (bookmark && (bookmark->flags & WAIT_FLAG_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, struct wait_entry, entry);
	}
	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	list_for_each_entry_safe_from (curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		if (flags & WAIT_FLAG_BOOKMARK)
			continue;
		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WAIT_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
		if (bookmark && (++cnt > WAITQUEUE_WALK_BREAK_CNT) && (&next->entry != &wq_head->head)) {
			bookmark->flags = WAIT_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}
	return nr_exclusive;
}

int __wake_up_common_lock(struct waitqueue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			  void *key)
{
	struct wait_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);
	int remaining = nr_exclusive;
	do {
		unsigned long flags;
		spin_lock_irqsave(&wq_head->lock, flags);
		remaining = __wake_up_common(wq_head, mode, remaining, wake_flags, key, &bookmark);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	} while (bookmark.flags & WAIT_FLAG_BOOKMARK);
	return nr_exclusive - remaining;
}

} // namespace

bool sleep_signal_pending(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	if (state & TASK_INTERRUPTIBLE)
		return true;
	/* A killable sleep ends for SIGKILL in the task's own set. */
	return __fatal_signal_pending(p);
}

void __init_waitqueue_head(struct waitqueue_head *wq_head, const char *, void *)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

void init_waitqueue_head(struct waitqueue_head *wq_head)
{
	__init_waitqueue_head(wq_head, "wq_head", nullptr);
}

void add_wait_queue(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	unsigned long flags;
	wq_entry->flags &= ~WAIT_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	__add_wait_queue(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void add_wait_queue_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	unsigned long flags;
	wq_entry->flags |= WAIT_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	__add_wait_queue_entry_tail(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void add_wait_queue_priority(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	unsigned long flags;
	wq_entry->flags |= WAIT_FLAG_EXCLUSIVE | WAIT_FLAG_PRIORITY;
	spin_lock_irqsave(&wq_head->lock, flags);
	__add_wait_queue(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void remove_wait_queue(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	unsigned long flags;
	spin_lock_irqsave(&wq_head->lock, flags);
	list_del(&wq_entry->entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void init_wait_entry(struct wait_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

void prepare_to_wait(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state)
{
	unsigned long flags;
	wq_entry->flags &= ~WAIT_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state((unsigned)state);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

bool prepare_to_wait_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state)
{
	unsigned long flags;
	bool was_empty = false;
	wq_entry->flags |= WAIT_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	}
	set_current_state((unsigned)state);
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return was_empty;
}

long prepare_to_wait_event(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state)
{
	unsigned long flags;
	long ret = 0;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (sleep_signal_pending((unsigned)state, current)) {
		list_del_init(&wq_entry->entry);
		ret = -512;
	} else {
		if (list_empty(&wq_entry->entry)) {
			if (wq_entry->flags & WAIT_FLAG_EXCLUSIVE)
				__add_wait_queue_entry_tail(wq_head, wq_entry);
			else
				__add_wait_queue(wq_head, wq_entry);
		}
		set_current_state((unsigned)state);
	}
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return ret;
}

void finish_wait(struct waitqueue_head *wq_head, struct wait_entry *wq_entry)
{
	unsigned long flags;
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wq_entry->entry)) {
		spin_lock_irqsave(&wq_head->lock, flags);
		list_del_init(&wq_entry->entry);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	}
}

int do_wait_intr(struct waitqueue_head *wq, struct wait_entry *wait)
{
	if (list_empty(&wait->entry))
		__add_wait_queue_entry_tail(wq, wait);
	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -512;
	spin_unlock(&wq->lock);
	schedule();
	spin_lock(&wq->lock);
	return 0;
}

int do_wait_intr_irq(struct waitqueue_head *wq, struct wait_entry *wait)
{
	if (list_empty(&wait->entry))
		__add_wait_queue_entry_tail(wq, wait);
	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -512;
	spin_unlock_irq(&wq->lock);
	schedule();
	spin_lock_irq(&wq->lock);
	return 0;
}

int __wake_up(struct waitqueue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	return __wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

void __wake_up_sync_key(struct waitqueue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	__wake_up_common_lock(wq_head, mode, 1, 0x10, key);
}

void __wake_up_sync(struct waitqueue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

void __wake_up_locked(struct waitqueue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

void __wake_up_locked_key(struct waitqueue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

void __wake_up_locked_sync_key(struct waitqueue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0x10, key, nullptr);
}

void __wake_up_locked_key_bookmark(struct waitqueue_head *wq_head, unsigned int mode, void *key,
				   struct wait_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

void __wake_up_pollfree(struct waitqueue_head *wq_head)
{
	__wake_up(wq_head, 0x4010 /* the poll hang-up and queue-freed bits */, 0, (void *)0x4010UL);
	WARN_ON_ONCE(waitqueue_active(wq_head));
}

int default_wake_function(struct wait_entry *curr, unsigned int mode, int wake_flags, void *)
{
	WARN_ON_ONCE(wake_flags & ~0x10);
	return try_to_wake_up((struct task_struct *)curr->private_, mode, wake_flags);
}

int autoremove_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	if (ret) {
		/* The previous side first, the next side last with release:
		 * finish_wait's unlocked check sees either the old link or
		 * the whole re-initialised one. */
		list_del(&wq_entry->entry);
		wq_entry->entry.prev = &wq_entry->entry;
		smp_store_release(&wq_entry->entry.next, &wq_entry->entry);
	}
	return ret;
}

int woken_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	smp_mb();
	wq_entry->flags |= WAIT_FLAG_WOKEN;
	return default_wake_function(wq_entry, mode, sync, key);
}

long wait_woken(struct wait_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(wq_entry->flags & WAIT_FLAG_WOKEN))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(wq_entry->flags, wq_entry->flags & ~WAIT_FLAG_WOKEN);
	smp_mb();
	return timeout;
}
