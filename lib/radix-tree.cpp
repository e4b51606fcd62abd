// The radix-tree interface over the XArray's nodes: insertion with node
// preloading, slot lookups, tags, chunked iteration, and the IDR rules (tag 0
// is the free tag; deleted slots become free; an allocated ID may hold null).
#include <vemar/radix-tree.h>
#include <vemar/slab.h>
#include <vemar/kernel.h>
#include <vemar/string.h>
#include <vemar/percpu.h>
#include <vemar/err.h>
#include <vemar/init.h>

struct kmem_cache *radix_tree_node_cachep;

namespace {

/* Until secondary CPUs and a preemptive scheduler exist, "this CPU" is the
 * boot CPU and nothing can move the caller between preload and use. */
struct radix_tree_preload radix_tree_preloads[NR_CPUS];

inline struct radix_tree_preload *this_cpu_preloads() { return &radix_tree_preloads[0]; }
inline void preempt_disable_section() { barrier(); }
inline void preempt_enable_section() { barrier(); }
inline bool in_interrupt_context() { return false; }

inline void init_private_list(struct radix_tree_node *node)
{
	node->private_list.next = &node->private_list;
	node->private_list.prev = &node->private_list;
}
inline bool private_list_empty(const struct radix_tree_node *node)
{
	return node->private_list.next == &node->private_list;
}

inline bool is_idr(const struct radix_tree_root *root) { return root->xa_flags & ROOT_IS_IDR; }
inline gfp_t root_gfp_mask(const struct radix_tree_root *root) { return root->xa_flags & RADIX_TREE_GFP_MASK; }

inline bool root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return __atomic_load_n(&root->xa_flags, __ATOMIC_RELAXED) & (1U << (tag + ROOT_TAG_SHIFT));
}
inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	__atomic_fetch_or(&root->xa_flags, 1U << (tag + ROOT_TAG_SHIFT), __ATOMIC_RELAXED);
}
inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	__atomic_fetch_and(&root->xa_flags, ~(1U << (tag + ROOT_TAG_SHIFT)), __ATOMIC_RELAXED);
}
inline void root_tag_clear_all(struct radix_tree_root *root)
{
	__atomic_fetch_and(&root->xa_flags, (1U << ROOT_TAG_SHIFT) - 1, __ATOMIC_RELAXED);
}
inline unsigned int root_tags_get(const struct radix_tree_root *root)
{
	return __atomic_load_n(&root->xa_flags, __ATOMIC_RELAXED) >> ROOT_TAG_SHIFT;
}

inline bool tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) & (1UL << offset);
}
inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__atomic_fetch_or(&node->tags[tag][0], 1UL << offset, __ATOMIC_RELAXED);
}
inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__atomic_fetch_and(&node->tags[tag][0], ~(1UL << offset), __ATOMIC_RELAXED);
}
inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) != 0;
}
inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	__atomic_store_n(&node->tags[tag][0], ~0UL, __ATOMIC_RELAXED);
}
/* The next set tag bit at or after offset, or the chunk size. */
inline unsigned int find_next_tag(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	unsigned long bits = __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) & (~0UL << offset);
	return bits ? (unsigned int)__builtin_ctzl(bits) : RADIX_TREE_MAP_SIZE;
}

inline void *node_to_entry(const struct radix_tree_node *node) { return xa_mk_node(node); }
inline struct radix_tree_node *entry_to_node(const void *ptr) { return xa_to_node(ptr); }

inline unsigned long shift_maxindex(unsigned int shift)
{
	return shift + RADIX_TREE_MAP_SHIFT >= 64 ? ~0UL : (1UL << (shift + RADIX_TREE_MAP_SHIFT)) - 1;
}
inline unsigned long node_maxindex(const struct radix_tree_node *node) { return shift_maxindex(node->shift); }

/* Read the head; returns the shift one level above the top node (0 for no
 * node) and the largest index the tree covers. */
unsigned int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
				  unsigned long *maxindex)
{
	void *head = rcu_dereference(const_cast<struct radix_tree_root *>(root)->xa_head);
	*nodep = (struct radix_tree_node *)head;
	if (xa_is_node(head)) {
		struct radix_tree_node *node = entry_to_node(head);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
				unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	*nodep = (struct radix_tree_node *)rcu_dereference(const_cast<struct radix_tree_node *>(parent)->slots[offset]);
	return offset;
}

inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void **slot)
{
	return (unsigned int)(slot - parent->slots);
}

struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift,
					      unsigned int offset, unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt_context()) {
		/* Try the cache quietly first: the preload pool is the reserve
		 * for when it is empty. */
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (!ret) {
			struct radix_tree_preload *rtp = this_cpu_preloads();
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
	}
	if (ret) {
		ret->shift = (u8)shift;
		ret->offset = (u8)offset;
		ret->count = (u8)count;
		ret->nr_values = (u8)nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

void radix_tree_node_free(struct radix_tree_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

void radix_tree_node_ctor(void *arg)
{
	struct radix_tree_node *node = (struct radix_tree_node *)arg;
	memset(node, 0, sizeof(*node));
	init_private_list(node);
}

int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	/* Pooled nodes may serve another memory group later. */
	gfp_mask &= ~__GFP_ACCOUNT;
	preempt_disable_section();
	struct radix_tree_preload *rtp = this_cpu_preloads();
	while (rtp->nr < nr) {
		preempt_enable_section();
		struct radix_tree_node *node =
			(struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		preempt_disable_section();
		rtp = this_cpu_preloads();
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

/* Smallest top-node shift whose span covers index. */
unsigned int radix_tree_shift_for(unsigned long index)
{
	unsigned int shift = 0;
	while ((index >> shift) > RADIX_TREE_MAP_MASK)
		shift += RADIX_TREE_MAP_SHIFT;
	return shift;
}

/* Add top nodes until the tree covers index; returns the new shift one level
 * above the top, or -ENOMEM. */
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = radix_tree_shift_for(index);
	void *entry = root->xa_head;

	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		return (int)(maxshift + RADIX_TREE_MAP_SHIFT);

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++) {
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
			}
		}
		if (xa_is_node(entry)) {
			entry_to_node(entry)->offset = 0;
			rcu_assign_pointer(entry_to_node(entry)->parent, node);
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		RCU_INIT_POINTER(node->slots[0], entry);
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
	return (int)(maxshift + RADIX_TREE_MAP_SHIFT);
}

int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			void ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int offset = 0;
	gfp_t gfp = root_gfp_mask(root);
	unsigned int shift = radix_tree_load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)root->xa_head;
	}
	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!xa_is_node(child)) {
			break;
		} else {
			child = entry_to_node(child);
		}
		node = child;
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}
	*nodep = node;
	*slotp = slot;
	return 0;
}

/* Pull the tree down while its top node holds only slot 0. */
bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;
	for (;;) {
		void *head = root->xa_head;
		if (!xa_is_node(head))
			break;
		struct radix_tree_node *node = entry_to_node(head);
		if (node->count != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		/* ID 0 of an IDR never lives in the head. */
		if (is_idr(root) && !node->shift)
			break;
		if (!xa_is_node(child) && node->shift)
			break;
		if (xa_is_node(child))
			RCU_INIT_POINTER(entry_to_node(child)->parent, nullptr);
		rcu_assign_pointer(root->xa_head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);
		node->count = 0;
		if (!xa_is_node(child))
			RCU_INIT_POINTER(node->slots[0], RADIX_TREE_RETRY);
		WARN_ON_ONCE(!private_list_empty(node));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;
	do {
		if (node->count) {
			if (node_to_entry(node) == root->xa_head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}
		struct radix_tree_node *parent = node->parent;
		if (parent) {
			RCU_INIT_POINTER(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			RCU_INIT_POINTER(root->xa_head, nullptr);
		}
		WARN_ON_ONCE(!private_list_empty(node));
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

void replace_slot(void **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count = (u8)(node->count + count);
		node->nr_values = (u8)(node->nr_values + values);
	}
	rcu_assign_pointer(*slot, item);
}

bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		    unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

/* In an IDR an allocated ID is counted whatever its slot holds. */
int calculate_count(const struct radix_tree_root *root, const struct radix_tree_node *node, void **slot,
		    void *item, void *old)
{
	if (is_idr(root)) {
		unsigned int offset = node ? get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);
		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}
	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
		   unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) >> offset;
}

} // namespace

extern "C" {

void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, rcu_head);
	/* Cached nodes stay clean, so allocation only sets the header. */
	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	init_private_list(node);
	kmem_cache_free(radix_tree_node_cachep, node);
}

void __init radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
}

int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	preempt_disable_section();
	return 0;
}

void idr_preload(gfp_t gfp_mask)
{
	if (__radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE))
		preempt_disable_section();
}

void radix_tree_preload_end(void)
{
	preempt_enable_section();
}

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void **slot;

	BUG_ON(xa_is_internal(item));
	int error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		unsigned int offset = get_slot_offset(node, slot);
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			  void ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = const_cast<void **>(&root->xa_head);
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_internal(node)) {
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (!xa_is_node(node))
			break;
		parent = entry_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (parent->shift == 0)
			break;
	}
	if (node == RADIX_TREE_RETRY)
		goto restart;
	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;
	/* A lookup that stopped above the leaves found no slot of its own. */
	if (!entry && node && node->shift)
		return nullptr;
	if (item && entry != item)
		return nullptr;
	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item)
{
	void *old = rcu_dereference_raw(*slot);
	int values = (int)xa_is_value(item) - (int)xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	WARN_ON_ONCE(!node && slot != &root->xa_head && (count || values));
	replace_slot(slot, item, node, count, values);
	if (node && !node->count)
		delete_node(root, node);
}

void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);
	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent = nullptr;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}
	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & RADIX_TREE_MAP_MASK);
}

void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, maxindex;
	unsigned int offset = 0;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	/* A zero next index after a first chunk means the index wrapped. */
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;
	if (!xa_is_node(child)) {
		/* A single item in the head: index 0 only. */
		if (index)
			return nullptr;
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return const_cast<void **>(&root->xa_head);
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = find_next_tag(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (rcu_dereference(node->slots[offset]))
						break;
				}
			}
			unsigned long base = index & ~node_maxindex(node);
			index = base + ((unsigned long)offset << node->shift);
			/* Past the last slot of the top node: wrapped. */
			if (index < base || (offset == RADIX_TREE_MAP_SIZE && node_maxindex(node) == ~0UL))
				return nullptr;
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference(node->slots[offset]);
		}
		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && xa_is_node(child));

	iter->index = (index & ~node_maxindex(node)) | ((unsigned long)offset << node->shift);
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, offset, tag);
	return node->slots + offset;
}

void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter)
{
	(void)slot;
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return nullptr;
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot)) {
		iter->index = iter->next_index;
		iter->tags = 0;
	}
}

unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (xa_is_internal(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (xa_is_internal(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!root_tag_get(root, IDR_FREE))
		start = max(start, maxindex + 1);
	if (start > max)
		return (void **)ERR_PTR(-ENOSPC);
	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return (void **)ERR_PTR(error);
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)root->xa_head;
	}
	/* ID 0 never lives in the head of an IDR. */
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;
	node = nullptr;
	slot = &root->xa_head;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return (void **)ERR_PTR(-ENOMEM);
			all_tag_set(child, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!xa_is_node(child)) {
			break;
		} else {
			child = entry_to_node(child);
		}
		node = child;
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = find_next_tag(node, IDR_FREE, offset + 1);
			unsigned long base = start & ~node_maxindex(node);
			start = base + ((unsigned long)offset << node->shift);
			if (start > max || start == 0 || start < base)
				return (void **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1U;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (struct radix_tree_node *)node->slots[offset];
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + min(max, start | node_maxindex(node));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);
	return slot;
}

} // extern "C"
