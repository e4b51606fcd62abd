// SPDX-License-Identifier: GPL-2.0
/* epoll: an instance is an anonymous file holding a tree of items, one per
 * watched (file, descriptor) pair.  Each item hooks a wait entry into the
 * queues its file's poll registers; the wake function puts the item on the
 * instance's ready list (lock-free under the shared read lock), and a wait
 * harvests that list, polling each item again before it copies the event
 * out.  While a harvest runs without the lock, wake-ups chain items on the
 * overflow list instead.  Instances may watch instances: additions that can
 * close a loop or lengthen wake-up paths run the loop and path checks under
 * the global epmutex. */
#include <vemar/eventpoll.h>
#include <vemar/anon_inodes.h>
#include <vemar/capability.h>
#include <vemar/cred.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/dcache.h>
#include <vemar/hrtimer.h>
#include <vemar/init.h>
#include <vemar/ktime.h>
#include <vemar/list.h>
#include <vemar/mm.h>
#include <vemar/mutex.h>
#include <vemar/percpu_counter.h>
#include <vemar/pm_wakeup.h>
#include <vemar/posix-timers.h>
#include <vemar/rbtree.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/rwlock.h>
#include <vemar/sched.h>
#include <vemar/seq_file.h>
#include <vemar/signal.h>
#include <vemar/slab.h>
#include <vemar/sysctl.h>
#include <vemar/uaccess.h>
#include <vemar/user_namespace.h>
#include <vemar/bug.h>

namespace {

constexpr u32 EP_PRIVATE_BITS = EPOLLWAKEUP | EPOLLONESHOT | EPOLLET | EPOLLEXCLUSIVE;
constexpr u32 EPOLLINOUT_BITS = EPOLLIN | EPOLLOUT;
constexpr u32 EPOLLEXCLUSIVE_OK_BITS = EPOLLINOUT_BITS | EPOLLERR | EPOLLHUP | EPOLLWAKEUP | EPOLLET | EPOLLEXCLUSIVE;
static_assert(EP_PRIVATE_BITS == 0xf0000000U && EPOLLEXCLUSIVE_OK_BITS == 0xb000001dU);
constexpr u32 POLLFREE = 0x4000;
constexpr int EP_MAX_NESTS = 4;
constexpr int EP_MAX_EVENTS = 0x7fffffff / (int)sizeof(struct epoll_event);
static_assert(EP_MAX_EVENTS == 134217727);
/* An item and one poll entry: what "max_user_watches" is measured in. */
constexpr long EP_ITEM_COST = 184;

struct eventpoll;
struct epitem;

/* The inactive value of the overflow list and of an item's overflow link. */
epitem *const EP_UNACTIVE_PTR = reinterpret_cast<epitem *>(~0UL);

struct epoll_filefd {
	struct file *file;
	int fd;
};

/* One wait queue an item's file registered. */
struct eppoll_entry {
	struct eppoll_entry *next;
	struct epitem *base;
	struct wait_entry wait;
	struct waitqueue_head *whead;
};
static_assert(sizeof(struct eppoll_entry) == 64);

struct epitem {
	union {
		struct rbtree_node rbn;
		struct rcu_head rcu;
	};
	struct list_head rdllink;
	struct epitem *next;
	struct epoll_filefd ffd;
	struct eppoll_entry *pwqlist;
	struct eventpoll *ep;
	struct hlist_node fllink;
	struct wakeup_source *ws;
	struct epoll_event event;
};
static_assert(sizeof(struct epitem) == 120);

struct eventpoll {
	struct mutex mtx;
	struct waitqueue_head wq;
	struct waitqueue_head poll_wait;
	struct list_head rdllist;
	rwlock_t lock;
	struct rb_root_cached rbr;
	struct epitem *ovflist;
	struct wakeup_source *ws;
	struct user_account *user;
	struct file *file;
	u64 gen;
	struct hlist_head refs;
	unsigned int napi_id;
};

/* The items watching a file that is not an instance, and the link of the
 * path-check list (null when not listed). */
struct epitems_head {
	struct hlist_head epitems;
	struct epitems_head *next;
};
static_assert(sizeof(struct epitems_head) == 16);
epitems_head *const EP_UNACTIVE_HEAD = reinterpret_cast<epitems_head *>(~0UL);

/* The poll table of an insertion: its queue function records entries for
 * this item; a failed allocation clears epi. */
struct ep_pqueue {
	poll_table pt;
	struct epitem *epi;
};

DEFINE_MUTEX(epmutex);
u64 loop_check_gen = 0;
struct eventpoll *inserting_into;
struct epitems_head *tfile_check_list = EP_UNACTIVE_HEAD;
constexpr int path_limits[EP_MAX_NESTS + 1] = { 1000, 500, 100, 50, 10 };
int path_count[EP_MAX_NESTS + 1];

struct kmem_cache *epi_cache;
struct kmem_cache *pwq_cache;
struct kmem_cache *ephead_cache;

long long_zero = 0;
long long_max = 0x7fffffffffffffffL;

extern const struct file_operations eventpoll_fops;

inline struct epitem *ep_item_from_wait(struct wait_entry *p)
{
	return container_of(p, struct eppoll_entry, wait)->base;
}
inline bool ep_is_linked(const struct epitem *epi) { return !list_empty(&epi->rdllink); }
inline bool ep_op_has_event(int op) { return op != EPOLL_CTL_DEL; }
inline int ep_cmp_ffd(const struct epoll_filefd *p1, const struct epoll_filefd *p2)
{
	if (p1->file != p2->file)
		return p1->file > p2->file ? 1 : -1;
	return p1->fd - p2->fd;
}
inline bool ep_events_available(struct eventpoll *ep)
{
	return !list_empty_careful(&ep->rdllist) || READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR;
}

/* ---- wakeup sources ------------------------------------------------------ */

inline struct wakeup_source *ep_wakeup_source(struct epitem *epi) { return READ_ONCE(epi->ws); }
inline bool ep_has_wakeup_source(struct epitem *epi) { return READ_ONCE(epi->ws) != nullptr; }

void ep_pm_stay_awake(struct epitem *epi)
{
	if (struct wakeup_source *ws = ep_wakeup_source(epi))
		__pm_stay_awake(ws);
}

void ep_pm_stay_awake_rcu(struct epitem *epi)
{
	rcu_read_lock();
	if (struct wakeup_source *ws = rcu_dereference(epi->ws))
		__pm_stay_awake(ws);
	rcu_read_unlock();
}

int ep_create_wakeup_source(struct epitem *epi)
{
	if (!epi->ep->ws) {
		epi->ep->ws = wakeup_source_register(nullptr, "eventpoll");
		if (!epi->ep->ws)
			return -ENOMEM;
	}
	struct name_snapshot n;
	take_dentry_name_snapshot(&n, epi->ffd.file->f_path.dentry);
	struct wakeup_source *ws = wakeup_source_register(nullptr, (const char *)n.name.name);
	release_dentry_name_snapshot(&n);
	if (!ws)
		return -ENOMEM;
	rcu_assign_pointer(epi->ws, ws);
	return 0;
}

void ep_destroy_wakeup_source(struct epitem *epi)
{
	struct wakeup_source *ws = ep_wakeup_source(epi);
	RCU_INIT_POINTER(epi->ws, nullptr);
	/* Callbacks may still hold the source under RCU. */
	synchronize_rcu();
	wakeup_source_unregister(ws);
}

/* ---- the ready list ------------------------------------------------------ */

/* Appends new to the list under the shared lock: claiming new's next
 * pointer settles a race with a concurrent append of the same item. */
bool list_add_tail_lockless(struct list_head *new_, struct list_head *head)
{
	struct list_head *expected = new_;
	if (!__atomic_compare_exchange_n(&new_->next, &expected, head, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return false;
	struct list_head *prev = __atomic_exchange_n(&head->prev, new_, __ATOMIC_SEQ_CST);
	WRITE_ONCE(prev->next, new_);
	new_->prev = prev;
	return true;
}

/* Pushes epi on the overflow list while a harvest runs. */
bool chain_epi_lockless(struct epitem *epi)
{
	struct eventpoll *ep = epi->ep;
	if (READ_ONCE(epi->next) != EP_UNACTIVE_PTR)
		return false;
	struct epitem *expected = EP_UNACTIVE_PTR;
	if (!__atomic_compare_exchange_n(&epi->next, &expected, (struct epitem *)nullptr, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return false;
	epi->next = __atomic_exchange_n(&ep->ovflist, epi, __ATOMIC_SEQ_CST);
	return true;
}

void ep_poll_safewake(struct eventpoll *ep)
{
	__wake_up(&ep->poll_wait, TASK_NORMAL, 1, (void *)(uintptr_t)EPOLLIN);
}

void ep_start_scan(struct eventpoll *ep, struct list_head *txlist)
{
	write_lock_irq(&ep->lock);
	list_splice_init(&ep->rdllist, txlist);
	WRITE_ONCE(ep->ovflist, (struct epitem *)nullptr);
	write_unlock_irq(&ep->lock);
}

void ep_done_scan(struct eventpoll *ep, struct list_head *txlist)
{
	write_lock_irq(&ep->lock);
	/* Items that became ready during the scan, newest first: adding each
	 * at the head restores the order in which they came. */
	struct epitem *epi, *nepi;
	for (nepi = READ_ONCE(ep->ovflist); (epi = nepi) != nullptr; nepi = epi->next, epi->next = EP_UNACTIVE_PTR) {
		if (!ep_is_linked(epi)) {
			list_add(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
		}
	}
	WRITE_ONCE(ep->ovflist, EP_UNACTIVE_PTR);
	list_splice(txlist, &ep->rdllist);
	__pm_relax(ep->ws);
	if (!list_empty(&ep->rdllist) && waitqueue_active(&ep->wq))
		wake_up(&ep->wq);
	write_unlock_irq(&ep->lock);
}

/* ---- polling ------------------------------------------------------------- */

unsigned int __ep_eventpoll_poll(struct file *file, poll_table *wait, int depth);

unsigned int ep_item_poll(struct epitem *epi, poll_table *pt, int depth)
{
	struct file *file = epi->ffd.file;
	unsigned int res;
	pt->_key = epi->event.events;
	if (file->f_op == &eventpoll_fops)
		res = __ep_eventpoll_poll(file, pt, depth);
	else if (file->f_op->poll)
		res = file->f_op->poll(file, pt);
	else
		res = DEFAULT_POLLMASK;
	return res & epi->event.events;
}

unsigned int __ep_eventpoll_poll(struct file *file, poll_table *wait, int depth)
{
	struct eventpoll *ep = (struct eventpoll *)file->private_data;
	LIST_HEAD(txlist);
	struct epitem *epi, *tmp;
	poll_table pt;
	unsigned int res = 0;

	init_poll_funcptr(&pt, nullptr);
	poll_wait(file, &ep->poll_wait, wait);
	mutex_lock(&ep->mtx);
	ep_start_scan(ep, &txlist);
	list_for_each_entry_safe (epi, tmp, &txlist, rdllink) {
		if (ep_item_poll(epi, &pt, depth + 1)) {
			res = EPOLLIN | EPOLLRDNORM;
			break;
		}
		/* Nothing pending: the item leaves the ready list. */
		__pm_relax(ep_wakeup_source(epi));
		list_del_init(&epi->rdllink);
	}
	ep_done_scan(ep, &txlist);
	mutex_unlock(&ep->mtx);
	return res;
}

unsigned int ep_eventpoll_poll(struct file *file, poll_table *wait)
{
	return __ep_eventpoll_poll(file, wait, 0);
}

/* The wake function of every poll entry; runs in the waker's context with
 * the watched queue's lock held, possibly from an interrupt. */
int ep_poll_callback(struct wait_entry *wait, unsigned int, int, void *key)
{
	struct epitem *epi = ep_item_from_wait(wait);
	struct eventpoll *ep = epi->ep;
	u32 pollflags = (u32)(uintptr_t)key;
	unsigned long flags;
	int ewake = 0;
	bool pwake = false;

	read_lock_irqsave(&ep->lock, flags);
	/* No socket exists to record a busy-poll queue of. */
	if (!(epi->event.events & ~EP_PRIVATE_BITS))
		goto out_unlock;
	if (pollflags && !(pollflags & epi->event.events))
		goto out_unlock;
	if (READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR) {
		if (chain_epi_lockless(epi))
			ep_pm_stay_awake_rcu(epi);
	} else if (!ep_is_linked(epi)) {
		if (list_add_tail_lockless(&epi->rdllink, &ep->rdllist))
			ep_pm_stay_awake_rcu(epi);
	}
	if (waitqueue_active(&ep->wq)) {
		if ((epi->event.events & EPOLLEXCLUSIVE) && !(pollflags & POLLFREE)) {
			switch (pollflags & EPOLLINOUT_BITS) {
			case EPOLLIN:
				ewake = (epi->event.events & EPOLLIN) ? 1 : 0;
				break;
			case EPOLLOUT:
				ewake = (epi->event.events & EPOLLOUT) ? 1 : 0;
				break;
			case 0:
				ewake = 1;
				break;
			}
		}
		wake_up(&ep->wq);
	}
	if (waitqueue_active(&ep->poll_wait))
		pwake = true;
out_unlock:
	read_unlock_irqrestore(&ep->lock, flags);
	if (pwake)
		ep_poll_safewake(ep);
	if (!(epi->event.events & EPOLLEXCLUSIVE))
		ewake = 1;
	if (pollflags & POLLFREE) {
		/* The queue is going away: leave it now, and tell ep_remove
		 * not to touch it (the waker holds its lock). */
		list_del_init(&wait->entry);
		smp_store_release(&container_of(wait, struct eppoll_entry, wait)->whead,
				  (struct waitqueue_head *)nullptr);
	}
	return ewake;
}

void ep_ptable_queue_proc(struct file *, struct waitqueue_head *whead, poll_table *pt)
{
	struct ep_pqueue *epq = container_of(pt, struct ep_pqueue, pt);
	struct epitem *epi = epq->epi;
	if (unlikely(!epi))
		return;
	auto *pwq = (struct eppoll_entry *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
	if (unlikely(!pwq)) {
		epq->epi = nullptr;
		return;
	}
	init_wait_entry(&pwq->wait, 0);
	pwq->wait.private_ = nullptr;
	pwq->wait.func = ep_poll_callback;
	pwq->whead = whead;
	pwq->base = epi;
	if (epi->event.events & EPOLLEXCLUSIVE)
		add_wait_queue_exclusive(whead, &pwq->wait);
	else
		add_wait_queue(whead, &pwq->wait);
	pwq->next = epi->pwqlist;
	epi->pwqlist = pwq;
}

/* ---- the item tree and the files' item lists ----------------------------- */

void ep_rbtree_insert(struct eventpoll *ep, struct epitem *epi)
{
	struct rbtree_node **p = &ep->rbr.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*p) {
		parent = *p;
		struct epitem *epic = rb_entry(parent, struct epitem, rbn);
		if (ep_cmp_ffd(&epi->ffd, &epic->ffd) > 0) {
			p = &parent->rb_right;
			leftmost = false;
		} else {
			p = &parent->rb_left;
		}
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color_cached(&epi->rbn, &ep->rbr, leftmost);
}

struct epitem *ep_find(struct eventpoll *ep, struct file *file, int fd)
{
	struct epoll_filefd ffd = { file, fd };
	for (struct rbtree_node *rbp = ep->rbr.rb_root.rb_node; rbp;) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		int kcmp = ep_cmp_ffd(&ffd, &epi->ffd);
		if (kcmp > 0)
			rbp = rbp->rb_right;
		else if (kcmp < 0)
			rbp = rbp->rb_left;
		else
			return epi;
	}
	return nullptr;
}

void free_ephead(struct epitems_head *head)
{
	if (head)
		kmem_cache_free(ephead_cache, head);
}

void list_file(struct file *file)
{
	struct epitems_head *head = container_of(file->f_ep, struct epitems_head, epitems);
	if (!head->next) {
		head->next = tfile_check_list;
		tfile_check_list = head;
	}
}

void unlist_file(struct epitems_head *head)
{
	struct epitems_head *to_free = head;
	struct hlist_node *p = rcu_dereference(head->epitems.first);
	if (p) {
		struct epitem *epi = hlist_entry(p, struct epitem, fllink);
		spin_lock(&epi->ffd.file->f_lock);
		if (!hlist_empty(&head->epitems))
			to_free = nullptr;
		head->next = nullptr;
		spin_unlock(&epi->ffd.file->f_lock);
	}
	free_ephead(to_free);
}

void clear_tfile_check_list()
{
	rcu_read_lock();
	while (tfile_check_list != EP_UNACTIVE_HEAD) {
		struct epitems_head *head = tfile_check_list;
		tfile_check_list = head->next;
		unlist_file(head);
	}
	rcu_read_unlock();
}

int attach_epitem(struct file *file, struct epitem *epi)
{
	struct epitems_head *to_free = nullptr;
	struct hlist_head *head = nullptr;
	struct eventpoll *ep = nullptr;

	if (file->f_op == &eventpoll_fops)
		ep = (struct eventpoll *)file->private_data;
	if (ep) {
		head = &ep->refs;
	} else if (!READ_ONCE(file->f_ep)) {
allocate:
		to_free = (struct epitems_head *)kmem_cache_zalloc(ephead_cache, GFP_KERNEL);
		if (!to_free)
			return -ENOMEM;
		head = &to_free->epitems;
	}
	spin_lock(&file->f_lock);
	if (!file->f_ep) {
		if (unlikely(!head)) {
			spin_unlock(&file->f_lock);
			goto allocate;
		}
		WRITE_ONCE(file->f_ep, head);
		to_free = nullptr;
	}
	hlist_add_head_rcu(&epi->fllink, file->f_ep);
	spin_unlock(&file->f_lock);
	free_ephead(to_free);
	return 0;
}

void ep_remove_wait_queue(struct eppoll_entry *pwq)
{
	rcu_read_lock();
	struct waitqueue_head *whead = smp_load_acquire(&pwq->whead);
	if (whead)
		remove_wait_queue(whead, &pwq->wait);
	rcu_read_unlock();
}

void ep_unregister_pollwait(struct epitem *epi)
{
	struct eppoll_entry **p = &epi->pwqlist, *pwq;
	while ((pwq = *p) != nullptr) {
		*p = pwq->next;
		ep_remove_wait_queue(pwq);
		kmem_cache_free(pwq_cache, pwq);
	}
}

void epi_rcu_free(struct rcu_head *head)
{
	kmem_cache_free(epi_cache, container_of(head, struct epitem, rcu));
}

/* Takes an item out of everything it is on; ep->mtx held. */
void ep_remove(struct eventpoll *ep, struct epitem *epi)
{
	struct file *file = epi->ffd.file;
	struct epitems_head *to_free = nullptr;

	ep_unregister_pollwait(epi);

	spin_lock(&file->f_lock);
	struct hlist_head *head = file->f_ep;
	if (head->first == &epi->fllink && !epi->fllink.next) {
		WRITE_ONCE(file->f_ep, (struct hlist_head *)nullptr);
		if (file->f_op != &eventpoll_fops) {
			struct epitems_head *v = container_of(head, struct epitems_head, epitems);
			if (!smp_load_acquire(&v->next))
				to_free = v;
		}
	}
	hlist_del_rcu(&epi->fllink);
	spin_unlock(&file->f_lock);
	free_ephead(to_free);

	rb_erase_cached(&epi->rbn, &ep->rbr);

	write_lock_irq(&ep->lock);
	if (ep_is_linked(epi))
		list_del_init(&epi->rdllink);
	write_unlock_irq(&ep->lock);

	wakeup_source_unregister(ep_wakeup_source(epi));
	call_rcu(&epi->rcu, epi_rcu_free);
	percpu_counter_dec(&ep->user->epoll_watches);
}

/* ---- the loop and path checks -------------------------------------------- */

int path_count_inc(int nests)
{
	/* Direct watchers are never limited. */
	if (nests == 0)
		return 0;
	if (++path_count[nests] > path_limits[nests])
		return -1;
	return 0;
}

int reverse_path_check_proc(struct hlist_head *refs, int depth)
{
	int error = 0;
	struct epitem *epi;
	if (depth > EP_MAX_NESTS)
		return -1;
	hlist_for_each_entry_rcu (epi, refs, fllink) {
		struct hlist_head *next_refs = &epi->ep->refs;
		if (hlist_empty(next_refs))
			error = path_count_inc(depth);
		else
			error = reverse_path_check_proc(next_refs, depth + 1);
		if (error)
			break;
	}
	return error;
}

int reverse_path_check()
{
	for (struct epitems_head *p = tfile_check_list; p != EP_UNACTIVE_HEAD; p = p->next) {
		for (int &c : path_count)
			c = 0;
		rcu_read_lock();
		int error = reverse_path_check_proc(&p->epitems, 0);
		rcu_read_unlock();
		if (error)
			return error;
	}
	return 0;
}

int ep_loop_check_proc(struct eventpoll *ep, int depth)
{
	int error = 0;
	mutex_lock(&ep->mtx);
	ep->gen = loop_check_gen;
	for (struct rbtree_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		if (unlikely(epi->ffd.file->f_op == &eventpoll_fops)) {
			auto *ep_tovisit = (struct eventpoll *)epi->ffd.file->private_data;
			if (ep_tovisit->gen == loop_check_gen)
				continue;
			if (ep_tovisit == inserting_into || depth > EP_MAX_NESTS)
				error = -1;
			else
				error = ep_loop_check_proc(ep_tovisit, depth + 1);
			if (error)
				break;
		} else {
			/* Every file reachable from the new edge gets its
			 * wake-up paths counted. */
			list_file(epi->ffd.file);
		}
	}
	mutex_unlock(&ep->mtx);
	return error;
}

int ep_loop_check(struct eventpoll *ep, struct eventpoll *to)
{
	inserting_into = ep;
	return ep_loop_check_proc(to, 0);
}

/* ---- insert, modify ------------------------------------------------------ */

int ep_insert(struct eventpoll *ep, const struct epoll_event *event, struct file *tfile, int fd, bool full_check)
{
	struct eventpoll *tep = nullptr;
	struct ep_pqueue epq;
	bool pwake = false;

	if (tfile->f_op == &eventpoll_fops)
		tep = (struct eventpoll *)tfile->private_data;

	if (percpu_counter_compare(&ep->user->epoll_watches, max_user_watches) >= 0)
		return -ENOSPC;
	percpu_counter_inc(&ep->user->epoll_watches);

	auto *epi = (struct epitem *)kmem_cache_zalloc(epi_cache, GFP_KERNEL);
	if (!epi) {
		percpu_counter_dec(&ep->user->epoll_watches);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&epi->rdllink);
	epi->ep = ep;
	epi->ffd.file = tfile;
	epi->ffd.fd = fd;
	epi->event = *event;
	epi->next = EP_UNACTIVE_PTR;

	if (tep)
		mutex_lock(&tep->mtx);
	if (unlikely(attach_epitem(tfile, epi) < 0)) {
		if (tep)
			mutex_unlock(&tep->mtx);
		kmem_cache_free(epi_cache, epi);
		percpu_counter_dec(&ep->user->epoll_watches);
		return -ENOMEM;
	}
	if (full_check && !tep)
		list_file(tfile);
	ep_rbtree_insert(ep, epi);
	if (tep)
		mutex_unlock(&tep->mtx);

	if (unlikely(full_check && reverse_path_check())) {
		ep_remove(ep, epi);
		return -EINVAL;
	}
	if (epi->event.events & EPOLLWAKEUP) {
		int error = ep_create_wakeup_source(epi);
		if (error) {
			ep_remove(ep, epi);
			return error;
		}
	}

	/* Hook into the file's queues and learn what is pending now. */
	epq.epi = epi;
	init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
	unsigned int revents = ep_item_poll(epi, &epq.pt, 1);
	if (unlikely(!epq.epi)) {
		ep_remove(ep, epi);
		return -ENOMEM;
	}

	write_lock_irq(&ep->lock);
	if (revents && !ep_is_linked(epi)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		ep_pm_stay_awake(epi);
		if (waitqueue_active(&ep->wq))
			wake_up(&ep->wq);
		if (waitqueue_active(&ep->poll_wait))
			pwake = true;
	}
	write_unlock_irq(&ep->lock);
	if (pwake)
		ep_poll_safewake(ep);
	return 0;
}

int ep_modify(struct eventpoll *ep, struct epitem *epi, const struct epoll_event *event)
{
	bool pwake = false;
	poll_table pt;

	init_poll_funcptr(&pt, nullptr);
	WRITE_ONCE(epi->event.events, event->events);
	epi->event.data = event->data;
	if (epi->event.events & EPOLLWAKEUP) {
		if (!ep_has_wakeup_source(epi))
			(void)ep_create_wakeup_source(epi);
	} else if (ep_has_wakeup_source(epi)) {
		ep_destroy_wakeup_source(epi);
	}
	/* The new mask is visible before the poll below reads the file's
	 * state, so a wake-up either sees the mask or is seen by the poll. */
	smp_mb();
	if (ep_item_poll(epi, &pt, 1)) {
		write_lock_irq(&ep->lock);
		if (!ep_is_linked(epi)) {
			list_add_tail(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
			if (waitqueue_active(&ep->wq))
				wake_up(&ep->wq);
			if (waitqueue_active(&ep->poll_wait))
				pwake = true;
		}
		write_unlock_irq(&ep->lock);
	}
	if (pwake)
		ep_poll_safewake(ep);
	return 0;
}

/* ---- harvesting and waiting ---------------------------------------------- */

int ep_send_events(struct eventpoll *ep, struct epoll_event __user *events, int maxevents)
{
	struct epitem *epi, *tmp;
	LIST_HEAD(txlist);
	poll_table pt;
	int res = 0;

	if (fatal_signal_pending(current))
		return -EINTR;
	init_poll_funcptr(&pt, nullptr);
	mutex_lock(&ep->mtx);
	ep_start_scan(ep, &txlist);
	list_for_each_entry_safe (epi, tmp, &txlist, rdllink) {
		if (res >= maxevents)
			break;
		if (struct wakeup_source *ws = ep_wakeup_source(epi)) {
			if (ws->active)
				__pm_stay_awake(ep->ws);
			__pm_relax(ws);
		}
		list_del_init(&epi->rdllink);
		unsigned int revents = ep_item_poll(epi, &pt, 1);
		if (!revents)
			continue;
		struct epoll_event out = {};
		out.events = revents;
		out.data = epi->event.data;
		if (copy_to_user(&events[res], &out, sizeof(out))) {
			list_add(&epi->rdllink, &txlist);
			ep_pm_stay_awake(epi);
			if (!res)
				res = -EFAULT;
			break;
		}
		res++;
		if (epi->event.events & EPOLLONESHOT) {
			epi->event.events &= EP_PRIVATE_BITS;
		} else if (!(epi->event.events & EPOLLET)) {
			/* Level-triggered: the next wait polls it again.
			 * Callbacks use the overflow list meanwhile, so the
			 * ready list is ours under mtx. */
			list_add_tail(&epi->rdllink, &ep->rdllist);
			ep_pm_stay_awake(epi);
		}
	}
	ep_done_scan(ep, &txlist);
	mutex_unlock(&ep->mtx);
	return res;
}

/* A sleeper's wake function: wakes it and takes it off the queue, so a
 * wake-up of one exclusive waiter reaches exactly one. */
int ep_autoremove_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	list_del(&wq_entry->entry);
	/* Release: the sleeper tests the entry's emptiness without the lock. */
	__atomic_store_n(&wq_entry->entry.prev, &wq_entry->entry, __ATOMIC_RELAXED);
	__atomic_store_n(&wq_entry->entry.next, &wq_entry->entry, __ATOMIC_RELEASE);
	return ret;
}

/* Waits for events until the absolute monotonic end time (none: without
 * limit; zero: not at all) and harvests them. */
int ep_poll(struct eventpoll *ep, struct epoll_event __user *events, int maxevents, struct timespec64 *timeout)
{
	int res;
	bool eavail, timed_out = false;
	u64 slack = 0;
	ktime_t expires, *to = nullptr;
	struct wait_entry wait;

	if (timeout && (timeout->tv_sec | timeout->tv_nsec)) {
		slack = select_estimate_accuracy(timeout);
		to = &expires;
		*to = timespec64_to_ktime(*timeout);
	} else if (timeout) {
		timed_out = true;	/* 0: do not block */
	}

	eavail = ep_events_available(ep);
	for (;;) {
		if (eavail) {
			res = ep_send_events(ep, events, maxevents);
			if (res)
				return res;
		}
		if (timed_out)
			return 0;
		/* No socket exists to busy-poll a queue of. */
		if (signal_pending(current))
			return -EINTR;

		init_wait_entry(&wait, 0);
		wait.func = ep_autoremove_wake_function;
		write_lock_irq(&ep->lock);
		__set_current_state(TASK_INTERRUPTIBLE);
		eavail = ep_events_available(ep);
		if (!eavail) {
			spin_lock(&ep->wq.lock);
			__add_wait_queue_exclusive(&ep->wq, &wait);
			spin_unlock(&ep->wq.lock);
		}
		write_unlock_irq(&ep->lock);

		if (!eavail)
			timed_out = !schedule_hrtimeout_range(to, slack, HRTIMER_MODE_ABS);
		__set_current_state(TASK_RUNNING);

		/* Woken or timed out: look again.  After a time-out, only an
		 * entry a waker already took off means events came. */
		eavail = true;
		if (!list_empty_careful(&wait.entry)) {
			write_lock_irq(&ep->lock);
			spin_lock(&ep->wq.lock);
			if (timed_out)
				eavail = list_empty(&wait.entry);
			list_del_init(&wait.entry);
			spin_unlock(&ep->wq.lock);
			write_unlock_irq(&ep->lock);
		}
	}
}

int do_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, struct timespec64 *to)
{
	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events, (unsigned long)maxevents * sizeof(struct epoll_event)))
		return -EFAULT;
	struct fd f = fdget((unsigned)epfd);
	if (!f.file)
		return -EBADF;
	int error = -EINVAL;
	if (f.file->f_op == &eventpoll_fops)
		error = ep_poll((struct eventpoll *)f.file->private_data, events, maxevents, to);
	fdput(f);
	return error;
}

/* Installs the temporary mask, waits, and puts the old mask back unless the
 * wait was interrupted: then it goes back after the handler ran. */
int do_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, struct timespec64 *to,
		   const u64 __user *sigmask, size_t sigsetsize)
{
	int error = set_user_sigmask(sigmask, sigsetsize);
	if (error)
		return error;
	error = do_epoll_wait(epfd, events, maxevents, to);
	if (error != -EINTR)
		restore_saved_sigmask();
	return error;
}

struct timespec64 *ep_timeout_to_timespec(struct timespec64 *to, long ms)
{
	if (ms < 0)
		return nullptr;
	if (!ms) {
		to->tv_sec = 0;
		to->tv_nsec = 0;
		return to;
	}
	struct timespec64 now, rel;
	rel.tv_sec = ms / MSEC_PER_SEC;
	rel.tv_nsec = NSEC_PER_MSEC * (ms % MSEC_PER_SEC);
	ktime_get_ts64(&now);
	*to = timespec64_add_safe(now, rel);
	return to;
}

/* ---- the instance file --------------------------------------------------- */

void ep_free(struct eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(ep);

	mutex_lock(&epmutex);
	/* First unhook every item from its queues, so no callback runs on
	 * an item being freed below. */
	for (struct rbtree_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		ep_unregister_pollwait(rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_lock(&ep->mtx);
	while (struct rbtree_node *rbp = rb_first_cached(&ep->rbr)) {
		ep_remove(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_unlock(&ep->mtx);
	mutex_unlock(&epmutex);
	free_uid(ep->user);
	wakeup_source_unregister(ep->ws);
	kfree(ep);
}

int ep_eventpoll_release(struct inode *, struct file *file)
{
	if (struct eventpoll *ep = (struct eventpoll *)file->private_data)
		ep_free(ep);
	return 0;
}

void ep_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventpoll *ep = (struct eventpoll *)f->private_data;
	mutex_lock(&ep->mtx);
	for (struct rbtree_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		struct inode *inode = file_inode(epi->ffd.file);
		seq_printf(m, "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x\n", epi->ffd.fd,
			   epi->event.events, (unsigned long long)epi->event.data, (long long)epi->ffd.file->f_pos,
			   (unsigned long)inode->i_ino, inode->i_sb->s_dev);
		if (seq_has_overflowed(m))
			break;
	}
	mutex_unlock(&ep->mtx);
}

loff_t ep_noop_llseek(struct file *file, loff_t, int)
{
	return file->f_pos;
}

const struct file_operations eventpoll_fops = {
	.llseek = ep_noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

int ep_alloc(struct eventpoll **pep)
{
	auto *ep = (struct eventpoll *)kzalloc(sizeof(struct eventpoll), GFP_KERNEL);
	if (unlikely(!ep))
		return -ENOMEM;
	__mutex_init(&ep->mtx, "&ep->mtx", nullptr);
	rwlock_init(&ep->lock);
	__init_waitqueue_head(&ep->wq, "&ep->wq", nullptr);
	__init_waitqueue_head(&ep->poll_wait, "&ep->poll_wait", nullptr);
	INIT_LIST_HEAD(&ep->rdllist);
	ep->rbr = RB_ROOT_CACHED;
	ep->ovflist = EP_UNACTIVE_PTR;
	*pep = ep;
	return 0;
}

struct ctl_table epoll_table[] = {
	{ .procname = "max_user_watches", .data = &max_user_watches, .maxlen = sizeof(max_user_watches),
	  .mode = 0644, .proc_handler = proc_doulongvec_minmax, .extra1 = &long_zero, .extra2 = &long_max },
	{},
};


} // namespace

long max_user_watches;

extern "C" int __init eventpoll_init(void)
{
	/* 4% of low memory, in items with one poll entry each. */
	max_user_watches = (long)(((totalram_pages() / 25) << PAGE_SHIFT) / EP_ITEM_COST);
	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(struct epitem), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(struct eppoll_entry), 0, SLAB_PANIC | SLAB_ACCOUNT,
				      nullptr);
	register_sysctl("fs/epoll", epoll_table);
	ephead_cache = kmem_cache_create("ep_head", sizeof(struct epitems_head), 0, SLAB_PANIC | SLAB_ACCOUNT,
					 nullptr);
	return 0;
}
fs_initcall(eventpoll_init);

bool is_file_epoll(const struct file *f)
{
	return f->f_op == &eventpoll_fops;
}

int do_epoll_create(int flags)
{
	if (flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	struct eventpoll *ep = nullptr;
	int error = ep_alloc(&ep);
	if (error < 0)
		return error;
	ep->user = get_uid(current_user());
	int fd = get_unused_fd_flags((unsigned)(O_RDWR | (flags & O_CLOEXEC_BIT)));
	if (fd < 0) {
		error = fd;
		goto out_free_ep;
	}
	{
		struct file *file = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, O_RDWR | (flags & O_CLOEXEC_BIT));
		if (IS_ERR(file)) {
			error = (int)PTR_ERR(file);
			put_unused_fd((unsigned)fd);
			goto out_free_ep;
		}
		ep->file = file;
		fd_install((unsigned)fd, file);
	}
	return fd;
out_free_ep:
	free_uid(ep->user);
	kfree(ep);
	return error;
}

int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock)
{
	int error = -EBADF;
	bool full_check = false;
	struct eventpoll *ep, *tep = nullptr;
	struct epitem *epi;
	struct fd tf;
	auto lock = [nonblock](struct mutex *m) -> int {
		if (!nonblock) {
			mutex_lock(m);
			return 0;
		}
		return mutex_trylock(m) ? 0 : -EAGAIN;
	};

	struct fd f = fdget((unsigned)epfd);
	if (!f.file)
		return -EBADF;
	tf = fdget((unsigned)fd);
	if (!tf.file)
		goto error_fput;
	error = -EPERM;
	if (!tf.file->f_op->poll)
		goto error_tgt_fput;
	/* Keeping the system awake is a privilege; without it the bit is
	 * dropped, not refused. */
	if (ep_op_has_event(op) && (epds->events & EPOLLWAKEUP) && !capable(CAP_BLOCK_SUSPEND))
		epds->events &= ~EPOLLWAKEUP;
	error = -EINVAL;
	if (f.file == tf.file || f.file->f_op != &eventpoll_fops)
		goto error_tgt_fput;
	if (ep_op_has_event(op) && (epds->events & EPOLLEXCLUSIVE)) {
		if (op == EPOLL_CTL_MOD)
			goto error_tgt_fput;
		if (op == EPOLL_CTL_ADD &&
		    (tf.file->f_op == &eventpoll_fops || (epds->events & ~EPOLLEXCLUSIVE_OK_BITS)))
			goto error_tgt_fput;
	}

	ep = (struct eventpoll *)f.file->private_data;
	error = lock(&ep->mtx);
	if (error)
		goto error_tgt_fput;
	if (op == EPOLL_CTL_ADD) {
		if (READ_ONCE(f.file->f_ep) || ep->gen == loop_check_gen || tf.file->f_op == &eventpoll_fops) {
			/* The new edge can join paths: take the topology
			 * lock, then check loops and path lengths. */
			mutex_unlock(&ep->mtx);
			error = lock(&epmutex);
			if (error)
				goto error_tgt_fput;
			loop_check_gen++;
			full_check = true;
			if (tf.file->f_op == &eventpoll_fops) {
				tep = (struct eventpoll *)tf.file->private_data;
				error = -ELOOP;
				if (ep_loop_check(ep, tep) != 0)
					goto error_tgt_fput;
			}
			error = lock(&ep->mtx);
			if (error)
				goto error_tgt_fput;
		}
	}

	epi = ep_find(ep, tf.file, fd);
	error = -EINVAL;
	switch (op) {
	case EPOLL_CTL_ADD:
		if (!epi) {
			epds->events |= EPOLLERR | EPOLLHUP;
			error = ep_insert(ep, epds, tf.file, fd, full_check);
		} else {
			error = -EEXIST;
		}
		break;
	case EPOLL_CTL_DEL:
		if (epi) {
			ep_remove(ep, epi);
			error = 0;
		} else {
			error = -ENOENT;
		}
		break;
	case EPOLL_CTL_MOD:
		if (epi) {
			if (!(epi->event.events & EPOLLEXCLUSIVE)) {
				epds->events |= EPOLLERR | EPOLLHUP;
				error = ep_modify(ep, epi, epds);
			}
		} else {
			error = -ENOENT;
		}
		break;
	}
	mutex_unlock(&ep->mtx);

error_tgt_fput:
	if (full_check) {
		clear_tfile_check_list();
		loop_check_gen++;
		mutex_unlock(&epmutex);
	}
	fdput(tf);
error_fput:
	fdput(f);
	return error;
}

void eventpoll_release_file(struct file *file)
{
	mutex_lock(&epmutex);
	if (unlikely(!file->f_ep)) {
		mutex_unlock(&epmutex);
		return;
	}
	struct epitem *epi;
	struct hlist_node *next;
	hlist_for_each_entry_safe (epi, next, file->f_ep, fllink) {
		struct eventpoll *ep = epi->ep;
		mutex_lock(&ep->mtx);
		ep_remove(ep, epi);
		mutex_unlock(&ep->mtx);
	}
	mutex_unlock(&epmutex);
}

struct file *get_epoll_tfile_raw_ptr(struct file *file, int tfd, unsigned long toff)
{
	if (file->f_op != &eventpoll_fops)
		return (struct file *)ERR_PTR(-EINVAL);
	struct eventpoll *ep = (struct eventpoll *)file->private_data;
	struct file *file_raw = (struct file *)ERR_PTR(-ENOENT);
	mutex_lock(&ep->mtx);
	for (struct rbtree_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		if (epi->ffd.fd != tfd)
			continue;
		if (toff == 0) {
			file_raw = epi->ffd.file;
			break;
		}
		toff--;
	}
	mutex_unlock(&ep->mtx);
	return file_raw;
}

/* ---- the system calls ---------------------------------------------------- */

long sys_epoll_create1(int flags)
{
	return do_epoll_create(flags);
}

long sys_epoll_ctl(int epfd, int op, int fd, struct epoll_event __user *event)
{
	struct epoll_event epds = {};
	if (ep_op_has_event(op) && copy_from_user(&epds, event, sizeof(epds)))
		return -EFAULT;
	return do_epoll_ctl(epfd, op, fd, &epds, false);
}

long sys_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
		     const u64 __user *sigmask, size_t sigsetsize)
{
	struct timespec64 to;
	return do_epoll_pwait(epfd, events, maxevents, ep_timeout_to_timespec(&to, timeout), sigmask, sigsetsize);
}

long sys_epoll_pwait2(int epfd, struct epoll_event __user *events, int maxevents, const void __user *timeout,
		      const u64 __user *sigmask, size_t sigsetsize)
{
	struct timespec64 ts, *to = nullptr;
	if (timeout) {
		if (get_timespec64(&ts, timeout))
			return -EFAULT;
		to = &ts;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	return do_epoll_pwait(epfd, events, maxevents, to, sigmask, sigsetsize);
}
