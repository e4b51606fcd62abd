// The XArray: node management, the cursor walks and the locked and normal
// interfaces built on them.  Every change a reader can see is a release store
// of one slot or of the head; nodes leave the tree only through an RCU grace
// period, so readers need nothing but rcu_read_lock.
#include <vemar/xarray.h>
#include <vemar/radix-tree.h>
#include <vemar/slab.h>
#include <vemar/kernel.h>

namespace {

constexpr unsigned int MARK_LIMIT = XA_MAX_MARKS;

inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(const_cast<struct xarray *>(xa)->xa_head);
}
inline void *xa_entry(const struct radix_tree_node *node, unsigned int offset)
{
	return rcu_dereference(const_cast<struct radix_tree_node *>(node)->slots[offset]);
}
inline struct radix_tree_node *xa_parent(const struct radix_tree_node *node)
{
	return rcu_dereference(const_cast<struct radix_tree_node *>(node)->parent);
}

/* Bits of index below the span of a node of this shift. */
inline unsigned long node_span_mask(unsigned int shift)
{
	return shift + XA_CHUNK_SHIFT >= XA_BITS_PER_LONG ? ~0UL : (1UL << (shift + XA_CHUNK_SHIFT)) - 1;
}
/* The largest index an entry in the head covers. */
inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return node_span_mask(xa_to_node(entry)->shift);
}
inline unsigned int get_offset(unsigned long index, const struct radix_tree_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}
inline unsigned long slot_start(unsigned long index, const struct radix_tree_node *node, unsigned int offset)
{
	return (index & ~node_span_mask(node->shift)) + ((unsigned long)offset << node->shift);
}

/* Mark bits are written under the lock but read locklessly. */
inline bool node_get_mark(const struct radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	return __atomic_load_n(&node->marks[mark][0], __ATOMIC_RELAXED) & (1UL << offset);
}
inline bool node_set_mark(struct radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	return __atomic_fetch_or(&node->marks[mark][0], 1UL << offset, __ATOMIC_RELAXED) & (1UL << offset);
}
inline bool node_clear_mark(struct radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	return __atomic_fetch_and(&node->marks[mark][0], ~(1UL << offset), __ATOMIC_RELAXED) & (1UL << offset);
}
inline bool node_any_mark(const struct radix_tree_node *node, xa_mark_t mark)
{
	return __atomic_load_n(&node->marks[mark][0], __ATOMIC_RELAXED) != 0;
}
inline void node_mark_all(struct radix_tree_node *node, xa_mark_t mark)
{
	__atomic_store_n(&node->marks[mark][0], ~0UL, __ATOMIC_RELAXED);
}
inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	__atomic_fetch_or(&xa->xa_flags, XA_FLAGS_MARK(mark), __ATOMIC_RELAXED);
}
inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	__atomic_fetch_and(&xa->xa_flags, ~XA_FLAGS_MARK(mark), __ATOMIC_RELAXED);
}

inline void *set_bounds(struct xarray_cursor *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

inline void xas_update(struct xarray_cursor *xas, struct radix_tree_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

void xa_node_free(struct radix_tree_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

/* The last index the cursor's operation touches.  An operation that starts
 * at index 0 and spans more than one index must not end up in the head,
 * so it asks for one more. */
unsigned long xas_max(const struct xarray_cursor *xas)
{
	unsigned long max = xas->xa_index;
	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = xas_size(xas) - 1;
		max |= mask;
		if (mask == max && max != ~0UL)
			max++;
	}
	return max;
}

void *xas_start(struct xarray_cursor *xas);

void *xas_reload(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_node;
	if (!node)
		return xa_head(xas->xa);
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(node, (unsigned int)xa_to_sibling(entry));
}

void *xas_descend(struct xarray_cursor *xas, struct radix_tree_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(node, offset);
	xas->xa_node = node;
	if (xa_is_sibling(entry)) {
		offset = (unsigned int)xa_to_sibling(entry);
		entry = xa_entry(node, offset);
	}
	xas->xa_offset = (u8)offset;
	return entry;
}

void *xas_start(struct xarray_cursor *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;
	void *entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->xa_node = nullptr;
	return entry;
}

struct radix_tree_node *xas_alloc(struct xarray_cursor *xas, unsigned int shift)
{
	struct radix_tree_node *parent = xas->xa_node;
	struct radix_tree_node *node = xas->xa_alloc;
	if (xas_invalid(xas))
		return nullptr;
	if (node) {
		xas->xa_alloc = node->parent;
	} else {
		gfp_t gfp = GFP_NOWAIT | __GFP_NOWARN;
		if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
			gfp |= __GFP_ACCOUNT;
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}
	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		xas_update(xas, parent);
	}
	node->shift = (u8)shift;
	node->count = 0;
	node->nr_values = 0;
	RCU_INIT_POINTER(node->parent, parent);
	node->array = xas->xa;
	return node;
}

void xas_free_nodes(struct xarray_cursor *xas, struct radix_tree_node *top)
{
	unsigned int offset = 0;
	struct radix_tree_node *node = top;
	for (;;) {
		void *entry = node->slots[offset];
		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			RCU_INIT_POINTER(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct radix_tree_node *parent = node->parent;
			offset = node->offset + 1U;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

void xas_shrink(struct xarray_cursor *xas)
{
	struct xarray *xa = xas->xa;
	struct radix_tree_node *node = xas->xa_node;
	for (;;) {
		if (node->count != 1)
			break;
		void *entry = node->slots[0];
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->xa_node = XAS_BOUNDS;
		rcu_assign_pointer(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);
		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			RCU_INIT_POINTER(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		RCU_INIT_POINTER(node->parent, nullptr);
	}
}

void xas_delete_node(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_node;
	for (;;) {
		node = xas->xa_node;
		if (node->count)
			break;
		struct radix_tree_node *parent = node->parent;
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_free(node);
		if (!parent) {
			rcu_assign_pointer(xas->xa->xa_head, nullptr);
			xas->xa_node = XAS_BOUNDS;
			return;
		}
		RCU_INIT_POINTER(parent->slots[xas->xa_offset], nullptr);
		parent->count--;
		xas_update(xas, parent);
	}
	if (!node->parent)
		xas_shrink(xas);
}

void update_node(struct xarray_cursor *xas, struct radix_tree_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;
	node->count = (u8)(node->count + count);
	node->nr_values = (u8)(node->nr_values + values);
	BUG_ON(node->count > XA_CHUNK_SIZE || node->nr_values > XA_CHUNK_SIZE);
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

/* Grow the tree upwards until the head covers xas_max().  Returns the shift
 * one level above the top node (0 when the head holds no node), or -ENOMEM. */
int xas_expand(struct xarray_cursor *xas, void *head)
{
	struct xarray *xa = xas->xa;
	struct radix_tree_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return (int)(shift + XA_CHUNK_SHIFT);
	}
	if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (max > max_index(head)) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;
		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		RCU_INIT_POINTER(node->slots[0], head);
		for (xa_mark_t mark = 0; mark < MARK_LIMIT; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}
		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			rcu_assign_pointer(xa_to_node(head)->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->xa_head, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}
	xas->xa_node = node;
	return (int)shift;
}

/* Build the path down to the cursor's level and return the entry found
 * there; a non-node entry on the way stops the descent. */
void *xas_create(struct xarray_cursor *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	struct radix_tree_node *node = xas->xa_node;
	void *entry;
	void **slot;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa->xa_head;
		xas->xa_node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa->xa_head;
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else if (node) {
		unsigned int offset = xas->xa_offset;
		shift = node->shift;
		entry = node->slots[offset];
		slot = &node->slots[offset];
	} else {
		shift = 0;
		entry = xa->xa_head;
		slot = &xa->xa_head;
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, (unsigned int)shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}
	return entry;
}

void xas_squash_marks(const struct xarray_cursor *xas)
{
	unsigned int first = xas->xa_offset;
	unsigned int limit = first + xas->xa_sibs + 1U;
	unsigned long range = (limit >= XA_CHUNK_SIZE ? ~0UL : (1UL << limit) - 1) & ~((1UL << first) - 1);
	for (xa_mark_t mark = 0; mark < MARK_LIMIT; mark++) {
		unsigned long *word = &xas->xa_node->marks[mark][0];
		unsigned long bits = __atomic_load_n(word, __ATOMIC_RELAXED);
		if (!(bits & range))
			continue;
		__atomic_store_n(word, (bits & ~range) | (1UL << first), __ATOMIC_RELAXED);
	}
}

/* Shared body of xas_find and xas_find_marked.  mark < XA_MAX_MARKS looks
 * for marked entries (skipping unmarked subtrees through the aggregated
 * bits), otherwise for present ones.  The cursor is left on the result. */
void *xas_scan(struct xarray_cursor *xas, unsigned long max, xa_mark_t mark)
{
	const bool marked = mark < MARK_LIMIT;
	const bool want_free = marked && mark == XA_FREE_MARK && xa_track_free(xas->xa);
	struct radix_tree_node *node;
	unsigned int offset;
	bool inclusive;

	if (xas_error(xas))
		return nullptr;
	if (!marked && xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		goto past_max;
	if (!xas->xa_node) {
		/* The head (index 0) was the last result. */
		xas->xa_index = 1;
		goto past_tree;
	}
	if (xas_top(xas->xa_node)) {
		void *head = xa_head(xas->xa);
		if (!xa_is_node(head)) {
			if (xas->xa_index == 0) {
				xas->xa_node = nullptr;
				if (marked) {
					if (xa_marked(xas->xa, mark) && (head || want_free))
						return head;
				} else if (head) {
					return head;
				}
				xas->xa_index = 1;
			}
			goto past_tree;
		}
		node = xa_to_node(head);
		if (xas->xa_index > node_span_mask(node->shift))
			goto past_tree;
		offset = get_offset(xas->xa_index, node);
		inclusive = true;
	} else {
		node = xas->xa_node;
		offset = xas->xa_offset + 1U;
		inclusive = false;
	}

	for (;;) {
		if (inclusive && offset < XA_CHUNK_SIZE) {
			void *entry = xa_entry(node, offset);
			if (xa_is_sibling(entry))
				offset = (unsigned int)xa_to_sibling(entry);
		}
		/* Find the next candidate slot at or after offset. */
		unsigned int found = XA_CHUNK_SIZE;
		if (offset < XA_CHUNK_SIZE) {
			if (marked) {
				unsigned long bits = __atomic_load_n(&node->marks[mark][0], __ATOMIC_RELAXED);
				bits &= ~0UL << offset;
				if (bits)
					found = (unsigned int)__builtin_ctzl(bits);
			} else {
				for (unsigned int i = offset; i < XA_CHUNK_SIZE; i++) {
					void *entry = xa_entry(node, i);
					if (entry && !xa_is_sibling(entry)) {
						found = i;
						break;
					}
				}
			}
		}
		if (found == XA_CHUNK_SIZE) {
			/* Nothing more in this node: continue after it, in the
			 * nearest ancestor that has slots left. */
			unsigned long base = xas->xa_index & ~node_span_mask(node->shift);
			unsigned long next = base + node_span_mask(node->shift) + 1;
			if (next == 0) {
				xas->xa_index = ~0UL;
				goto past_max;
			}
			xas->xa_index = next;
			do {
				offset = node->offset + 1U;
				node = xa_parent(node);
			} while (node && offset == XA_CHUNK_SIZE);
			if (!node)
				goto past_tree;
			if (next > max)
				goto past_max;
			inclusive = false;
			continue;
		}
		unsigned long start = slot_start(xas->xa_index, node, found);
		if (start > xas->xa_index)
			xas->xa_index = start;
		if (xas->xa_index > max)
			goto past_max;
		void *entry = xa_entry(node, found);
		if (xa_is_node(entry) && node->shift) {
			node = xa_to_node(entry);
			offset = get_offset(xas->xa_index, node);
			inclusive = true;
			continue;
		}
		xas->xa_node = node;
		xas->xa_offset = (u8)found;
		if (xa_is_sibling(entry)) {
			/* A marked sibling: its entry sits in the canonical slot. */
			unsigned int canon = (unsigned int)xa_to_sibling(entry);
			xas->xa_offset = (u8)canon;
			return xa_entry(node, canon);
		}
		if (entry || want_free)
			return entry;
		offset = found + 1U;
		inclusive = false;
	}

past_max:
	if (marked) {
		xas->xa_node = XAS_RESTART;
		return nullptr;
	}
	return set_bounds(xas);
past_tree:
	if (xas->xa_index > max)
		goto past_max;
	return set_bounds(xas);
}

} // namespace

extern "C" {

void *xas_load(struct xarray_cursor *xas)
{
	void *entry = xas_start(xas);
	while (xa_is_node(entry)) {
		struct radix_tree_node *node = xa_to_node(entry);
		if (xas->xa_shift > node->shift)
			break;
		/* Queued for freeing: a reader must start again from the top. */
		if (unlikely(READ_ONCE(node->array) == XA_RCU_FREE)) {
			xas_reset(xas);
			return XA_RETRY_ENTRY;
		}
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

void xas_destroy(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_alloc;
	while (node) {
		struct radix_tree_node *next = node->parent;
		kmem_cache_free(radix_tree_node_cachep, node);
		node = next;
	}
	xas->xa_alloc = nullptr;
}

bool xas_nomem(struct xarray_cursor *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	struct radix_tree_node *node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	if (!node)
		return false;
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}

} // extern "C"

namespace {

/* xas_nomem for callers holding the array lock: a sleeping allocation
 * happens with the lock dropped, in the same mode the array's users take it. */
bool __xas_nomem(struct xarray_cursor *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	struct xarray *xa = xas->xa;
	if (xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	struct radix_tree_node *node;
	if (gfpflags_allow_blocking(gfp)) {
		if (xa->xa_flags & XA_FLAGS_LOCK_IRQ)
			xa_unlock_irq(xa);
		else
			xa_unlock(xa);
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (xa->xa_flags & XA_FLAGS_LOCK_IRQ)
			xa_lock_irq(xa);
		else
			xa_lock(xa);
	} else {
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	}
	if (!node)
		return false;
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}

void *xas_result(const struct xarray_cursor *xas, void *curr)
{
	if (xas_error(xas))
		return xas->xa_node;
	return curr;
}

} // namespace

extern "C" {

bool xas_get_mark(const struct xarray_cursor *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

void xas_set_mark(const struct xarray_cursor *xas, xa_mark_t mark)
{
	struct radix_tree_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;
	if (xas_invalid(xas))
		return;
	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (!xa_marked(xas->xa, mark))
		xa_mark_set(xas->xa, mark);
}

void xas_clear_mark(const struct xarray_cursor *xas, xa_mark_t mark)
{
	struct radix_tree_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;
	if (xas_invalid(xas))
		return;
	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (xa_marked(xas->xa, mark))
		xa_mark_clear(xas->xa, mark);
}

void xas_init_marks(const struct xarray_cursor *xas)
{
	for (xa_mark_t mark = 0; mark < MARK_LIMIT; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

void *xas_store(struct xarray_cursor *xas, void *entry)
{
	struct radix_tree_node *node;
	void **slot = &xas->xa->xa_head;
	unsigned int offset, max;
	int count = 0, values = 0;
	void *first, *next;
	const bool value = xa_is_value(entry);

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}
	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	if (node && xas->xa_shift < node->shift)
		xas->xa_sibs = 0;
	if (first == entry && !xas->xa_sibs)
		return first;

	next = first;
	offset = xas->xa_offset;
	max = xas->xa_offset + xas->xa_sibs;
	if (node) {
		slot = &node->slots[offset];
		if (xas->xa_sibs)
			xas_squash_marks(xas);
	}
	/* Marks go before the entry so a marked search never meets a marked
	 * empty slot. */
	if (!entry)
		xas_init_marks(xas);

	for (;;) {
		rcu_assign_pointer(*slot, entry);
		if (xa_is_node(next) && (!node || node->shift))
			xas_free_nodes(xas, xa_to_node(next));
		if (!node)
			break;
		count += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->xa_offset);
		} else if (offset == XA_CHUNK_MASK) {
			break;
		}
		next = node->slots[++offset];
		if (!xa_is_sibling(next)) {
			if (!entry && offset > max)
				break;
			first = next;
		}
		slot++;
	}
	update_node(xas, node, count, values);
	return first;
}

void *xas_find(struct xarray_cursor *xas, unsigned long max)
{
	return xas_scan(xas, max, XA_PRESENT);
}

void *xas_find_marked(struct xarray_cursor *xas, unsigned long max, xa_mark_t mark)
{
	return xas_scan(xas, max, mark);
}

void *xas_find_conflict(struct xarray_cursor *xas)
{
	if (xas_error(xas))
		return nullptr;
	unsigned long first = xas->xa_index;
	unsigned long last = first + xas_size(xas) - 1;
	if (last < first)
		last = ~0UL;
	XA_STATE(tmp, xas->xa, first);
	for (;;) {
		void *entry = xas_find(&tmp, last);
		if (xa_is_retry(entry)) {
			xas_reset(&tmp);
			continue;
		}
		return entry;
	}
}

void xas_pause(struct xarray_cursor *xas)
{
	struct radix_tree_node *node = xas->xa_node;
	if (xas_invalid(xas))
		return;
	xas->xa_node = XAS_RESTART;
	if (node) {
		unsigned int offset = xas->xa_offset;
		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(node->slots[offset]))
				break;
		}
		unsigned long start = slot_start(xas->xa_index, node, xas->xa_offset);
		xas->xa_index = start + ((unsigned long)(offset - xas->xa_offset) << node->shift);
		if (xas->xa_index == 0 || xas->xa_index < start)
			xas->xa_node = XAS_BOUNDS;
	} else {
		xas->xa_index++;
	}
}

void *__xas_next(struct xarray_cursor *xas)
{
	if (!(xas->xa_node == XAS_RESTART || xas_error(xas)))
		xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);
	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset++;
	while (xas->xa_offset == XA_CHUNK_SIZE) {
		xas->xa_offset = xas->xa_node->offset + 1U;
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}
	for (;;) {
		void *entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry) || !xas->xa_node->shift)
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = (u8)get_offset(xas->xa_index, xas->xa_node);
	}
}

void *__xas_prev(struct xarray_cursor *xas)
{
	if (!(xas->xa_node == XAS_RESTART || xas_error(xas)))
		xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);
	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset--;
	while (xas->xa_offset == 255) {
		xas->xa_offset = (u8)(xas->xa_node->offset - 1U);
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}
	for (;;) {
		void *entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry) || !xas->xa_node->shift)
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = (u8)get_offset(xas->xa_index, xas->xa_node);
	}
}

void xas_create_range(struct xarray_cursor *xas)
{
	unsigned long index = xas->xa_index;
	u8 shift = xas->xa_shift, sibs = xas->xa_sibs;
	unsigned long last = index + xas_size(xas) - 1;
	if (last < index)
		last = ~0UL;

	xas->xa_shift = 0;
	xas->xa_sibs = 0;
	for (unsigned long chunk = last & ~XA_CHUNK_MASK;; chunk -= XA_CHUNK_SIZE) {
		xas->xa_index = chunk;
		xas->xa_node = XAS_RESTART;
		xas_create(xas, false);
		if (xas_error(xas))
			break;
		if (chunk <= (index & ~XA_CHUNK_MASK))
			break;
	}
	int err = xas_error(xas);
	xas->xa_index = index;
	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	if (err)
		xas_set_err(xas, err);
	else
		xas->xa_node = XAS_RESTART;
}

void xas_split_alloc(struct xarray_cursor *xas, void *entry, unsigned int order, gfp_t gfp)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int mask = xas->xa_sibs;

	if (xas->xa_shift + XA_CHUNK_SHIFT > order)
		return;
	if (WARN_ON(xas->xa_shift + 2 * XA_CHUNK_SHIFT < order)) {
		xas_destroy(xas);
		xas_set_err(xas, -ENOMEM);
		return;
	}
	for (unsigned int n = 0; n <= sibs; n++) {
		struct radix_tree_node *node =
			(struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
		if (!node) {
			xas_destroy(xas);
			xas_set_err(xas, -ENOMEM);
			return;
		}
		node->array = xas->xa;
		void *sibling = nullptr;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				RCU_INIT_POINTER(node->slots[i], entry);
				sibling = xa_mk_sibling(i);
			} else {
				RCU_INIT_POINTER(node->slots[i], sibling);
			}
		}
		node->parent = xas->xa_alloc;
		xas->xa_alloc = node;
	}
}

void xas_split(struct xarray_cursor *xas, void *entry, unsigned int order)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	void *curr = xas_load(xas);
	struct radix_tree_node *node = xas->xa_node;
	if (xas_top(node) || xas_error(xas))
		return;

	bool marks[XA_MAX_MARKS];
	for (xa_mark_t m = 0; m < MARK_LIMIT; m++)
		marks[m] = node_get_mark(node, xas->xa_offset, m);
	int values = 0;
	unsigned int first = xas->xa_offset;
	unsigned int step = xas->xa_sibs + 1U;

	for (int offset = (int)(first + sibs); offset >= (int)first;) {
		if (xas->xa_shift < node->shift) {
			struct radix_tree_node *child = xas->xa_alloc;
			if (!child)
				break;
			xas->xa_alloc = child->parent;
			child->shift = (u8)(node->shift - XA_CHUNK_SHIFT);
			child->offset = (u8)offset;
			child->count = XA_CHUNK_SIZE;
			child->nr_values = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
			RCU_INIT_POINTER(child->parent, node);
			child->array = xas->xa;
			for (xa_mark_t m = 0; m < MARK_LIMIT; m++) {
				child->marks[m][0] = 0;
				if (!marks[m])
					continue;
				for (unsigned int i = 0; i < XA_CHUNK_SIZE; i += step)
					child->marks[m][0] |= 1UL << i;
			}
			if (xa_is_value(curr))
				values--;
			rcu_assign_pointer(node->slots[offset], xa_mk_node(child));
			xas_update(xas, child);
			offset--;
		} else {
			unsigned int canon = (unsigned int)offset - xas->xa_sibs;
			for (xa_mark_t m = 0; m < MARK_LIMIT; m++) {
				if (marks[m])
					node_set_mark(node, canon, m);
			}
			for (unsigned int i = canon + 1; i <= (unsigned int)offset; i++)
				rcu_assign_pointer(node->slots[i], xa_mk_sibling(canon));
			rcu_assign_pointer(node->slots[canon], entry);
			values += (int)(xa_is_value(entry) - xa_is_value(curr)) * (int)step;
			offset = (int)canon - 1;
		}
	}
	node->nr_values = (u8)(node->nr_values + values);
	xas_update(xas, node);
}

/* ---- normal interface ---- */

void *xa_load(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;
	rcu_read_lock();
	do {
		entry = xas_load(&xas);
		if (xa_is_zero(entry))
			entry = nullptr;
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

void *__xa_erase(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, nullptr)));
}

void *xa_erase(struct xarray *xa, unsigned long index)
{
	xa_lock(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	do {
		curr = xas_store(&xas, entry);
		if (entry && xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	do {
		curr = xas_load(&xas);
		if (curr == old || (xa_is_zero(curr) && !old && entry)) {
			xas_store(&xas, entry);
			if (entry && xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		void *curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));
	return xas_error(&xas);
}

void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);

	do {
		unsigned long index = first;
		xas_lock(&xas);
		if (entry) {
			unsigned int order = XA_BITS_PER_LONG;
			if (last + 1)
				order = (unsigned int)__builtin_ctzl(last + 1);
			xas_set_order(&xas, last, order);
			xas_create(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		for (;;) {
			/* The largest aligned block that starts at index and
			 * does not pass last, limited to one node's slots. */
			unsigned int shift = 0;
			unsigned long remain = last - index;
			while (shift + XA_CHUNK_SHIFT < XA_BITS_PER_LONG &&
			       (index & ((1UL << (shift + XA_CHUNK_SHIFT)) - 1)) == 0 &&
			       remain >= (1UL << (shift + XA_CHUNK_SHIFT)) - 1)
				shift += XA_CHUNK_SHIFT;
			/* Whole slots of this level that fit before last. */
			unsigned long mask = (1UL << shift) - 1;
			unsigned long slots = (remain >> shift) + ((remain & mask) == mask ? 1 : 0);
			unsigned int offset = (index >> shift) & XA_CHUNK_MASK;
			if (slots > XA_CHUNK_SIZE - offset)
				slots = XA_CHUNK_SIZE - offset;
			xas_set(&xas, index);
			xas.xa_shift = (u8)shift;
			xas.xa_sibs = (u8)(slots - 1);
			xas_store(&xas, entry);
			if (xas_error(&xas))
				goto unlock;
			unsigned long next = index + (slots << shift);
			if (next <= index || next - 1 >= last)
				break;
			index = next;
		}
unlock:
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));
	return xas_result(&xas, nullptr);
}

int xa_get_order(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	int order = 0;
	rcu_read_lock();
	void *entry = xas_load(&xas);
	if (entry && xas.xa_node && !xas_invalid(&xas)) {
		unsigned int n = 1;
		while (xas.xa_offset + n < XA_CHUNK_SIZE) {
			void *e = xa_entry(xas.xa_node, xas.xa_offset + n);
			if (!xa_is_sibling(e) || xa_to_sibling(e) != xas.xa_offset)
				break;
			n++;
		}
		order = xas.xa_node->shift + (31 - __builtin_clz(n));
	}
	rcu_read_unlock();
	return order;
}

void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_clear_mark(&xas, mark);
}

void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	bool ret = false;
	rcu_read_lock();
	void *entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry)) {
			ret = entry != nullptr;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return ret;
}

void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;
	rcu_read_lock();
	do {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;
	if (xas.xa_index == 0)
		return nullptr;
	rcu_read_lock();
	for (;;) {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
		if (xas_invalid(&xas))
			break;
		/* Part of the multi-index entry we were already standing on. */
		if (xas.xa_node && slot_start(xas.xa_index, xas.xa_node, xas.xa_offset) <= *indexp)
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();
	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	unsigned int i = 0;
	if (!n)
		return 0;
	rcu_read_lock();
	for (;;) {
		void *entry;
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
		if (xas_invalid(&xas))
			break;
		if (!entry || xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

void xa_destroy(struct xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	xas.xa_node = nullptr;
	xa_lock_irqsave(xa, flags);
	void *entry = xa->xa_head;
	RCU_INIT_POINTER(xa->xa_head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xa_unlock_irqrestore(xa, flags);
}

void xa_delete_node(struct radix_tree_node *node, xa_update_node_t update)
{
	struct radix_tree_node *parent = node->parent;
	unsigned long index = 0;
	for (struct radix_tree_node *n = node; n->parent; n = n->parent)
		index |= (unsigned long)n->offset << n->parent->shift;
	struct xarray_cursor xas = {
		.xa = node->array,
		.xa_index = index,
		.xa_shift = (u8)(node->shift + XA_CHUNK_SHIFT),
		.xa_sibs = 0,
		.xa_offset = node->offset,
		.xa_pad = 0,
		.xa_node = parent,
		.xa_alloc = nullptr,
		.xa_update = update,
	};
	xas_store(&xas, nullptr);
}

int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		xas.xa_index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = (u32)xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));
	return xas_error(&xas);
}

int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	int ret;
	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}
	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}
	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

} // extern "C"
