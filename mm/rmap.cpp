/* The anonymous reverse map: anon_vma objects (one generation of a process
 * family's anonymous memory) and the chains that link VMAs to every
 * anon_vma whose pages they may map, their life across fault, fork, split,
 * merge and unmap; and the per-page map counts and statistics that the
 * mapping and unmapping paths keep.  All changes to a family's trees, chain
 * lists and counters happen under the family root's lock taken for
 * writing. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/slab.h>
#include <vemar/vmstat.h>
#include <vemar/bug.h>
#include <vemar/printk.h>
#include <vemar/preempt.h>
#include <vemar/errno.h>

namespace {

struct kmem_cache *anon_vma_cachep;
struct kmem_cache *anon_vma_chain_cachep;

void anon_vma_ctor(void *data)
{
	auto *anon_vma = static_cast<struct anon_vma *>(data);
	init_rwsem(&anon_vma->rwsem);
	atomic_set(&anon_vma->refcount, 0);
	anon_vma->rb_root = RB_ROOT_CACHED;
}

struct anon_vma *anon_vma_alloc(void)
{
	auto *anon_vma = static_cast<struct anon_vma *>(kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL));
	if (anon_vma) {
		atomic_set(&anon_vma->refcount, 1);
		anon_vma->child_count = 0;
		anon_vma->active_vma_count = 0;
		/* The caller sets the family links. */
		anon_vma->parent = anon_vma;
		anon_vma->root = anon_vma;
	}
	return anon_vma;
}

void anon_vma_free(struct anon_vma *anon_vma)
{
	/* A lockless reader may still hold the root's lock from the moment
	 * before the last map count went: wait for it before the memory can
	 * be reused. */
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		down_write(&anon_vma->root->rwsem);
		up_write(&anon_vma->root->rwsem);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return static_cast<struct anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cachep, gfp));
}

void anon_vma_chain_free(struct anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cachep, avc);
}

void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}

/* Takes root's lock, releasing a different one held before. */
struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
{
	struct anon_vma *new_root = anon_vma->root;
	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

void unlock_anon_vma_root(struct anon_vma *root)
{
	if (root)
		up_write(&root->rwsem);
}

inline unsigned long linear_page_index(const struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

void mod_anon_stat(struct page *page, enum node_stat_item item, long nr)
{
	mod_node_page_state(NODE_DATA(page_to_nid(page)), item, nr);
}

} // namespace

void anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_TYPESAFE_BY_RCU | SLAB_PANIC | SLAB_ACCOUNT, anon_vma_ctor);
	anon_vma_chain_cachep =
		kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

int __anon_vma_prepare(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *anon_vma, *allocated = nullptr;

	might_sleep();
	struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;

	anon_vma = find_mergeable_anon_vma(vma);
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (!anon_vma) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		/* A new root counts itself as its own child. */
		anon_vma->child_count++;
		allocated = anon_vma;
	}

	down_write(&anon_vma->root->rwsem);
	spin_lock(&mm->page_table_lock);
	if (!vma->anon_vma) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->active_vma_count++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	up_write(&anon_vma->root->rwsem);

	if (allocated)
		put_anon_vma(allocated);
	if (avc)
		anon_vma_chain_free(avc);
	return 0;
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma *root = nullptr;

	/* Oldest link first, so that the reuse test meets ancestors first. */
	for (struct list_head *pos = src->anon_vma_chain.prev; pos != &src->anon_vma_chain; pos = pos->prev) {
		auto *pavc = container_of(pos, struct anon_vma_chain, same_vma);
		struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc) {
				dst->anon_vma = nullptr;
				unlink_anon_vmas(dst);
				return -ENOMEM;
			}
		}
		struct anon_vma *anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);

		/* An anon_vma no VMA owns any more, with at most one child,
		 * can serve as dst's own instead of a new one. */
		if (!dst->anon_vma && src->anon_vma && anon_vma->child_count < 2 && anon_vma->active_vma_count == 0)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->active_vma_count++;
	unlock_anon_vma_root(root);
	return 0;
}

int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	if (!pvma->anon_vma)
		return 0;

	vma->anon_vma = nullptr;
	int error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	struct anon_vma *anon_vma = anon_vma_alloc();
	struct anon_vma_chain *avc = anon_vma ? anon_vma_chain_alloc(GFP_KERNEL) : nullptr;
	if (!anon_vma || !avc) {
		if (anon_vma)
			put_anon_vma(anon_vma);
		unlink_anon_vmas(vma);
		return -ENOMEM;
	}
	anon_vma->active_vma_count++;
	anon_vma->root = pvma->anon_vma->root;
	anon_vma->parent = pvma->anon_vma;
	atomic_inc(&anon_vma->root->refcount);
	vma->anon_vma = anon_vma;

	down_write(&anon_vma->root->rwsem);
	anon_vma_chain_link(vma, avc, anon_vma);
	anon_vma->parent->child_count++;
	up_write(&anon_vma->root->rwsem);
	return 0;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma *root = nullptr;

	struct list_head *pos, *n;
	for (pos = vma->anon_vma_chain.next, n = pos->next; pos != &vma->anon_vma_chain; pos = n, n = pos->next) {
		auto *avc = container_of(pos, struct anon_vma_chain, same_vma);
		struct anon_vma *anon_vma = avc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);

		if (anon_vma->rb_root.rb_root.rb_node) {
			list_del(&avc->same_vma);
			anon_vma_chain_free(avc);
			continue;
		}
		/* The tree is empty: the anon_vma leaves its parent, and the
		 * second pass drops it. */
		anon_vma->parent->child_count--;
	}
	if (vma->anon_vma) {
		vma->anon_vma->active_vma_count--;
		vma->anon_vma = nullptr;
	}
	unlock_anon_vma_root(root);

	for (pos = vma->anon_vma_chain.next, n = pos->next; pos != &vma->anon_vma_chain; pos = n, n = pos->next) {
		auto *avc = container_of(pos, struct anon_vma_chain, same_vma);
		put_anon_vma(avc->anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;
	cond_resched();
	anon_vma_free(anon_vma);
	if (root != anon_vma && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

struct anon_vma *page_get_anon_vma(struct page *page)
{
	unsigned long mapping = (unsigned long)READ_ONCE(compound_head(page)->mapping);
	if ((mapping & 3UL) != 1UL || page_mapcount(page) <= 0)
		return nullptr;
	auto *anon_vma = (struct anon_vma *)(mapping - 1);
	if (!atomic_inc_not_zero(&anon_vma->refcount))
		return nullptr;
	if (page_mapcount(page) <= 0) {
		put_anon_vma(anon_vma);
		return nullptr;
	}
	return anon_vma;
}

namespace {

void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool exclusive)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	BUG_ON(!anon_vma);
	struct page *head = compound_head(page);
	if ((unsigned long)head->mapping & 1UL)
		return;
	if (!exclusive)
		anon_vma = anon_vma->root;
	WRITE_ONCE(head->mapping, (struct address_space *)((unsigned long)anon_vma + 1));
	page->index = linear_page_index(vma, address);
}

} // namespace

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound)
{
	compound_head(page)->flags |= 1UL << PG_swapbacked;
	page->mapcount = 0;
	mod_anon_stat(page, NR_ANON_MAPPED, 1);
	(void)compound;
	__page_set_anon_rmap(page, vma, address, true);
}

void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int flags)
{
	bool first = __atomic_add_fetch(&page->mapcount, 1, __ATOMIC_RELAXED) == 0;
	if (first) {
		mod_anon_stat(page, NR_ANON_MAPPED, 1);
		__page_set_anon_rmap(page, vma, address, flags & 1);
	}
}

void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound)
{
	do_page_add_anon_rmap(page, vma, address, compound ? 2 : 0);
}

void page_add_file_rmap(struct page *page, bool compound)
{
	(void)compound;
	if (__atomic_add_fetch(&page->mapcount, 1, __ATOMIC_RELAXED) == 0)
		mod_anon_stat(page, NR_FILE_MAPPED, 1);
}

void page_remove_rmap(struct page *page, bool compound)
{
	(void)compound;
	if (__atomic_sub_fetch(&page->mapcount, 1, __ATOMIC_RELAXED) >= 0)
		return;
	mod_anon_stat(page, PageAnon(page) ? NR_ANON_MAPPED : NR_FILE_MAPPED, -1);
}

void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	WRITE_ONCE(compound_head(page)->mapping, (struct address_space *)((unsigned long)vma->anon_vma + 1));
}
