/* The two interval trees of the reverse map, keyed by page offset: a file's
 * tree of the VMAs that map it, and an anon_vma's tree of the chains that
 * link it to VMAs.  Keys come from the VMA's start, end and page offset on
 * every use, so a VMA's nodes leave both trees before those change.  The
 * callers hold the lock of the tree (i_mmap_rwsem or the anon_vma root). */
#include <vemar/mm_space.h>
#include <vemar/interval_tree_generic.h>

namespace {

inline unsigned long vma_start_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff;
}
inline unsigned long vma_last_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff + ((v->vm_end - v->vm_start) >> 12) - 1;
}
inline unsigned long avc_start_pgoff(const struct anon_vma_chain *avc)
{
	return vma_start_pgoff(avc->vma);
}
inline unsigned long avc_last_pgoff(const struct anon_vma_chain *avc)
{
	return vma_last_pgoff(avc->vma);
}

} // namespace

extern "C" {
INTERVAL_TREE_DEFINE(struct vm_area_struct, shared.rb, unsigned long, shared.rb_subtree_last, vma_start_pgoff,
		     vma_last_pgoff, , vma_interval_tree)

INTERVAL_TREE_DEFINE(struct anon_vma_chain, rb, unsigned long, rb_subtree_last, avc_start_pgoff, avc_last_pgoff, ,
		     __anon_vma_interval_tree)

/* Places node right after prev in start order: a fork copy shares its
 * parent's interval, so the ancestors' maxima already cover it. */
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root)
{
	struct rbtree_node **link;
	struct vm_area_struct *parent;
	unsigned long last = vma_last_pgoff(node);

	if (!prev->shared.rb.rb_right) {
		parent = prev;
		link = &prev->shared.rb.rb_right;
	} else {
		parent = rb_entry(prev->shared.rb.rb_right, struct vm_area_struct, shared.rb);
		if (parent->shared.rb_subtree_last < last)
			parent->shared.rb_subtree_last = last;
		while (parent->shared.rb.rb_left) {
			parent = rb_entry(parent->shared.rb.rb_left, struct vm_area_struct, shared.rb);
			if (parent->shared.rb_subtree_last < last)
				parent->shared.rb_subtree_last = last;
		}
		link = &parent->shared.rb.rb_left;
	}
	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, &parent->shared.rb, link);
	rb_insert_augmented(&node->shared.rb, &root->rb_root, &vma_interval_tree_augment);
}

void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	__anon_vma_interval_tree_insert(node, root);
}
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	__anon_vma_interval_tree_remove(node, root);
}
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							 unsigned long last)
{
	return __anon_vma_interval_tree_iter_first(root, first, last);
}
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long first,
							unsigned long last)
{
	return __anon_vma_interval_tree_iter_next(node, first, last);
}
}
