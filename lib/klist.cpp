/* Reference-counted iterable lists.
 *
 * A node holds one reference for the list while it is live and one per
 * iterator standing on it.  Deleting sets the dead bit in the owner word and
 * drops the list's reference; whoever drops the last reference unlinks the
 * node (under the list lock) and wakes anyone waiting in klist_remove.  A
 * dead node stays linked while referenced, so an iterator's position stays
 * valid; later steps skip it. */
#include <vemar/klist.h>
#include <vemar/lib_wait.h>
#include <vemar/bug.h>
#include <asm/current.h>

/* A task in klist_remove waiting for node to leave its list. */
struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

namespace {

constexpr unsigned long KNODE_DEAD = 1UL;
constexpr unsigned long KNODE_KLIST_MASK = ~KNODE_DEAD;

/* Every removal waiter of the system; the lock nests inside list locks
 * (a release runs under its list's lock). */
LIST_HEAD(klist_remove_waiters);
DEFINE_SPINLOCK(klist_remove_lock);
/* Waiters sleep here and each re-checks its own woken flag. */
DECLARE_WAIT_QUEUE_HEAD(klist_remove_wq);

inline struct klist *knode_klist(struct klist_node *knode)
{
	return (struct klist *)((unsigned long)knode->n_klist & KNODE_KLIST_MASK);
}

inline bool knode_dead(struct klist_node *knode)
{
	return (unsigned long)knode->n_klist & KNODE_DEAD;
}

inline void knode_set_klist(struct klist_node *knode, struct klist *klist)
{
	knode->n_klist = klist;
	/* No node starts its life dead. */
	WARN_ON(knode_dead(knode));
}

inline void knode_kill(struct klist_node *knode)
{
	WARN_ON(knode_dead(knode));
	knode->n_klist = (void *)((unsigned long)knode->n_klist | KNODE_DEAD);
}

inline struct klist_node *to_klist_node(struct list_head *n)
{
	return container_of(n, struct klist_node, n_node);
}

void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

void add_head(struct klist *k, struct klist_node *n)
{
	scoped_spinlock guard(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void add_tail(struct klist *k, struct klist_node *n)
{
	scoped_spinlock guard(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

/* The last reference went: called with the list lock held. */
void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);
	struct klist_waiter *waiter, *tmp;
	bool woke = false;

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);

	spin_lock(&klist_remove_lock);
	list_for_each_entry_safe(waiter, tmp, &klist_remove_waiters, list) {
		if (waiter->node != n)
			continue;
		list_del(&waiter->list);
		/* The waiter may return as soon as it sees this: its record
		 * lives on its stack and is not touched afterwards. */
		WRITE_ONCE(waiter->woken, 1);
		woke = true;
	}
	spin_unlock(&klist_remove_lock);
	if (woke) {
		smp_mb();
		wake_up_all(&klist_remove_wq);
	}
	knode_set_klist(n, nullptr);
}

int klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

void klist_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	spin_lock(&k->k_lock);
	if (kill)
		knode_kill(n);
	if (!klist_dec_and_del(n))
		put = nullptr;
	spin_unlock(&k->k_lock);
	if (put)
		put(n);
}

} // namespace

extern "C" {

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	add_head(k, n);
}

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	add_tail(k, n);
}

void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	scoped_spinlock guard(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	scoped_spinlock guard(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

void klist_del(struct klist_node *n)
{
	klist_put(n, true);
}

void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	spin_lock(&klist_remove_lock);
	list_add(&waiter.list, &klist_remove_waiters);
	spin_unlock(&klist_remove_lock);

	klist_del(n);

	wait_event(klist_remove_wq, READ_ONCE(waiter.woken));
}

int klist_node_attached(struct klist_node *n)
{
	return READ_ONCE(n->n_klist) != nullptr;
}

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	/* A node whose count already reached zero is on its way out. */
	if (n && kref_get_unless_zero(&n->n_ref))
		i->i_cur = n;
}

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

struct klist_node *klist_prev(struct klist_iter *i)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct list_head *head = &i->i_klist->k_list;
	struct list_head *prev;
	unsigned long flags;

	spin_lock_irqsave(&i->i_klist->k_lock, flags);

	if (last) {
		/* Take the neighbour before dropping our reference: the drop
		 * may unlink last. */
		prev = last->n_node.prev;
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		prev = head->prev;
	}

	i->i_cur = nullptr;
	while (prev != head) {
		struct klist_node *n = to_klist_node(prev);
		if (likely(!knode_dead(n))) {
			kref_get(&n->n_ref);
			i->i_cur = n;
			break;
		}
		prev = prev->prev;
	}

	spin_unlock_irqrestore(&i->i_klist->k_lock, flags);

	if (put && last)
		put(last);
	return i->i_cur;
}

struct klist_node *klist_next(struct klist_iter *i)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct list_head *head = &i->i_klist->k_list;
	struct list_head *next;
	unsigned long flags;

	spin_lock_irqsave(&i->i_klist->k_lock, flags);

	if (last) {
		next = last->n_node.next;
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		next = head->next;
	}

	i->i_cur = nullptr;
	while (next != head) {
		struct klist_node *n = to_klist_node(next);
		if (likely(!knode_dead(n))) {
			kref_get(&n->n_ref);
			i->i_cur = n;
			break;
		}
		next = next->next;
	}

	spin_unlock_irqrestore(&i->i_klist->k_lock, flags);

	if (put && last)
		put(last);
	return i->i_cur;
}

} // extern "C"
