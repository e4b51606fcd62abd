// The associative array.  Every change is built as an edit script whose
// new nodes and shortcuts are complete before anything is published; the
// script's final pointer stores make them visible, so RCU readers always see
// either the old or the new shape of the part that changed.
#include <vemar/assoc_array_priv.h>
#include <vemar/slab.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/atomic.h>
#include <vemar/kernel.h>

namespace {

using ptr_t = struct assoc_array_ptr *;

inline ptr_t load_ptr(ptr_t const *p) { return __atomic_load_n(const_cast<ptr_t *>(p), __ATOMIC_ACQUIRE); }
inline void store_ptr(ptr_t *p, ptr_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline void *untag(const struct assoc_array_ptr *x) { return (void *)((unsigned long)x & ~3UL); }

/* Where the key comes from: an index key through the user's operations, or
 * (when rebuilding) an object already in the array. */
struct key_source {
	const struct assoc_array_ops *ops;
	const void *index_key;
	const void *object;

	unsigned long chunk(int level) const
	{
		return index_key ? ops->get_key_chunk(index_key, level) : ops->get_object_key_chunk(object, level);
	}
	bool matches(const void *leaf) const
	{
		return index_key ? ops->compare_object(leaf, index_key) : leaf == object;
	}
	int diff(const void *leaf) const
	{
		if (index_key)
			return ops->diff_objects(leaf, index_key);
		for (int level = 0; level < (1 << 16); level += ASSOC_ARRAY_KEY_CHUNK_SIZE) {
			unsigned long x = ops->get_object_key_chunk(leaf, level) ^ ops->get_object_key_chunk(object, level);
			if (x)
				return level + __builtin_ctzl(x);
		}
		return -1;
	}
};

inline unsigned int nibble(unsigned long chunk, int level)
{
	return (chunk >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;
}

enum class walk_status { tree_empty, found_terminal_node, found_wrong_shortcut };

struct walk_result {
	struct {
		struct assoc_array_node *node;
		int level;
		int slot;
	} terminal_node;
	struct {
		struct assoc_array_shortcut *shortcut;
		int sc_start;
		int sc_level;
		unsigned long dissimilarity;
	} wrong_shortcut;
};

walk_status assoc_array_walk(const struct assoc_array *array, const key_source &key, struct walk_result *result)
{
	ptr_t cursor = load_ptr(&array->root);
	if (!cursor)
		return walk_status::tree_empty;

	int level = 0;
	/* A shortcut starts comparing one step below its parent node, at
	 * bit 0 for a shortcut at the root. */
	int sc_start = 0;
	unsigned long segments = key.chunk(level);

	for (;;) {
		if (assoc_array_ptr_is_shortcut(cursor)) {
			struct assoc_array_shortcut *sc = assoc_array_ptr_to_shortcut(cursor);
			int sc_level = sc_start;
			unsigned long seg = key.chunk(sc_level);
			for (;;) {
				unsigned long x = seg ^ sc->index_key[sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT];
				int word_end = (sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK) + ASSOC_ARRAY_KEY_CHUNK_SIZE;
				x &= ~0UL << (sc_level & ASSOC_ARRAY_KEY_CHUNK_MASK);
				if (sc->skip_to_level < word_end && (sc->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK))
					x &= (1UL << (sc->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK)) - 1;
				if (x) {
					result->wrong_shortcut.shortcut = sc;
					result->wrong_shortcut.sc_start = sc_start;
					result->wrong_shortcut.sc_level = sc_level;
					result->wrong_shortcut.dissimilarity = x;
					return walk_status::found_wrong_shortcut;
				}
				sc_level = word_end;
				if (sc_level >= sc->skip_to_level)
					break;
				seg = key.chunk(sc_level);
			}
			level = sc->skip_to_level;
			segments = key.chunk(level);
			cursor = load_ptr(&sc->next_node);
			continue;
		}

		struct assoc_array_node *node = assoc_array_ptr_to_node(cursor);
		int slot = (int)nibble(segments, level);
		ptr_t ptr = load_ptr(&node->slots[slot]);
		if (!ptr || assoc_array_ptr_is_leaf(ptr)) {
			result->terminal_node.node = node;
			result->terminal_node.level = level;
			result->terminal_node.slot = slot;
			return walk_status::found_terminal_node;
		}
		sc_start = level + ASSOC_ARRAY_LEVEL_STEP;
		if (assoc_array_ptr_is_node(ptr)) {
			level += ASSOC_ARRAY_LEVEL_STEP;
			if ((level & ASSOC_ARRAY_KEY_CHUNK_MASK) == 0)
				segments = key.chunk(level);
		}
		cursor = ptr;
	}
}

/* Visit the leaves of the subtree at root, a node's own leaves before its
 * children; climbing back through the back pointers keeps a reader correct
 * while nodes are replaced around it. */
int subtree_iterate(ptr_t root, ptr_t stop, int (*iterator)(const void *leaf, void *data), void *data)
{
	ptr_t cursor = root;
	struct assoc_array_node *node;
	int slot;

begin_node:
	if (assoc_array_ptr_is_shortcut(cursor))
		cursor = load_ptr(&assoc_array_ptr_to_shortcut(cursor)->next_node);
	node = assoc_array_ptr_to_node(cursor);
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr_t ptr = load_ptr(&node->slots[slot]);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			int ret = iterator(assoc_array_ptr_to_leaf(ptr), data);
			if (ret)
				return ret;
		}
	}
	slot = 0;

continue_node:
	node = assoc_array_ptr_to_node(cursor);
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr_t ptr = load_ptr(&node->slots[slot]);
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto begin_node;
		}
	}

	{
		ptr_t parent = load_ptr(&node->back_pointer);
		slot = node->parent_slot;
		if (parent == stop)
			return 0;
		if (assoc_array_ptr_is_shortcut(parent)) {
			struct assoc_array_shortcut *sc = assoc_array_ptr_to_shortcut(parent);
			cursor = parent;
			parent = load_ptr(&sc->back_pointer);
			slot = sc->parent_slot;
			if (parent == stop)
				return 0;
		}
		cursor = parent;
		slot++;
		goto continue_node;
	}
}

/* The pointer that leads to a node or shortcut with this back pointer. */
ptr_t *parent_link(struct assoc_array *array, ptr_t back_pointer, int parent_slot)
{
	if (!back_pointer)
		return &array->root;
	if (assoc_array_ptr_is_shortcut(back_pointer))
		return &assoc_array_ptr_to_shortcut(back_pointer)->next_node;
	return &assoc_array_ptr_to_node(back_pointer)->slots[parent_slot];
}

ptr_t *back_pointer_of(ptr_t meta)
{
	if (assoc_array_ptr_is_shortcut(meta))
		return &assoc_array_ptr_to_shortcut(meta)->back_pointer;
	return &assoc_array_ptr_to_node(meta)->back_pointer;
}

void destroy_subtree(ptr_t root, const struct assoc_array_ops *ops)
{
	if (!root)
		return;
	if (assoc_array_ptr_is_leaf(root)) {
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(root));
		return;
	}
	if (assoc_array_ptr_is_shortcut(root)) {
		struct assoc_array_shortcut *sc = assoc_array_ptr_to_shortcut(root);
		destroy_subtree(sc->next_node, ops);
		kfree(sc);
		return;
	}
	struct assoc_array_node *node = assoc_array_ptr_to_node(root);
	for (ptr_t p : node->slots)
		destroy_subtree(p, ops);
	kfree(node);
}

void rcu_cleanup(struct rcu_head *head)
{
	struct assoc_array_edit *edit = container_of(head, struct assoc_array_edit, rcu);
	if (edit->dead_leaf)
		edit->ops->free_object(assoc_array_ptr_to_leaf(edit->dead_leaf));
	for (ptr_t p : edit->excised_meta)
		if (p)
			kfree(untag(p));
	if (edit->excised_subtree)
		destroy_subtree(edit->excised_subtree, edit->ops_for_excised_subtree);
	kfree(edit);
}

struct assoc_array_node *new_node() { return (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL); }

struct assoc_array_shortcut *new_shortcut(int skip_to_level)
{
	size_t words = (size_t)(skip_to_level + ASSOC_ARRAY_KEY_CHUNK_MASK) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
	auto *sc = (struct assoc_array_shortcut *)kzalloc(sizeof(struct assoc_array_shortcut) + words * sizeof(unsigned long),
							  GFP_KERNEL);
	if (sc)
		sc->skip_to_level = skip_to_level;
	return sc;
}

/* Clear the key bits at and above the shortcut's end in its last word. */
void trim_index_key(struct assoc_array_shortcut *sc)
{
	int bits = sc->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK;
	if (bits)
		sc->index_key[sc->skip_to_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT] &= (1UL << bits) - 1;
}

bool insert_in_empty_tree(struct assoc_array_edit *edit)
{
	struct assoc_array_node *n0 = new_node();
	if (!n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(n0);
	edit->leaf_p = &n0->slots[0];
	edit->adjust_count_on = n0;
	edit->set[0].ptr = &edit->array->root;
	edit->set[0].to = assoc_array_node_to_ptr(n0);
	return true;
}

bool insert_into_terminal_node(struct assoc_array_edit *edit, const key_source &key, struct walk_result *result,
			       bool check_existing)
{
	struct assoc_array_node *node = result->terminal_node.node;
	int level = result->terminal_node.level;
	int free_slot = -1;

	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr_t ptr = node->slots[i];
		if (!ptr) {
			free_slot = i;
			continue;
		}
		if (check_existing && assoc_array_ptr_is_leaf(ptr) && key.matches(assoc_array_ptr_to_leaf(ptr))) {
			/* Same key: swap the leaf in place; counts stay. */
			edit->leaf_p = &node->slots[i];
			edit->dead_leaf = ptr;
			return true;
		}
	}
	if (free_slot >= 0) {
		edit->leaf_p = &node->slots[free_slot];
		edit->adjust_count_on = node;
		return true;
	}

	/* The node is full: split it. */
	struct assoc_array_node *a = new_node();
	if (!a)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(a);
	struct assoc_array_node *b = new_node();
	if (!b)
		return false;
	edit->new_meta[1] = assoc_array_node_to_ptr(b);

	u8 *cache = edit->segment_cache;
	bool has_meta = false;
	auto fill_cache = [&](int at) {
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			ptr_t ptr = node->slots[i];
			if (assoc_array_ptr_is_meta(ptr)) {
				cache[i] = 0xff;
				has_meta = true;
			} else {
				const void *leaf = assoc_array_ptr_to_leaf(ptr);
				cache[i] = (u8)nibble(edit->ops->get_object_key_chunk(leaf, at), at);
			}
		}
		cache[ASSOC_ARRAY_FAN_OUT] = (u8)nibble(key.chunk(at), at);
	};
	fill_cache(level);

	ptr_t a_back = node->back_pointer;
	int a_slot = node->parent_slot;
	edit->set[0].ptr = parent_link(edit->array, node->back_pointer, node->parent_slot);
	edit->set[0].to = assoc_array_node_to_ptr(a);

	bool cluster = !has_meta;
	for (int i = 1; cluster && i <= ASSOC_ARRAY_FAN_OUT; i++)
		cluster = cache[i] == cache[0];
	if (cluster) {
		/* Everything shares this level's slot: skip the common key bits
		 * with a shortcut and split where they part. */
		int diff = INT_MAX;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			int d = key.diff(assoc_array_ptr_to_leaf(node->slots[i]));
			BUG_ON(d < 0);
			if (d < diff)
				diff = d;
		}
		int skip_to = diff & ~ASSOC_ARRAY_LEVEL_STEP_MASK;
		struct assoc_array_shortcut *sc = new_shortcut(skip_to);
		if (!sc)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(sc);
		int words = (skip_to + ASSOC_ARRAY_KEY_CHUNK_MASK) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		for (int w = 0; w < words; w++)
			sc->index_key[w] = key.chunk(w * ASSOC_ARRAY_KEY_CHUNK_SIZE);
		trim_index_key(sc);
		sc->back_pointer = node->back_pointer;
		sc->parent_slot = node->parent_slot;
		sc->next_node = assoc_array_node_to_ptr(a);
		edit->set[0].to = assoc_array_shortcut_to_ptr(sc);
		a_back = assoc_array_shortcut_to_ptr(sc);
		a_slot = 0;
		level = skip_to;
		fill_cache(level);
	}

	a->back_pointer = a_back;
	a->parent_slot = (u8)a_slot;
	a->nr_leaves_on_branch = node->nr_leaves_on_branch;

	/* Metadata keeps its slot; its back pointer is redirected at apply. */
	int nbp = 0;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (cache[i] != 0xff)
			continue;
		a->slots[i] = node->slots[i];
		edit->set_backpointers[nbp++] = back_pointer_of(node->slots[i]);
	}
	edit->set_backpointers_to = assoc_array_node_to_ptr(a);

	int shared = -1;
	for (int i = 0; i <= ASSOC_ARRAY_FAN_OUT && shared < 0; i++) {
		if (cache[i] == 0xff)
			continue;
		for (int j = i + 1; j <= ASSOC_ARRAY_FAN_OUT; j++) {
			if (cache[j] == cache[i]) {
				shared = cache[i];
				break;
			}
		}
	}
	BUG_ON(shared < 0);
	BUG_ON(a->slots[shared]);

	b->back_pointer = assoc_array_node_to_ptr(a);
	b->parent_slot = (u8)shared;
	a->slots[shared] = assoc_array_node_to_ptr(b);
	int nb = 0;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (cache[i] == 0xff)
			continue;
		if (cache[i] == shared) {
			b->slots[nb++] = node->slots[i];
			continue;
		}
		int f = 0;
		while (a->slots[f])
			f++;
		a->slots[f] = node->slots[i];
	}
	b->nr_leaves_on_branch = (unsigned long)nb;

	if (cache[ASSOC_ARRAY_FAN_OUT] == shared) {
		BUG_ON(nb >= ASSOC_ARRAY_FAN_OUT);
		edit->leaf_p = &b->slots[nb];
		edit->adjust_count_on = b;
	} else {
		int f = 0;
		while (f < ASSOC_ARRAY_FAN_OUT && a->slots[f])
			f++;
		BUG_ON(f == ASSOC_ARRAY_FAN_OUT);
		edit->leaf_p = &a->slots[f];
		edit->adjust_count_on = a;
	}
	edit->excised_meta[0] = assoc_array_node_to_ptr(node);
	return true;
}

/* The key leaves a shortcut's path before its end: put a node where they
 * part, with shortcuts before and after it as needed. */
bool insert_mid_shortcut(struct assoc_array_edit *edit, struct walk_result *result)
{
	struct assoc_array_shortcut *sc = result->wrong_shortcut.shortcut;
	int sc_start = result->wrong_shortcut.sc_start;
	int d = (result->wrong_shortcut.sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK) +
		(__builtin_ctzl(result->wrong_shortcut.dissimilarity) & ~ASSOC_ARRAY_LEVEL_STEP_MASK);
	struct assoc_array_node *next = assoc_array_ptr_to_node(sc->next_node);

	BUG_ON(d < sc_start || d >= sc->skip_to_level);
	struct assoc_array_node *a = new_node();
	if (!a)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(a);
	a->nr_leaves_on_branch = next->nr_leaves_on_branch;
	edit->set[0].ptr = parent_link(edit->array, sc->back_pointer, sc->parent_slot);

	if (d > sc_start) {
		struct assoc_array_shortcut *lead = new_shortcut(d);
		if (!lead)
			return false;
		edit->new_meta[1] = assoc_array_shortcut_to_ptr(lead);
		int words = (d + ASSOC_ARRAY_KEY_CHUNK_MASK) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		memcpy(lead->index_key, sc->index_key, (size_t)words * sizeof(unsigned long));
		trim_index_key(lead);
		lead->back_pointer = sc->back_pointer;
		lead->parent_slot = sc->parent_slot;
		lead->next_node = assoc_array_node_to_ptr(a);
		a->back_pointer = assoc_array_shortcut_to_ptr(lead);
		a->parent_slot = 0;
		edit->set[0].to = assoc_array_shortcut_to_ptr(lead);
	} else {
		a->back_pointer = sc->back_pointer;
		a->parent_slot = (u8)sc->parent_slot;
		edit->set[0].to = assoc_array_node_to_ptr(a);
	}

	int s = (int)nibble(sc->index_key[d >> ASSOC_ARRAY_KEY_CHUNK_SHIFT], d);
	if (d + ASSOC_ARRAY_LEVEL_STEP < sc->skip_to_level) {
		int words = (sc->skip_to_level + ASSOC_ARRAY_KEY_CHUNK_MASK) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		struct assoc_array_shortcut *trail = new_shortcut(sc->skip_to_level);
		if (!trail)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(trail);
		memcpy(trail->index_key, sc->index_key, (size_t)words * sizeof(unsigned long));
		trail->back_pointer = assoc_array_node_to_ptr(a);
		trail->parent_slot = s;
		trail->next_node = sc->next_node;
		a->slots[s] = assoc_array_shortcut_to_ptr(trail);
		edit->set_backpointers[0] = &next->back_pointer;
		edit->set_backpointers_to = assoc_array_shortcut_to_ptr(trail);
	} else {
		a->slots[s] = sc->next_node;
		edit->set_parent_slot[0].p = &next->parent_slot;
		edit->set_parent_slot[0].to = (u8)s;
		edit->set_backpointers[0] = &next->back_pointer;
		edit->set_backpointers_to = assoc_array_node_to_ptr(a);
	}

	edit->leaf_p = &a->slots[s == 0 ? 1 : 0];
	edit->adjust_count_on = a;
	edit->excised_meta[0] = assoc_array_shortcut_to_ptr(sc);
	return true;
}

struct assoc_array_edit *insert_with(struct assoc_array *array, const struct assoc_array_ops *ops,
				     const key_source &key, void *object, bool check_existing)
{
	struct walk_result result;
	BUG_ON(assoc_array_ptr_is_meta((const struct assoc_array_ptr *)object));

	auto *edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->leaf = assoc_array_leaf_to_ptr(object);
	edit->adjust_count_by = 1;

	bool ok = false;
	switch (assoc_array_walk(array, key, &result)) {
	case walk_status::tree_empty:
		ok = insert_in_empty_tree(edit);
		break;
	case walk_status::found_terminal_node:
		ok = insert_into_terminal_node(edit, key, &result, check_existing);
		break;
	case walk_status::found_wrong_shortcut:
		ok = insert_mid_shortcut(edit, &result);
		break;
	}
	if (!ok) {
		assoc_array_cancel_edit(edit);
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	}
	return edit;
}

struct collect_state {
	ptr_t *slots;
	int n;
	const void *skip;
};

int collect_leaf(const void *leaf, void *data)
{
	auto *st = (collect_state *)data;
	if (leaf == st->skip)
		return 0;
	BUG_ON(st->n >= ASSOC_ARRAY_FAN_OUT);
	st->slots[st->n++] = assoc_array_leaf_to_ptr(leaf);
	return 0;
}

struct gc_state {
	bool (*keep)(void *object, void *data);
	void *data;
	void **kept;
	size_t n, cap;
	bool nomem;
};

int gc_collect(const void *leaf, void *data)
{
	auto *st = (gc_state *)data;
	if (!st->keep(const_cast<void *>(leaf), st->data))
		return 0;
	if (st->n == st->cap) {
		size_t cap = st->cap ? st->cap * 2 : 64;
		void **grown = (void **)krealloc(st->kept, cap * sizeof(void *), GFP_KERNEL);
		if (!grown) {
			st->nomem = true;
			return 1;
		}
		st->kept = grown;
		st->cap = cap;
	}
	st->kept[st->n++] = const_cast<void *>(leaf);
	return 0;
}

} // namespace

extern "C" {

void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key)
{
	struct walk_result result;
	key_source key{ ops, index_key, nullptr };
	if (assoc_array_walk(array, key, &result) != walk_status::found_terminal_node)
		return nullptr;
	struct assoc_array_node *node = result.terminal_node.node;
	for (ptr_t const &slot : node->slots) {
		ptr_t ptr = load_ptr(&slot);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			void *leaf = assoc_array_ptr_to_leaf(ptr);
			if (ops->compare_object(leaf, index_key))
				return leaf;
		}
	}
	return nullptr;
}

int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data)
{
	ptr_t root = load_ptr(&array->root);
	if (!root)
		return 0;
	return subtree_iterate(root, nullptr, iterator, iterator_data);
}

struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object)
{
	key_source key{ ops, index_key, nullptr };
	return insert_with(array, ops, key, object, true);
}

void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object)
{
	BUG_ON(!object);
	edit->leaf = assoc_array_leaf_to_ptr(object);
}

struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key)
{
	struct walk_result result;
	key_source key{ ops, index_key, nullptr };
	if (assoc_array_walk(array, key, &result) != walk_status::found_terminal_node)
		return nullptr;
	struct assoc_array_node *node = result.terminal_node.node;
	int slot;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr_t ptr = node->slots[slot];
		if (ptr && assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key))
			break;
	}
	if (slot == ASSOC_ARRAY_FAN_OUT)
		return nullptr;

	auto *edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->adjust_count_by = -1;
	edit->dead_leaf = node->slots[slot];
	edit->leaf_p = &node->slots[slot];
	edit->leaf = nullptr;
	edit->adjust_count_on = node;

	if (array->nr_leaves_on_tree == 1) {
		/* The last leaf: the whole (now leafless) tree goes. */
		edit->set[1].ptr = &array->root;
		edit->set[1].to = nullptr;
		edit->adjust_count_on = nullptr;
		edit->excised_subtree = array->root;
		edit->ops_for_excised_subtree = nullptr;
		return edit;
	}

	if (node->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT + 1) {
		bool has_meta = false;
		for (ptr_t p : node->slots)
			has_meta |= assoc_array_ptr_is_meta(p);
		struct assoc_array_node *target = node;
		bool climbed = false;
		for (;;) {
			ptr_t bp = target->back_pointer;
			if (bp && assoc_array_ptr_is_shortcut(bp))
				bp = assoc_array_ptr_to_shortcut(bp)->back_pointer;
			if (!bp)
				break;
			struct assoc_array_node *parent = assoc_array_ptr_to_node(bp);
			if (parent->nr_leaves_on_branch > ASSOC_ARRAY_FAN_OUT + 1)
				break;
			target = parent;
			climbed = true;
		}
		if (has_meta || climbed) {
			struct assoc_array_node *n0 = new_node();
			if (!n0) {
				kfree(edit);
				return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
			}
			edit->new_meta[0] = assoc_array_node_to_ptr(n0);
			collect_state st{ n0->slots, 0, assoc_array_ptr_to_leaf(edit->dead_leaf) };
			subtree_iterate(assoc_array_node_to_ptr(target), target->back_pointer, collect_leaf, &st);
			n0->back_pointer = target->back_pointer;
			n0->parent_slot = target->parent_slot;
			n0->nr_leaves_on_branch = target->nr_leaves_on_branch;
			/* The old subtree keeps its shape for readers until it
			 * is freed; only its metadata is freed. */
			edit->leaf_p = nullptr;
			edit->adjust_count_on = n0;
			edit->excised_subtree = assoc_array_node_to_ptr(target);
			edit->ops_for_excised_subtree = nullptr;
			edit->set[0].ptr = parent_link(array, target->back_pointer, target->parent_slot);
			edit->set[0].to = assoc_array_node_to_ptr(n0);
		}
	}
	return edit;
}

struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	if (!array->root)
		return nullptr;
	auto *edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->set[1].ptr = &array->root;
	edit->set[1].to = nullptr;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	return edit;
}

void assoc_array_apply_edit(struct assoc_array_edit *edit)
{
	if (edit->leaf_p)
		store_ptr(edit->leaf_p, edit->leaf);
	smp_wmb();
	if (edit->set_parent_slot[0].p)
		__atomic_store_n(edit->set_parent_slot[0].p, edit->set_parent_slot[0].to, __ATOMIC_RELAXED);
	smp_wmb();
	for (ptr_t *bp : edit->set_backpointers)
		if (bp)
			store_ptr(bp, edit->set_backpointers_to);
	smp_wmb();
	/* Last: these publish the new structure. */
	for (auto &s : edit->set)
		if (s.ptr)
			store_ptr(s.ptr, s.to);

	if (!edit->array->root) {
		edit->array->nr_leaves_on_tree = 0;
	} else if (edit->adjust_count_on) {
		struct assoc_array_node *node = edit->adjust_count_on;
		for (;;) {
			node->nr_leaves_on_branch += edit->adjust_count_by;
			ptr_t bp = node->back_pointer;
			if (bp && assoc_array_ptr_is_shortcut(bp))
				bp = assoc_array_ptr_to_shortcut(bp)->back_pointer;
			if (!bp)
				break;
			node = assoc_array_ptr_to_node(bp);
		}
		edit->array->nr_leaves_on_tree += edit->adjust_count_by;
	}
	call_rcu(&edit->rcu, rcu_cleanup);
}

void assoc_array_cancel_edit(struct assoc_array_edit *edit)
{
	for (ptr_t p : edit->new_meta)
		if (p)
			kfree(untag(p));
	kfree(edit);
}

int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
		   bool (*iterator)(void *object, void *iterator_data), void *iterator_data)
{
	if (!array->root)
		return 0;
	auto *edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return -ENOMEM;

	gc_state st{ iterator, iterator_data, nullptr, 0, 0, false };
	subtree_iterate(array->root, nullptr, gc_collect, &st);
	if (st.nomem) {
		kfree(st.kept);
		kfree(edit);
		return -ENOMEM;
	}

	/* Build the compacted tree privately; nothing of it is visible until
	 * the final edit swaps the roots. */
	struct assoc_array fresh;
	assoc_array_init(&fresh);
	for (size_t i = 0; i < st.n; i++) {
		key_source key{ ops, nullptr, st.kept[i] };
		struct assoc_array_edit *e = insert_with(&fresh, ops, key, st.kept[i], false);
		if (IS_ERR(e)) {
			destroy_subtree(fresh.root, nullptr);
			kfree(st.kept);
			kfree(edit);
			return -ENOMEM;
		}
		assoc_array_apply_edit(e);
	}
	kfree(st.kept);

	edit->array = array;
	edit->ops = ops;
	edit->set[0].ptr = &array->root;
	edit->set[0].to = fresh.root;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = nullptr;
	assoc_array_apply_edit(edit);
	array->nr_leaves_on_tree = fresh.nr_leaves_on_tree;
	return 0;
}

void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	destroy_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

} // extern "C"
