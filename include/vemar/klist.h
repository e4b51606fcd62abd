/* klist: a spinlock-protected list whose nodes carry reference counts, so
 * an iterator can stand on a node between calls without holding the list
 * lock, and a node can be removed while iterators stand on it.  Removal
 * marks the node dead at once (iterators skip it); it leaves the list when
 * its last reference drops.  The optional get and put callbacks pin and
 * release the containing object while the list or an iterator refers to
 * it; put is always called with the list lock released.  Used by the driver
 * model for the devices of a bus and the children of a device. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/kref.h>

struct klist_node;

struct klist {
	spinlock_t k_lock;
	struct list_head k_list;
	void (*get)(struct klist_node *);
	void (*put)(struct klist_node *);
} __aligned(sizeof(void *));

/* n_klist: the owning klist with bit 0 set once the node is deleted; null
 * while the node is on no list.  Use the functions below, not the field. */
struct klist_node {
	void *n_klist;
	struct list_head n_node;
	struct kref n_ref;
};
static_assert(__builtin_offsetof(struct klist_node, n_node) == sizeof(void *));

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur;
};

#define KLIST_INIT(_name, _get, _put) \
	{ .k_lock = __SPIN_LOCK_UNLOCKED(_name.k_lock), .k_list = LIST_HEAD_INIT(_name.k_list), .get = _get, .put = _put }
#define DEFINE_KLIST(_name, _get, _put) struct klist _name = KLIST_INIT(_name, _get, _put)

__BEGIN_DECLS
void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));
void klist_add_tail(struct klist_node *n, struct klist *k);
void klist_add_head(struct klist_node *n, struct klist *k);
void klist_add_behind(struct klist_node *n, struct klist_node *pos);
void klist_add_before(struct klist_node *n, struct klist_node *pos);
/* Marks n dead and drops the list's reference; does not wait. */
void klist_del(struct klist_node *n);
/* The same, then sleeps until n has left the list. */
void klist_remove(struct klist_node *n);
int klist_node_attached(struct klist_node *n);

void klist_iter_init(struct klist *k, struct klist_iter *i);
void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
void klist_iter_exit(struct klist_iter *i);
struct klist_node *klist_prev(struct klist_iter *i);
struct klist_node *klist_next(struct klist_iter *i);
__END_DECLS
