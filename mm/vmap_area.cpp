/* Kernel virtual ranges and the areas that own them.
 *
 * Every range in use (busy), every hole (free) and every range freed but not
 * yet flushed from the TLBs (lazily freed, "purge" set) is a vmap_area in one
 * of three address-ordered red-black trees, each mirrored by a sorted list.
 * The free tree is augmented with the largest hole of each subtree, so the
 * lowest hole that fits a request is found in logarithmic time.  After
 * vmalloc_init the three sets cover [1, 2^64 - 1) exactly; the windows
 * (vmalloc, modules) are only search bounds.
 *
 * Freed ranges are unmapped at once but parked: one TLB flush for the span of
 * all parked ranges returns them to the free tree when enough address space
 * is parked or when a request cannot be met.
 *
 * On top of the ranges: vm_struct areas, the records that higher layers
 * (vmalloc memory, vmap, I/O remapping) fill. */
#include <vemar/vmalloc.h>
#include <vemar/slab.h>
#include <vemar/lib_page.h>
#include <vemar/kernel.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/notifier.h>
#include <vemar/printk.h>
#include <vemar/ratelimit.h>
#include <vemar/rbtree_augmented.h>
#include <vemar/preempt.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <asm/tlbflush.h>

spinlock_t vmap_area_lock = __SPIN_LOCK_UNLOCKED(vmap_area_lock);
struct rb_root vmap_area_root = RB_ROOT;
LIST_HEAD(vmap_area_list);

spinlock_t free_vmap_area_lock = __SPIN_LOCK_UNLOCKED(free_vmap_area_lock);
struct rb_root free_vmap_area_root = RB_ROOT;
LIST_HEAD(free_vmap_area_list);

spinlock_t purge_vmap_area_lock = __SPIN_LOCK_UNLOCKED(purge_vmap_area_lock);
struct rb_root purge_vmap_area_root = RB_ROOT;
LIST_HEAD(purge_vmap_area_list);
atomic_long_t vmap_lazy_nr = ATOMIC_LONG_INIT(0);

struct kmem_cache *vmap_area_cachep;
DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);
bool vmap_initialized;
struct vm_struct *vmlist;
unsigned long vm_init_off;

namespace {

/* Serialises purges.  A spinlock until sleeping locks exist: nothing that
 * runs under it sleeps yet, and purges only try it or take it in process
 * context. */
DEFINE_SPINLOCK(vmap_purge_lock);

BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

DEFINE_RATELIMIT_STATE(vmap_fail_ratelimit, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

inline unsigned long va_size(const vmap_area *va)
{
	return va->end - va->start;
}

inline unsigned long subtree_max(rbtree_node *node)
{
	return node ? rb_entry(node, vmap_area, rb_link)->max_free_below : 0;
}

RB_DECLARE_CALLBACKS_MAX(static, free_vmap_area_rb_augment_cb, struct vmap_area, rb_link, unsigned long,
			 max_free_below, va_size)

/* Recomputes the subtree maxima from va up, stopping at the first ancestor
 * whose value is unchanged. */
inline void augment_tree_propagate_from(vmap_area *va)
{
	free_vmap_area_rb_augment_cb.propagate(&va->rb_link, nullptr);
}

/* Busy lookup: the range containing addr. */
vmap_area *find_vmap_area_containing(unsigned long addr, const rb_root *root)
{
	rbtree_node *n = root->rb_node;
	while (n) {
		vmap_area *va = rb_entry(n, vmap_area, rb_link);
		if (addr < va->start)
			n = n->rb_left;
		else if (addr >= va->end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

/* Where va goes, descending from the root or from a given node: the link to
 * fill and its parent; null on an overlap, which is reported. */
rbtree_node **find_va_links(vmap_area *va, rb_root *root, rbtree_node *from, rbtree_node **parent)
{
	rbtree_node **link;
	if (root) {
		link = &root->rb_node;
		if (!*link) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}
	vmap_area *t;
	do {
		t = rb_entry(*link, vmap_area, rb_link);
		if (va->start < t->end && va->end <= t->start) {
			link = &(*link)->rb_left;
		} else if (va->end > t->start && va->start >= t->end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->start, va->end, t->start,
			     t->end);
			return nullptr;
		}
	} while (*link);
	*parent = &t->rb_link;
	return link;
}

/* The list entry va will precede: its parent's successor as a right child,
 * the parent itself as a left child, the head in an empty tree. */
list_head *next_sibling(rbtree_node *parent, rbtree_node **link, list_head *head)
{
	if (!parent)
		return head;
	vmap_area *p = rb_entry(parent, vmap_area, rb_link);
	return link == &parent->rb_right ? p->list_link.next : &p->list_link;
}

void link_va(vmap_area *va, rb_root *root, rbtree_node *parent, rbtree_node **link, list_head *next,
	     bool augment)
{
	rb_link_node(&va->rb_link, parent, link);
	if (augment) {
		/* Zero while the colours are fixed, so rotations see a
		 * consistent tree; the caller propagates the real value. */
		va->max_free_below = 0;
		rb_insert_augmented(&va->rb_link, root, &free_vmap_area_rb_augment_cb);
		va->max_free_below = 0;
	} else {
		rb_insert_color(&va->rb_link, root);
	}
	list_add_tail(&va->list_link, next);
}

void unlink_va(vmap_area *va, rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_link)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_link, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_link, root);
	list_del_init(&va->list_link);
	RB_CLEAR_NODE(&va->rb_link);
}

void insert_vmap_area(vmap_area *va, rb_root *root, list_head *head)
{
	rbtree_node *parent;
	rbtree_node **link = find_va_links(va, root, nullptr, &parent);
	if (link)
		link_va(va, root, parent, link, next_sibling(parent, link, head), false);
}

void insert_vmap_area_augment(vmap_area *va, rbtree_node *from, rb_root *root, list_head *head)
{
	rbtree_node *parent;
	rbtree_node **link = from ? find_va_links(va, nullptr, from, &parent) : find_va_links(va, root, nullptr, &parent);
	if (link) {
		link_va(va, root, parent, link, next_sibling(parent, link, head), true);
		augment_tree_propagate_from(va);
	}
}

/* Returns va to a set, merged with the neighbours it touches; the record
 * that now holds the range, or null on an overlap (va is then in no tree
 * and not freed). */
vmap_area *merge_or_add_vmap_area(vmap_area *va, rb_root *root, list_head *head, bool augment)
{
	rbtree_node *parent;
	rbtree_node **link = find_va_links(va, root, nullptr, &parent);
	if (!link)
		return nullptr;

	list_head *next = next_sibling(parent, link, head);
	bool merged = false;
	if (next != head) {
		vmap_area *sibling = list_entry(next, vmap_area, list_link);
		if (sibling->start == va->end) {
			sibling->start = va->start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (next->prev != head) {
		vmap_area *sibling = list_entry(next->prev, vmap_area, list_link);
		if (sibling->end == va->start) {
			/* The merged next record is absorbed in turn. */
			if (merged)
				unlink_va(va, root, augment);
			sibling->end = va->end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (!merged)
		link_va(va, root, parent, link, next, augment);
	return va;
}

vmap_area *merge_or_add_vmap_area_augment(vmap_area *va, rb_root *root, list_head *head)
{
	va = merge_or_add_vmap_area(va, root, head, true);
	if (va)
		augment_tree_propagate_from(va);
	return va;
}

/* Whether [s, s + size) with s = align_up(max(va->start, vstart)) fits. */
bool is_within_this_va(const vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart,
		       unsigned long *out)
{
	unsigned long base = va->start > vstart ? va->start : vstart;
	unsigned long s = (base + align - 1) & ~(align - 1);
	if (s < base || s + size < s)
		return false;
	if (s < vstart || s + size > va->end)
		return false;
	if (out)
		*out = s;
	return true;
}

/* The lowest hole that fits.  Holes are visited in address order as far as
 * the subtree maxima allow.  When climbing back, a right subtree already
 * searched is never entered again: the lower bound moves past the ancestor
 * whose right subtree is taken. */
vmap_area *find_vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long length = size + align - 1;
	rbtree_node *node = free_vmap_area_root.rb_node;

	while (node) {
		vmap_area *va = rb_entry(node, vmap_area, rb_link);
		if (subtree_max(node->rb_left) >= length && vstart < va->start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart, nullptr))
			return va;
		if (subtree_max(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		while ((node = rb_parent(node))) {
			va = rb_entry(node, vmap_area, rb_link);
			if (is_within_this_va(va, size, align, vstart, nullptr))
				return va;
			if (subtree_max(node->rb_right) >= length && vstart <= va->start) {
				vstart = va->start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

enum class fit_type { nothing, full, left, right, middle };

fit_type classify_va_fit_type(const vmap_area *va, unsigned long addr, unsigned long size)
{
	if (addr < va->start || addr + size > va->end)
		return fit_type::nothing;
	if (va->start == addr)
		return va->end == addr + size ? fit_type::full : fit_type::left;
	return va->end == addr + size ? fit_type::right : fit_type::middle;
}

/* Carves [addr, addr + size) out of the hole va.  Free lock held. */
bool adjust_va_to_fit_type(vmap_area *va, unsigned long addr, unsigned long size, fit_type type)
{
	vmap_area *lva = nullptr;
	switch (type) {
	case fit_type::nothing:
		return false;
	case fit_type::full:
		unlink_va(va, &free_vmap_area_root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return true;
	case fit_type::left:
		va->start += size;
		break;
	case fit_type::right:
		va->end = addr;
		break;
	case fit_type::middle:
		/* The spare taken outside the lock; without it, no sleeping. */
		lva = this_cpu_read(ne_fit_preload_node);
		if (lva)
			this_cpu_write(ne_fit_preload_node, nullptr);
		else
			lva = (vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
		if (!lva)
			return false;
		lva->start = va->start;
		lva->end = addr;
		va->start = addr + size;
		break;
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_link, &free_vmap_area_root, &free_vmap_area_list);
	return true;
}

/* Search and carve; the address, or false when nothing fits. */
bool __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
		       unsigned long *out)
{
	vmap_area *va = find_vmap_lowest_match(size, align, vstart);
	if (!va)
		return false;
	unsigned long addr;
	is_within_this_va(va, size, align, vstart, &addr);
	if (addr + size > vend)
		return false;
	fit_type type = classify_va_fit_type(va, addr, size);
	if (WARN_ON_ONCE(type == fit_type::nothing))
		return false;
	if (!adjust_va_to_fit_type(va, addr, size, type))
		return false;
	*out = addr;
	return true;
}

/* A spare record for a middle fit, allocated outside the lock when this
 * CPU has none; returns with the free lock held. */
void preload_this_cpu_lock(gfp_t gfp)
{
	vmap_area *va = nullptr;
	if (!this_cpu_read(ne_fit_preload_node))
		va = (vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp);
	spin_lock(&free_vmap_area_lock);
	if (va) {
		if (!this_cpu_read(ne_fit_preload_node))
			this_cpu_write(ne_fit_preload_node, va);
		else
			kmem_cache_free(vmap_area_cachep, va);
	}
}

void purge_vmap_area_lazy()
{
	spin_lock(&vmap_purge_lock);
	/* Per-CPU blocks would be purged here first; none are built. */
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	spin_unlock(&vmap_purge_lock);
}

void setup_vmalloc_vm(vm_struct *vm, vmap_area *va, unsigned long flags, const void *caller)
{
	spin_lock(&vmap_area_lock);
	vm->flags = flags;
	vm->addr = va->start;
	vm->size = va->end - va->start;
	vm->caller = caller;
	va->owner_vm = vm;
	spin_unlock(&vmap_area_lock);
}


/* Free space: every gap between busy ranges, and the rest up to 2^64 - 1. */
void vmap_init_free_space()
{
	unsigned long cursor = 1;
	const unsigned long vmap_end = ULONG_MAX;
	vmap_area *busy;

	auto add_free = [](unsigned long start, unsigned long end) {
		vmap_area *free = (vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!free))
			return;
		free->start = start;
		free->end = end;
		insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
	};
	list_for_each_entry(busy, &vmap_area_list, list_link) {
		if (busy->start > cursor)
			add_free(cursor, busy->start);
		cursor = busy->end;
	}
	if (vmap_end > cursor)
		add_free(cursor, vmap_end);
}

} // namespace

/* ---- Range allocator ---- */

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp)
{
	BUG_ON(!size);
	BUG_ON(size & (PAGE_SIZE - 1));
	BUG_ON(!align || (align & (align - 1)));

	if (unlikely(!vmap_initialized))
		return (vmap_area *)ERR_PTR(-EBUSY);

	gfp &= GFP_RECLAIM_MASK;
	vmap_area *va = (vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp);
	if (unlikely(!va))
		return (vmap_area *)ERR_PTR(-ENOMEM);

	bool purged = false;
	unsigned long addr = 0;
	for (;;) {
		preload_this_cpu_lock(gfp);
		bool found = __alloc_vmap_area(size, align, vstart, vend, &addr);
		spin_unlock(&free_vmap_area_lock);
		if (found)
			break;

		/* Parked ranges may hold the space: flush them back once. */
		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			continue;
		}
		/* Then ask the purge notifiers, again and again while they
		 * give something back. */
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			continue;
		}
		if (!(gfp & __GFP_NOWARN) && __ratelimit(&vmap_fail_ratelimit))
			pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
		kmem_cache_free(vmap_area_cachep, va);
		return (vmap_area *)ERR_PTR(-EBUSY);
	}

	va->start = addr;
	va->end = addr + size;
	va->owner_vm = nullptr;
	spin_lock(&vmap_area_lock);
	insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	spin_unlock(&vmap_area_lock);

	BUG_ON(va->start & (align - 1));
	BUG_ON(va->start < vstart);
	BUG_ON(va->end > vend);
	return va;
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp, const void *caller)
{
	BUG_ON(in_interrupt());
	size = PAGE_ALIGN(size);
	if (unlikely(!size))
		return nullptr;

	/* I/O remappings are aligned to their size rounded up to a power of
	 * two, between a page and 1 GiB, so block entries can map them. */
	if (flags & AREA_IOREMAP) {
		int shift = fls_long(size - 1);
		shift = shift < PAGE_SHIFT ? PAGE_SHIFT : shift > 30 ? 30 : shift;
		align = 1UL << shift;
	}

	vm_struct *area = (vm_struct *)kzalloc(sizeof(*area), gfp & GFP_RECLAIM_MASK);
	if (unlikely(!area))
		return nullptr;
	if (!(flags & AREA_NO_GUARD))
		size += PAGE_SIZE;

	vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	setup_vmalloc_vm(area, va, flags, caller);
	return area;
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *find_vm_area(const void *addr)
{
	spin_lock(&vmap_area_lock);
	vmap_area *va = find_vmap_area_containing((unsigned long)addr, &vmap_area_root);
	vm_struct *vm = va ? va->owner_vm : nullptr;
	spin_unlock(&vmap_area_lock);
	return vm;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	spin_lock(&vmap_area_lock);
	vmap_area *va = find_vmap_area_containing((unsigned long)addr, &vmap_area_root);
	if (!va || !va->owner_vm) {
		spin_unlock(&vmap_area_lock);
		return nullptr;
	}
	vm_struct *vm = va->owner_vm;
	va->owner_vm = nullptr;
	spin_unlock(&vmap_area_lock);

	/* The guard page too: nothing may stay mapped in a parked range. */
	vunmap_range_noflush(va->start, va->end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area((const void *)area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

void vm_area_add_early(struct vm_struct *vm)
{
	BUG_ON(vmap_initialized);
	struct vm_struct **p, *tmp;
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON(tmp->addr < vm->addr + vm->size);
			break;
		}
		BUG_ON(tmp->addr + tmp->size > vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START + vm_init_off, align);
	vm->addr = addr;
	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm_area_add_early(vm);
}

void vmalloc_init(void)
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), 0, SLAB_PANIC, nullptr);

	/* The per-CPU lists of deferred frees start empty (zeroed data). */

	/* The early areas become busy ranges. */
	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		vmap_area *va = (vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->start = tmp->addr;
		va->end = tmp->addr + tmp->size;
		va->owner_vm = tmp;
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}
	vmap_init_free_space();
	vmap_initialized = true;
}

/* ---- Lazy freeing ---- */

/* 32 MiB of address space per doubling of the online CPUs. */
unsigned long lazy_max_pages(void)
{
	return (unsigned long)fls(num_online_cpus()) * ((32UL << 20) / PAGE_SIZE);
}

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	LIST_HEAD(local_purge_list);

	spin_lock(&purge_vmap_area_lock);
	purge_vmap_area_root = RB_ROOT;
	list_replace_init(&purge_vmap_area_list, &local_purge_list);
	spin_unlock(&purge_vmap_area_lock);

	if (list_empty(&local_purge_list))
		return false;

	/* One flush for the whole span; the list is sorted. */
	start = min(start, list_first_entry(&local_purge_list, vmap_area, list_link)->start);
	end = max(end, list_last_entry(&local_purge_list, vmap_area, list_link)->end);
	flush_tlb_kernel_range(start, end);

	spin_lock(&free_vmap_area_lock);
	vmap_area *va, *n_va;
	list_for_each_entry_safe(va, n_va, &local_purge_list, list_link) {
		long nr = (long)(va_size(va) >> PAGE_SHIFT);
		list_del(&va->list_link);
		if (!merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list))
			continue;
		atomic_long_sub(nr, &vmap_lazy_nr);
	}
	spin_unlock(&free_vmap_area_lock);
	return true;
}

void free_vmap_area_noflush(struct vmap_area *va)
{
	spin_lock(&vmap_area_lock);
	unlink_va(va, &vmap_area_root, false);
	spin_unlock(&vmap_area_lock);

	long nr_lazy = atomic_long_add_return((long)(va_size(va) >> PAGE_SHIFT), &vmap_lazy_nr);

	/* From here a concurrent purge may free the record. */
	spin_lock(&purge_vmap_area_lock);
	merge_or_add_vmap_area(va, &purge_vmap_area_root, &purge_vmap_area_list, false);
	spin_unlock(&purge_vmap_area_lock);

	/* Whoever holds the purge lock is purging already. */
	if ((unsigned long)nr_lazy > lazy_max_pages() && spin_trylock(&vmap_purge_lock)) {
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		spin_unlock(&vmap_purge_lock);
	}
}

/* No per-CPU vmap blocks are built, so the only stale aliases are the
 * parked ranges. */
void vm_unmap_aliases(void)
{
	purge_vmap_area_lazy();
}

