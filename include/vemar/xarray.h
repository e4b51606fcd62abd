/* The XArray: a sparse array of pointers indexed by an unsigned long, built
 * as a 64-way radix tree whose nodes it shares with the radix tree, the IDR
 * and the IDA.  Readers walk it under RCU without locks and restart when they
 * meet a retry entry; writers hold xa_lock.  Three interfaces: xa_* take the
 * lock themselves, __xa_* expect it held (and may drop it to allocate), and
 * the cursor (xas_*) walks step by step under the caller's lock or RCU. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/gfp.h>
#include <vemar/spinlock.h>
#include <vemar/rcupdate.h>
#include <vemar/errno.h>
#include <vemar/bug.h>

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS 1
#define XA_BITS_PER_LONG 64

typedef unsigned int xa_mark_t;
#define XA_MARK_0 0U
#define XA_MARK_1 1U
#define XA_MARK_2 2U
#define XA_PRESENT 8U
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

#define XA_FLAGS_LOCK_IRQ 0x1U
#define XA_FLAGS_LOCK_BH 0x2U
#define XA_FLAGS_TRACK_FREE 0x4U
#define XA_FLAGS_ZERO_BUSY 0x8U
#define XA_FLAGS_ALLOC_WRAPPED 0x10U
#define XA_FLAGS_ACCOUNT 0x20U
#define XA_FLAGS_MARK(mark) (1U << (25 + (mark)))
#define XA_FLAGS_MARK_MASK (XA_FLAGS_MARK(0) | XA_FLAGS_MARK(1) | XA_FLAGS_MARK(2))
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)
static_assert(XA_FLAGS_ALLOC == 0x2000004U);

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void *xa_head;
};
static_assert(sizeof(spinlock_t) == 4);

#define XARRAY_INIT(name, flags) { __SPIN_LOCK_UNLOCKED(name.xa_lock), (flags), nullptr }
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

/* One tree node.  The name is shared with the radix-tree interface, whose
 * "root" is this node's array and whose tags are these marks. */
struct radix_tree_node {
	u8 shift;
	u8 offset;
	u8 count;
	u8 nr_values;
	struct radix_tree_node *parent;
	struct xarray *array;
	union {
		struct list_head private_list;
		struct rcu_head rcu_head;
	};
	void *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};
#define xa_node radix_tree_node
static_assert(sizeof(unsigned long) * 8 == XA_BITS_PER_LONG);

/* Set in a node's array field once it is queued for freeing. */
#define XA_RCU_FREE ((struct xarray *)1)

typedef void (*xa_update_node_t)(struct radix_tree_node *node);

struct xarray_cursor {
	struct xarray *xa;
	unsigned long xa_index;
	u8 xa_shift;
	u8 xa_sibs;
	u8 xa_offset;
	u8 xa_pad;
	struct radix_tree_node *xa_node;
	struct radix_tree_node *xa_alloc;
	xa_update_node_t xa_update;
};
typedef struct xarray_cursor xa_state;

struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(_min, _max) ((struct xa_limit){ .max = (_max), .min = (_min) })
#define xa_limit_32b XA_LIMIT(0, 0xffffffffU)
#define xa_limit_31b XA_LIMIT(0, 0x7fffffffU)
#define xa_limit_16b XA_LIMIT(0, 0xffffU)

/* ---- entries ---- */

static inline void *xa_mk_value(unsigned long v) { return (void *)((v << 1) | 1); }
static inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
static inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }

static inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
static inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
static inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }

#define XA_RETRY_ENTRY xa_mk_internal(256)
#define XA_ZERO_ENTRY xa_mk_internal(257)
static_assert(((256UL << 2) | 2) == 0x402);

static inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
static inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }
static inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (unsigned long)entry > 4096; }
static inline struct radix_tree_node *xa_to_node(const void *entry)
{
	return (struct radix_tree_node *)((unsigned long)entry - 2);
}
static inline void *xa_mk_node(const struct radix_tree_node *node) { return (void *)((unsigned long)node | 2); }
static inline void *xa_mk_sibling(unsigned int offset) { return xa_mk_internal(offset); }
static inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < (unsigned long)xa_mk_sibling(XA_CHUNK_SIZE - 1);
}
static inline bool xa_is_err(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry >= (unsigned long)xa_mk_internal(-4095L);
}
static inline int xa_err(const void *entry)
{
	return xa_is_err(entry) ? (int)((long)entry >> 2) : 0;
}
#define XA_ERROR(errno) ((struct radix_tree_node *)xa_mk_internal((unsigned long)(long)(errno)))
/* Sibling and retry entries (and the small reserved values) may only be
 * placed by the cursor interface. */
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}
static inline bool xa_is_pointer_ok(const void *entry) { return !xa_is_internal(entry); }

/* ---- the array root ---- */

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}
static inline void xa_init(struct xarray *xa) { xa_init_flags(xa, 0); }
static inline bool xa_empty(const struct xarray *xa) { return READ_ONCE(xa->xa_head) == nullptr; }
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}
static inline bool xa_track_free(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_TRACK_FREE; }
static inline bool xa_zero_busy(const struct xarray *xa) { return xa->xa_flags & XA_FLAGS_ZERO_BUSY; }

#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

__BEGIN_DECLS
void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
int xa_get_order(struct xarray *xa, unsigned long index);
void xa_destroy(struct xarray *xa);
void xa_delete_node(struct radix_tree_node *node, xa_update_node_t update);

void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp);

void *xas_load(struct xarray_cursor *xas);
void *xas_store(struct xarray_cursor *xas, void *entry);
void *xas_find(struct xarray_cursor *xas, unsigned long max);
void *xas_find_marked(struct xarray_cursor *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xarray_cursor *xas);
bool xas_get_mark(const struct xarray_cursor *xas, xa_mark_t mark);
void xas_set_mark(const struct xarray_cursor *xas, xa_mark_t mark);
void xas_clear_mark(const struct xarray_cursor *xas, xa_mark_t mark);
void xas_init_marks(const struct xarray_cursor *xas);
void xas_pause(struct xarray_cursor *xas);
void *__xas_next(struct xarray_cursor *xas);
void *__xas_prev(struct xarray_cursor *xas);
void xas_create_range(struct xarray_cursor *xas);
void xas_split_alloc(struct xarray_cursor *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(struct xarray_cursor *xas, void *entry, unsigned int order);
bool xas_nomem(struct xarray_cursor *xas, gfp_t gfp);
void xas_destroy(struct xarray_cursor *xas);
__END_DECLS

/* ---- inline cursor operations ---- */

#define XAS_BOUNDS ((struct radix_tree_node *)1UL)
#define XAS_RESTART ((struct radix_tree_node *)3UL)

#define __XA_STATE(array, index, shift, sibs)                                                  \
	{                                                                                       \
		.xa = (array), .xa_index = (index), .xa_shift = (shift), .xa_sibs = (sibs),     \
		.xa_offset = 0, .xa_pad = 0, .xa_node = XAS_RESTART, .xa_alloc = nullptr,       \
		.xa_update = nullptr                                                            \
	}
#define XA_STATE(name, array, index) struct xarray_cursor name = __XA_STATE(array, index, 0, 0)
#define XA_STATE_ORDER(name, array, index, order)                                           \
	struct xarray_cursor name = __XA_STATE(array, (index) >> (order) << (order),           \
					      (order) - ((order) % XA_CHUNK_SHIFT),              \
					      (1U << ((order) % XA_CHUNK_SHIFT)) - 1)

static inline int xas_error(const struct xarray_cursor *xas) { return xa_err(xas->xa_node); }
static inline void xas_set_err(struct xarray_cursor *xas, long err) { xas->xa_node = XA_ERROR(err); }
static inline bool xas_invalid(const struct xarray_cursor *xas) { return (unsigned long)xas->xa_node & 3; }
static inline bool xas_valid(const struct xarray_cursor *xas) { return !xas_invalid(xas); }
static inline bool xas_is_node(const struct xarray_cursor *xas) { return xas_valid(xas) && xas->xa_node; }
static inline bool xas_not_node(const struct radix_tree_node *node) { return ((unsigned long)node & 3) || !node; }
static inline bool xas_top(const struct radix_tree_node *node) { return node <= XAS_RESTART; }
static inline void xas_reset(struct xarray_cursor *xas) { xas->xa_node = XAS_RESTART; }
static inline bool xas_retry(struct xarray_cursor *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}
static inline void xas_set(struct xarray_cursor *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_order(struct xarray_cursor *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < XA_BITS_PER_LONG ? (index >> order) << order : 0;
	xas->xa_shift = order - (order % XA_CHUNK_SHIFT);
	xas->xa_sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_update(struct xarray_cursor *xas, xa_update_node_t update) { xas->xa_update = update; }
static inline unsigned long xas_size(const struct xarray_cursor *xas)
{
	return (xas->xa_sibs + 1UL) << xas->xa_shift;
}

static inline void *xas_next(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return rcu_dereference(node->slots[xas->xa_offset]);
}
static inline void *xas_prev(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return rcu_dereference(node->slots[xas->xa_offset]);
}

#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)

#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_find(xas, max))
#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_find_marked(xas, max, mark))

/* ---- normal-interface conveniences ---- */

static inline void *xa_zero_to_null(void *entry) { return xa_is_zero(entry) ? nullptr : entry; }

static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}
static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}
static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				  gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}
static inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}
static inline void *xa_erase_irq(struct xarray *xa, unsigned long index)
{
	xa_lock_irq(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock_irq(xa);
	return entry;
}
static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}
static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

#define xa_for_each_range(xa, index, entry, start, last)                         \
	for (index = (start), entry = xa_find(xa, &index, last, XA_PRESENT); entry; \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each(xa, index, entry) xa_for_each_range(xa, index, entry, 0, ~0UL)
#define xa_for_each_marked(xa, index, entry, filter)                              \
	for (index = 0, entry = xa_find(xa, &index, ~0UL, filter); entry;          \
	     entry = xa_find_after(xa, &index, ~0UL, filter))
