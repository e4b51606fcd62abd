/* The associative array: an RCU-readable 16-way trie over keys of any
 * length, storing opaque leaf pointers.  Changes are prepared out of place
 * as edit scripts (all allocation done, nothing visible yet) and applied
 * with a few ordered pointer stores that cannot fail; what they replace is
 * freed after a grace period.  The user describes the key layout through
 * assoc_array_ops and serialises all changes with its own lock. */
#pragma once

#include <vemar/types.h>

struct assoc_array_ptr;

struct assoc_array {
	struct assoc_array_ptr *root;
	unsigned long nr_leaves_on_tree;
};

struct assoc_array_ops {
	/* The 64-bit word of the key that holds the bit at level. */
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	bool (*compare_object)(const void *object, const void *index_key);
	/* Bit position of the first difference; called only for keys that differ. */
	int (*diff_objects)(const void *object, const void *index_key);
	void (*free_object)(void *object);
};

struct assoc_array_edit;

static inline void assoc_array_init(struct assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

__BEGIN_DECLS
void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key);
int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data);
struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object);
void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object);
struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key);
struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops);
void assoc_array_apply_edit(struct assoc_array_edit *edit);
void assoc_array_cancel_edit(struct assoc_array_edit *edit);
int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
		   bool (*iterator)(void *object, void *iterator_data), void *iterator_data);
void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops);
__END_DECLS
