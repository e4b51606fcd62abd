/* Inside the associative array: the tagged pointers, nodes, shortcuts and
 * edit scripts.  Only lib/assoc_array.cpp and its tests look in here. */
#pragma once

#include <vemar/assoc_array.h>
#include <vemar/rcupdate.h>

#define ASSOC_ARRAY_FAN_OUT 16
#define ASSOC_ARRAY_FAN_MASK (ASSOC_ARRAY_FAN_OUT - 1)
#define ASSOC_ARRAY_LEVEL_STEP 4
#define ASSOC_ARRAY_LEVEL_STEP_MASK (ASSOC_ARRAY_LEVEL_STEP - 1)
#define ASSOC_ARRAY_KEY_CHUNK_SIZE 64
#define ASSOC_ARRAY_KEY_CHUNK_SHIFT 6
#define ASSOC_ARRAY_KEY_CHUNK_MASK (ASSOC_ARRAY_KEY_CHUNK_SIZE - 1)
static_assert((1 << ASSOC_ARRAY_LEVEL_STEP) == ASSOC_ARRAY_FAN_OUT);
static_assert((1 << ASSOC_ARRAY_KEY_CHUNK_SHIFT) == ASSOC_ARRAY_KEY_CHUNK_SIZE);

/* Tagged pointers: bit 0 clear is a leaf; 01 a node; 11 a shortcut. */
#define ASSOC_ARRAY_PTR_TYPE_MASK 0x1UL
#define ASSOC_ARRAY_PTR_LEAF_TYPE 0x0UL
#define ASSOC_ARRAY_PTR_META_TYPE 0x1UL
#define ASSOC_ARRAY_PTR_SUBTYPE_MASK 0x2UL
#define ASSOC_ARRAY_PTR_NODE_SUBTYPE 0x0UL
#define ASSOC_ARRAY_PTR_SHORTCUT_SUBTYPE 0x2UL

struct assoc_array_node {
	struct assoc_array_ptr *back_pointer;
	u8 parent_slot;
	struct assoc_array_ptr *slots[ASSOC_ARRAY_FAN_OUT];
	unsigned long nr_leaves_on_branch;
};

struct assoc_array_shortcut {
	struct assoc_array_ptr *back_pointer;
	int parent_slot;
	int skip_to_level;
	struct assoc_array_ptr *next_node;
	unsigned long index_key[];
};

struct assoc_array_edit {
	struct rcu_head rcu;
	struct assoc_array *array;
	const struct assoc_array_ops *ops;
	const struct assoc_array_ops *ops_for_excised_subtree;
	struct assoc_array_ptr *leaf;
	struct assoc_array_ptr **leaf_p;
	struct assoc_array_ptr *dead_leaf;
	struct assoc_array_ptr *new_meta[3];
	struct assoc_array_ptr *excised_meta[1];
	struct assoc_array_ptr *excised_subtree;
	struct assoc_array_ptr **set_backpointers[ASSOC_ARRAY_FAN_OUT];
	struct assoc_array_ptr *set_backpointers_to;
	struct assoc_array_node *adjust_count_on;
	long adjust_count_by;
	struct {
		struct assoc_array_ptr **ptr;
		struct assoc_array_ptr *to;
	} set[2];
	struct {
		u8 *p;
		u8 to;
	} set_parent_slot[1];
	u8 segment_cache[ASSOC_ARRAY_FAN_OUT + 1];
};

static inline bool assoc_array_ptr_is_meta(const struct assoc_array_ptr *x)
{
	return (unsigned long)x & ASSOC_ARRAY_PTR_TYPE_MASK;
}
static inline bool assoc_array_ptr_is_leaf(const struct assoc_array_ptr *x) { return !assoc_array_ptr_is_meta(x); }
static inline bool assoc_array_ptr_is_shortcut(const struct assoc_array_ptr *x)
{
	return assoc_array_ptr_is_meta(x) && ((unsigned long)x & ASSOC_ARRAY_PTR_SUBTYPE_MASK);
}
static inline bool assoc_array_ptr_is_node(const struct assoc_array_ptr *x)
{
	return assoc_array_ptr_is_meta(x) && !((unsigned long)x & ASSOC_ARRAY_PTR_SUBTYPE_MASK);
}
static inline void *assoc_array_ptr_to_leaf(const struct assoc_array_ptr *x) { return (void *)x; }
static inline struct assoc_array_node *assoc_array_ptr_to_node(const struct assoc_array_ptr *x)
{
	return (struct assoc_array_node *)((unsigned long)x & ~3UL);
}
static inline struct assoc_array_shortcut *assoc_array_ptr_to_shortcut(const struct assoc_array_ptr *x)
{
	return (struct assoc_array_shortcut *)((unsigned long)x & ~3UL);
}
static inline struct assoc_array_ptr *assoc_array_leaf_to_ptr(const void *p) { return (struct assoc_array_ptr *)p; }
static inline struct assoc_array_ptr *assoc_array_node_to_ptr(const struct assoc_array_node *p)
{
	return (struct assoc_array_ptr *)((unsigned long)p | ASSOC_ARRAY_PTR_META_TYPE);
}
static inline struct assoc_array_ptr *assoc_array_shortcut_to_ptr(const struct assoc_array_shortcut *p)
{
	return (struct assoc_array_ptr *)((unsigned long)p | ASSOC_ARRAY_PTR_META_TYPE | ASSOC_ARRAY_PTR_SHORTCUT_SUBTYPE);
}
