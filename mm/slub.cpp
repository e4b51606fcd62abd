/* SLUB, the slab back end: per-object allocation and free, slab geometry,
 * per-node and per-CPU state, flushing, shrinking and the boot bootstrap.
 *
 * A cache's objects live in slabs (2^order pages cut into equal slots); the
 * free slots of a slab are chained through a free pointer inside each slot.
 * Each CPU owns one active slab per cache and allocates from a private free
 * chain without locks, guarded by a transaction counter that every slow-path
 * change of the CPU record bumps, so a fast path that read a stale pair fails
 * its 128-bit exchange and retries.  A slab's own (freelist, counters) pair
 * is shared by all CPUs and changes only by a 128-bit exchange. */
#include "slab.h"
#include <vemar/smp.h>
#include <vemar/preempt.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/kstrtox.h>
#include <vemar/panic.h>
#include <vemar/prandom.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/vmstat.h>
#include <asm/cache.h>
#include <asm/cmpxchg.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

unsigned int slub_min_order;
unsigned int slub_max_order = 3;
unsigned int slub_min_objects;
/* Nodes with normal memory: the ones caches keep node records for. */
nodemask_t slab_nodes;

/* Set by start-up while interrupts are still masked; absent on the host. */
extern "C" bool early_boot_irqs_disabled __weak;


namespace {

/* Bits of a GFP word that may never reach the slab layer's page requests,
 * and the reclaim and placement bits a new slab keeps. */
constexpr gfp_t GFP_SLAB_BUG_MASK = 0xfe000006u;
constexpr gfp_t GFP_SLAB_KEEP = 0x3beee0u;
static_assert(GFP_SLAB_KEEP == (__GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_ATOMIC | __GFP_RECLAIM | __GFP_NOWARN |
				__GFP_RETRY_MAYFAIL | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC |
				__GFP_NOMEMALLOC | __GFP_HARDWALL | __GFP_THISNODE));

struct irq_save_guard {
	unsigned long flags;
	irq_save_guard() : flags(local_irq_save()) {}
	~irq_save_guard() { local_irq_restore(flags); }
	irq_save_guard(const irq_save_guard &) = delete;
	irq_save_guard &operator=(const irq_save_guard &) = delete;
};

__always_inline void *get_freepointer(const struct kmem_cache *s, void *object)
{
	return *(void **)((char *)object + s->freeptr_offset);
}

__always_inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	*(void **)((char *)object + s->freeptr_offset) = fp;
}

__always_inline char *slab_address(const struct page *page)
{
	return (char *)lowmem_page_address(page);
}

/* While a slab is on a CPU's partial list its link words hold the next
 * slab of the list and two counts for the list from this slab on. */
__always_inline struct page *next_partial(const struct page *page)
{
	return (struct page *)page->link.next;
}
__always_inline int chain_slabs(const struct page *page)
{
	return (int)(u32)(unsigned long)page->link.prev;
}
__always_inline int chain_free(const struct page *page)
{
	return (int)(u32)((unsigned long)page->link.prev >> 32);
}
__always_inline void set_partial_link(struct page *page, struct page *next, int slabs, int free)
{
	page->link.next = (struct list_head *)next;
	page->link.prev = (struct list_head *)((unsigned long)(u32)slabs | (unsigned long)(u32)free << 32);
}

/* The emergency-reserve mark of a slab page ("active" doubles as it). */
__always_inline bool slab_pfmemalloc(const struct page *page)
{
	return (page->flags >> PG_active) & 1;
}

__always_inline bool pfmemalloc_match(const struct page *page, gfp_t gfpflags)
{
	return !slab_pfmemalloc(page) || gfp_pfmemalloc_allowed(gfpflags);
}

__always_inline bool node_match(const struct page *page, int node)
{
	return node == NUMA_NO_NODE || page_to_nid(page) == node;
}

/* The memory node of this CPU: CPUs are not assigned to nodes yet, so the
 * first node with normal memory. */
int numa_mem_id()
{
	return node_isset(0, &slab_nodes) ? 0 : (int)first_node(&slab_nodes);
}

/* The slab's (freelist, counters) pair, exchanged as one. */
bool cmpxchg_slab(struct kmem_cache *s, struct page *page, void *freelist_old, unsigned long counters_old,
		  void *freelist_new, unsigned long counters_new)
{
	if (likely(s->flags & __CMPXCHG_DOUBLE)) {
		if (cmpxchg_double(&page->index, (unsigned long)freelist_old, counters_old,
				   (unsigned long)freelist_new, counters_new))
			return true;
	} else {
		/* Without the paired exchange: the page's bit lock. */
		irq_save_guard irq;
		while (__atomic_fetch_or(&page->flags, 1UL << PG_locked, __ATOMIC_ACQUIRE) & (1UL << PG_locked))
			cpu_relax();
		bool ok = page->index == (unsigned long)freelist_old && page->private_ == counters_old;
		if (ok) {
			page->index = (unsigned long)freelist_new;
			page->private_ = counters_new;
		}
		__atomic_fetch_and(&page->flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
		if (ok)
			return true;
	}
	cpu_relax();
	return false;
}

__always_inline bool cpu_cmpxchg(struct kmem_cache *s, void *old_freelist, unsigned long old_tid, void *new_freelist,
				 unsigned long new_tid)
{
	/* Re-derived here: the exchange must hit the record of the CPU the
	 * task runs on at this moment. */
	struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
	return cmpxchg_double_local((unsigned long *)&c->freelist, (unsigned long)old_freelist, old_tid,
				    (unsigned long)new_freelist, new_tid);
}

/* ---- Reports of bad frees and corrupt chains ------------------------- */

__attribute__((cold)) noinline void slab_bug(const struct kmem_cache *s, const char *what, const void *object)
{
	WARN(1, "SLUB %s: %s %px\n", s ? s->name : "?", what, object);
}

__attribute__((cold)) noinline void slab_bad_pointer(const struct kmem_cache *s, const void *object, const void *fp)
{
	WARN(1, "SLUB %s: free pointer %px of object %px is corrupt: chain cut\n", s->name, fp, object);
}

/* A free pointer read from a slot: null, or a slot of the same slab. */
__always_inline bool freepointer_ok(const struct kmem_cache *s, const struct page *page, const void *fp)
{
	if (!fp)
		return true;
	unsigned long off = (unsigned long)fp - (unsigned long)slab_address(page);
	unsigned long objects = counts_objects(READ_ONCE(page->private_));
	if (unlikely(off >= objects * s->size))
		return false;
	u32 idx = reciprocal_divide((u32)off, s->size_reciprocal);
	return idx * s->size == off;
}

/* Whether an address inside the slab's pages is the start of a slot. */
__always_inline bool on_slot(const struct kmem_cache *s, const struct page *page, const void *x)
{
	u32 size = s->size;
	/* Power-of-two slots (every kmalloc class) tile their slab with no
	 * waste at the end, and a slab is a block of the linear map aligned
	 * to its size, which is at least the slot size: the address's low
	 * bits decide. */
	if (likely(!(size & (size - 1))))
		return !((unsigned long)x & (size - 1));
	unsigned long off = (unsigned long)x - (unsigned long)slab_address(page);
	u32 idx = reciprocal_divide((u32)off, s->size_reciprocal);
	return idx * s->size == off && idx < counts_objects(READ_ONCE(page->private_));
}

/* The fast path's cheaper test of a free pointer: null, or a word-aligned
 * address in the same naturally aligned block of the preferred slab size
 * as the object (slabs are aligned blocks of the linear map). */
__always_inline bool freepointer_plausible(const struct kmem_cache *s, const void *object, const void *fp)
{
	unsigned long a = (unsigned long)fp;
	return !a || ((((a ^ (unsigned long)object) >> (PAGE_SHIFT + oo_order(s->layout))) | (a & 7)) == 0);
}

/* A corrupt pointer found after it became this CPU's next free object:
 * the chain ends before it.  The objects behind it stay counted as in use,
 * so they are lost but never handed out twice. */
__attribute__((cold)) noinline void cut_cpu_chain(struct kmem_cache *s, void *object, void *fp)
{
	{
		irq_save_guard irq;
		struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
		if (c->freelist == fp) {
			c->freelist = nullptr;
			c->transaction++;
		}
	}
	slab_bad_pointer(s, object, fp);
}

/* ---- Node partial lists ---------------------------------------------- */

void add_partial(struct kmem_cache_node *n, struct page *page, bool tail)
{
	n->partial_count++;
	if (tail)
		list_add_tail(&page->link, &n->partial_list);
	else
		list_add(&page->link, &n->partial_list);
}

void remove_partial(struct kmem_cache_node *n, struct page *page)
{
	list_del(&page->link);
	n->partial_count--;
}

/* ---- Making and releasing slabs -------------------------------------- */

void *setup_object(struct kmem_cache *s, void *object)
{
	if (s->ctor)
		s->ctor(object);
	return object;
}

void *next_freelist_entry(struct kmem_cache *s, unsigned long *pos, char *start, unsigned long page_limit,
			  unsigned long freelist_count)
{
	unsigned long idx;
	/* Entries beyond a fallback-sized slab are skipped. */
	do {
		idx = s->shuffle_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));
	return start + idx;
}

bool shuffle_freelist(struct kmem_cache *s, struct page *page, char *start, unsigned int objects)
{
	if (objects < 2 || !s->shuffle_seq)
		return false;
	unsigned long freelist_count = oo_objects(s->layout);
	unsigned long pos = prandom_u32() % freelist_count;
	unsigned long page_limit = (unsigned long)objects * s->size;
	void *cur = setup_object(s, next_freelist_entry(s, &pos, start, page_limit, freelist_count));
	page->index = (unsigned long)cur;
	for (unsigned int idx = 1; idx < objects; idx++) {
		void *next = setup_object(s, next_freelist_entry(s, &pos, start, page_limit, freelist_count));
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

struct page *alloc_slab_page(gfp_t flags, int node, u32 oo)
{
	unsigned int order = oo_order(oo);
	if (node == NUMA_NO_NODE)
		return alloc_pages(flags, order);
	return alloc_pages_node(node, flags, order);
}

enum node_stat_item slab_stat(const struct kmem_cache *s)
{
	return (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B;
}

struct page *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	flags &= gfp_allowed_mask;
	flags |= s->page_gfp;
	u32 oo = s->layout;
	/* The preferred, possibly larger, geometry fails fast under
	 * pressure; the fallback may try harder. */
	gfp_t alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min_layout))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;
	struct page *page = alloc_slab_page(alloc_gfp, node, oo);
	if (unlikely(!page)) {
		oo = s->min_layout;
		page = alloc_slab_page(flags, node, oo);
		if (unlikely(!page))
			return nullptr;
	}
	unsigned int objects = oo_objects(oo);
	unsigned int order = oo_order(oo);
	bool reserves = (unsigned long)page->link.next == 2;
	mod_node_page_state(NODE_DATA(page_to_nid(page)), slab_stat(s), (long)((unsigned long)PAGE_SIZE << order));
	page->mapping = (struct address_space *)s;
	__SetPageSlab(page);
	if (reserves)
		page->flags |= 1UL << PG_active;

	char *start = slab_address(page);
	if (!shuffle_freelist(s, page, start, objects)) {
		char *p = start;
		for (unsigned int idx = 0; idx < objects; idx++) {
			setup_object(s, p);
			set_freepointer(s, p, idx + 1 < objects ? p + s->size : nullptr);
			p += s->size;
		}
		page->index = (unsigned long)start;
	}
	page->private_ = make_counts(objects, objects, true);
	return page;
}

/* Whether empty slabs of a cache may go back to the page allocator now.
 * Readers may still look at objects of a type-stable cache, whose pages
 * may go back only after a grace period; grace periods do not exist yet,
 * so its empty slabs stay on the node lists for reuse. */
__always_inline bool slab_releasable(const struct kmem_cache *s)
{
	return !(s->flags & SLAB_TYPESAFE_BY_RCU);
}

void discard_slab(struct kmem_cache *s, struct page *page);

/* Releases every slab of a list the caller took off a node. */
void discard_slabs(struct kmem_cache *s, struct list_head *list)
{
	struct page *page, *t;
	list_for_each_entry_safe(page, t, list, link)
	{
		discard_slab(s, page);
	}
}

void discard_slab(struct kmem_cache *s, struct page *page)
{
	/* A type-stable cache's slab reaches here only when the cache goes
	 * away; without grace periods its pages are kept, never reused. */
	if (unlikely(!slab_releasable(s)))
		return;
	__free_slab(s, page);
}

/* ---- Per-CPU partial lists and deactivation -------------------------- */

/* Takes a slab off its node list for this CPU: the whole free chain for
 * the first slab (mode), the chain left in place for further ones. */
void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct page *page, bool mode,
		   unsigned int *objects)
{
	void *freelist = (void *)READ_ONCE(page->index);
	unsigned long counters = READ_ONCE(page->private_);
	unsigned int used = counts_used(counters), total = counts_objects(counters);
	*objects = total - used;
	void *new_freelist = freelist;
	if (mode) {
		new_freelist = nullptr;
		used = total;
	}
	if (!cmpxchg_slab(s, page, freelist, counters, new_freelist, make_counts(used, total, true)))
		return nullptr;
	remove_partial(n, page);
	WARN_ON(!freelist);
	return freelist;
}

void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct page **ret_page, gfp_t gfpflags)
{
	if (!n || !READ_ONCE(n->partial_count))
		return nullptr;
	void *object = nullptr;
	unsigned int available = 0;
	struct page *page, *page2;
	scoped_spinlock_irqsave guard(&n->partial_lock);
	list_for_each_entry_safe(page, page2, &n->partial_list, link)
	{
		if (!pfmemalloc_match(page, gfpflags))
			continue;
		unsigned int objects;
		void *t = acquire_slab(s, n, page, object == nullptr, &objects);
		if (!t)
			break;
		available += objects;
		if (!object) {
			*ret_page = page;
			object = t;
		} else {
			put_cpu_partial(s, page, 0);
		}
		if (available > s->cpu_partial / 2)
			break;
	}
	return object;
}

/* Other nodes, throttled by the cache's defrag ratio. */
void *get_any_partial(struct kmem_cache *s, gfp_t flags, struct page **ret_page)
{
	static unsigned int tick;
	if (!s->remote_node_defrag_ratio || ((tick++ * 613u) & 1023u) > s->remote_node_defrag_ratio)
		return nullptr;
	int local = numa_mem_id(), nid;
	for_each_node_mask(nid, &slab_nodes)
	{
		if (nid == local)
			continue;
		struct kmem_cache_node *n = get_node(s, nid);
		if (n && READ_ONCE(n->partial_count) > s->min_partial) {
			void *object = get_partial_node(s, n, ret_page, flags);
			if (object)
				return object;
		}
	}
	return nullptr;
}

void *get_partial(struct kmem_cache *s, gfp_t flags, int node, struct page **ret_page)
{
	int searchnode = node == NUMA_NO_NODE ? numa_mem_id() : node;
	struct kmem_cache_node *n = (unsigned int)searchnode < nr_node_ids ? get_node(s, searchnode) : nullptr;
	void *object = get_partial_node(s, n, ret_page, flags);
	if (object || node != NUMA_NO_NODE)
		return object;
	return get_any_partial(s, flags, ret_page);
}

/* Takes the slab's whole free chain for its CPU; a slab found without one
 * is full and leaves the CPU unfrozen. */
void *get_freelist(struct kmem_cache *s, struct page *page)
{
	void *freelist;
	unsigned long counters, n;
	do {
		freelist = (void *)READ_ONCE(page->index);
		counters = READ_ONCE(page->private_);
		unsigned int objects = counts_objects(counters);
		n = make_counts(objects, objects, freelist != nullptr);
	} while (!cmpxchg_slab(s, page, freelist, counters, nullptr, n));
	return freelist;
}

void unfreeze_partials(struct kmem_cache *s, struct slab_cpu *c)
{
	struct page *partial;
	{
		irq_save_guard irq;
		partial = c->partial;
		c->partial = nullptr;
	}
	if (partial)
		__unfreeze_partials(s, partial);
}

/* Detaches a CPU's active slab and free chain and gives them back. */
void flush_slab(struct kmem_cache *s, struct slab_cpu *c)
{
	struct page *page;
	void *freelist;
	{
		irq_save_guard irq;
		page = c->active;
		freelist = c->freelist;
		c->active = nullptr;
		c->freelist = nullptr;
		c->transaction++;
	}
	if (page)
		deactivate_slab(s, page, freelist);
}

void flush_cpu_slab(struct kmem_cache *s, struct slab_cpu *c)
{
	if (c->active)
		flush_slab(s, c);
	unfreeze_partials(s, c);
}

bool has_cpu_slab(struct kmem_cache *s, unsigned int cpu)
{
	struct slab_cpu *c = per_cpu_ptr(s->cpu_state, cpu);
	return c->active || c->partial;
}

/* ---- The allocation slow path ---------------------------------------- */

void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, struct slab_cpu *c)
{
	void *freelist;
	struct page *page;
	unsigned long flags;

reread_page:
	page = READ_ONCE(c->active);
	if (!page) {
		if (unlikely(node != NUMA_NO_NODE && !((unsigned int)node < MAX_NUMNODES && node_isset(node, &slab_nodes))))
			node = NUMA_NO_NODE;
		goto new_slab;
	}
redo:
	if (unlikely(!node_match(page, node))) {
		if (!((unsigned int)node < MAX_NUMNODES && node_isset(node, &slab_nodes)))
			node = NUMA_NO_NODE;
		else
			goto deactivate;
	}
	if (unlikely(!pfmemalloc_match(page, gfpflags)))
		goto deactivate;

	flags = local_irq_save();
	if (unlikely(page != c->active)) {
		local_irq_restore(flags);
		goto reread_page;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;
	freelist = get_freelist(s, page);
	if (!freelist) {
		c->active = nullptr;
		c->transaction++;
		local_irq_restore(flags);
		goto new_slab;
	}

load_freelist:
	/* Interrupts off, page is this CPU's active slab. */
	{
		void *next = get_freepointer(s, freelist);
		if (unlikely(!freepointer_ok(s, page, next))) {
			c->freelist = nullptr;
			c->transaction++;
			local_irq_restore(flags);
			slab_bad_pointer(s, freelist, next);
			return freelist;
		}
		c->freelist = next;
		c->transaction++;
		local_irq_restore(flags);
		return freelist;
	}

deactivate:
	flags = local_irq_save();
	if (page != c->active) {
		local_irq_restore(flags);
		goto reread_page;
	}
	freelist = c->freelist;
	c->active = nullptr;
	c->freelist = nullptr;
	c->transaction++;
	local_irq_restore(flags);
	deactivate_slab(s, page, freelist);

new_slab:
	if (c->partial) {
		flags = local_irq_save();
		if (unlikely(c->active)) {
			local_irq_restore(flags);
			goto reread_page;
		}
		if (unlikely(!c->partial)) {
			local_irq_restore(flags);
			goto new_objects;
		}
		page = c->active = c->partial;
		c->partial = next_partial(page);
		local_irq_restore(flags);
		goto redo;
	}

new_objects:
	freelist = get_partial(s, gfpflags, node, &page);
	if (!freelist) {
		page = new_slab(s, gfpflags, node);
		if (unlikely(!page))
			return nullptr;
		freelist = (void *)page->index;
		page->index = 0;
	}

	if (unlikely(!pfmemalloc_match(page, gfpflags))) {
		/* Reserves serve this request only: one object. */
		deactivate_slab(s, page, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_page:
	flags = local_irq_save();
	if (unlikely(c->active)) {
		/* Filled meanwhile (an interrupt allocated): give it back. */
		local_irq_restore(flags);
		flush_slab(s, c);
		goto retry_load_page;
	}
	c->active = page;
	goto load_freelist;
}

noinline void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return ___slab_alloc(s, gfpflags, node, raw_cpu_ptr(s->cpu_state));
}

/* Returns the object; the clearing is the last call, so the fast path
 * ends in it without a frame of its own. */
__always_inline void *slab_post_alloc(struct kmem_cache *s, gfp_t flags, void *object)
{
	if (unlikely(init_on_free) && !s->ctor && !(s->flags & SLAB_TYPESAFE_BY_RCU))
		set_freepointer(s, object, nullptr);
	bool zero;
	if (likely(init_on_alloc))
		zero = !s->ctor && (!(s->flags & SLAB_TYPESAFE_BY_RCU) || (flags & gfp_allowed_mask & __GFP_ZERO));
	else
		zero = flags & gfp_allowed_mask & __GFP_ZERO;
	if (zero)
		return memset(object, 0, s->object_size);
	return object;
}

noinline void *slab_alloc_slow(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	void *object = __slab_alloc(s, gfpflags & gfp_allowed_mask, node);
	if (unlikely(!object))
		return nullptr;
	return slab_post_alloc(s, gfpflags, object);
}

/* ---- The free slow path ---------------------------------------------- */

void __slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, unsigned int cnt)
{
	void *prior;
	unsigned long counters, new_counters;
	bool was_frozen, frozen;
	unsigned int used;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->partial_lock, flags);
			n = nullptr;
		}
		prior = (void *)READ_ONCE(page->index);
		counters = READ_ONCE(page->private_);
		if (unlikely(prior == head || counts_used(counters) < cnt)) {
			slab_bug(s, "double free of object", head);
			return;
		}
		set_freepointer(s, tail, prior);
		used = counts_used(counters) - cnt;
		was_frozen = frozen = counts_frozen(counters);
		if ((!used || !prior) && !was_frozen) {
			if (!prior) {
				/* A full slab: it goes to this CPU's partial
				 * list, no node lock needed. */
				frozen = true;
			} else {
				n = get_node(s, page_to_nid(page));
				spin_lock_irqsave(&n->partial_lock, flags);
			}
		}
		new_counters = make_counts(used, counts_objects(counters), frozen);
	} while (!cmpxchg_slab(s, page, prior, counters, head, new_counters));

	if (likely(!n)) {
		if (frozen && !was_frozen)
			put_cpu_partial(s, page, 1);
		return;
	}
	if (unlikely(!used && n->partial_count >= s->min_partial && slab_releasable(s))) {
		remove_partial(n, page);
		spin_unlock_irqrestore(&n->partial_lock, flags);
		discard_slab(s, page);
		return;
	}
	spin_unlock_irqrestore(&n->partial_lock, flags);
}

__always_inline void do_slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, unsigned int cnt)
{
	void *tail_obj = tail ? tail : head;
	for (;;) {
		struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
		unsigned long tid = READ_ONCE(c->transaction);
		barrier();
		if (unlikely(page != READ_ONCE(c->active))) {
			__slab_free(s, page, head, tail_obj, cnt);
			return;
		}
		void *freelist = READ_ONCE(c->freelist);
		if (unlikely(head == freelist)) {
			slab_bug(s, "double free of object", head);
			return;
		}
		set_freepointer(s, tail_obj, freelist);
		if (likely(cpu_cmpxchg(s, freelist, tid, head, tid + 1)))
			return;
	}
}

/* Rebuilds a chain in reverse, clearing objects when freeing zeroes. */
__always_inline void slab_free_hook(struct kmem_cache *s, void *object)
{
	if (unlikely(init_on_free) && !s->ctor && !(s->flags & SLAB_TYPESAFE_BY_RCU)) {
		memset(object, 0, s->object_size);
		if (s->size > s->object_end)
			memset((char *)object + s->object_end, 0, s->size - s->object_end);
	}
}

/* ---- Geometry --------------------------------------------------------- */

unsigned int order_for(unsigned long bytes)
{
	unsigned int order = 0;
	while (((unsigned long)PAGE_SIZE << order) < bytes)
		order++;
	return order;
}

unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover)
{
	unsigned int min_order = slub_min_order;
	if ((((unsigned long)PAGE_SIZE << min_order) / size) > MAX_OBJS_PER_PAGE)
		return order_for((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;
	for (unsigned int order = max(min_order, order_for((unsigned long)min_objects * size)); order <= max_order;
	     order++) {
		unsigned long slab_size = (unsigned long)PAGE_SIZE << order;
		unsigned long rem = slab_size % size;
		if (rem <= slab_size / fract_leftover)
			return order;
	}
	return max_order + 1;
}

int calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects;
	if (!min_objects) {
		unsigned int nr_cpus = num_present_cpus();
		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * ((unsigned int)fls(nr_cpus) + 1);
	}
	unsigned int max_objects = (unsigned int)(((unsigned long)PAGE_SIZE << slub_max_order) / size);
	min_objects = min(min_objects, max_objects);
	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			unsigned int order = calc_slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return (int)order;
		}
		min_objects--;
	}
	unsigned int order = calc_slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return (int)order;
	order = calc_slab_order(size, 1, MAX_ORDER - 1, 1);
	if (order < MAX_ORDER)
		return (int)order;
	return -EINVAL;
}

bool calculate_sizes(struct kmem_cache *s)
{
	unsigned int size = ALIGN(s->object_size, 8u);
	s->object_end = size;
	if ((s->flags & SLAB_TYPESAFE_BY_RCU) || s->ctor) {
		/* The contents must survive while the slot is free. */
		s->freeptr_offset = size;
		size += 8;
	} else {
		s->freeptr_offset = ALIGN_DOWN(s->object_size / 2, 8u);
	}
	size = ALIGN(size, s->align);
	s->size = size;
	s->size_reciprocal = reciprocal_value(size);
	int order = calculate_order(size);
	if (order < 0)
		return false;
	s->page_gfp = 0;
	if (order)
		s->page_gfp |= __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->page_gfp |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->page_gfp |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->page_gfp |= __GFP_RECLAIMABLE;
	s->layout = oo_make((unsigned int)order, size);
	s->min_layout = oo_make(order_for(size), size);
	if (oo_objects(s->layout) > oo_objects(s->max_layout))
		s->max_layout = s->layout;
	return oo_objects(s->layout) != 0;
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	s->min_partial = clamp(min, 5UL, 10UL);
}

void set_cpu_partial(struct kmem_cache *s)
{
	if (s->size >= PAGE_SIZE)
		s->cpu_partial = 2;
	else if (s->size >= 1024)
		s->cpu_partial = 6;
	else if (s->size >= 256)
		s->cpu_partial = 13;
	else
		s->cpu_partial = 30;
}

void init_kmem_cache_node(struct kmem_cache_node *n)
{
	spin_lock_init(&n->partial_lock);
	n->partial_count = 0;
	INIT_LIST_HEAD(&n->partial_list);
}

/* The "kmem_cache_node" cache's own node record, before the cache can
 * serve allocations. */
void early_kmem_cache_node_alloc(int node)
{
	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));
	struct page *page = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!page);
	if (page_to_nid(page) != node) {
		pr_err("SLUB: Unable to allocate memory from node %d\n", node);
		pr_err("SLUB: Allocating a useless per node structure in order to be able to continue\n");
	}
	auto *n = (struct kmem_cache_node *)page->index;
	BUG_ON(!n);
	page->index = (unsigned long)get_freepointer(kmem_cache_node, n);
	page->private_ = make_counts(1, counts_objects(page->private_), false);
	kmem_cache_node->node_state[node] = n;
	init_kmem_cache_node(n);
	add_partial(n, page, false);
}

void free_kmem_cache_nodes(struct kmem_cache *s)
{
	int node;
	for_each_node_mask(node, &slab_nodes)
	{
		struct kmem_cache_node *n = s->node_state[node];
		s->node_state[node] = nullptr;
		if (n)
			kmem_cache_free(kmem_cache_node, n);
	}
}

bool init_kmem_cache_nodes(struct kmem_cache *s)
{
	int node;
	for_each_node_mask(node, &slab_nodes)
	{
		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		auto *n = (struct kmem_cache_node *)kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, node);
		if (!n) {
			free_kmem_cache_nodes(s);
			return false;
		}
		init_kmem_cache_node(n);
		s->node_state[node] = n;
	}
	return true;
}

bool alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	s->cpu_state = (struct slab_cpu *)__alloc_percpu(sizeof(struct slab_cpu), 16);
	if (!s->cpu_state)
		return false;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		per_cpu_ptr(s->cpu_state, cpu)->transaction = cpu;
	}
	return true;
}

/* Moves a static boot record into one of "kmem_cache"'s own objects. */
struct kmem_cache *bootstrap(struct kmem_cache *static_cache)
{
	auto *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	BUG_ON(!s);
	memcpy(s, static_cache, kmem_cache->object_size);
	flush_cpu_slab(s, raw_cpu_ptr(s->cpu_state));
	int node;
	for_each_node_mask(node, &slab_nodes)
	{
		struct kmem_cache_node *n = get_node(s, node);
		/* The list heads moved with the record. */
		if (list_empty(&static_cache->node_state[node]->partial_list))
			continue;
		struct page *p;
		list_for_each_entry(p, &n->partial_list, link)
		{
			p->mapping = (struct address_space *)s;
		}
	}
	list_add(&s->list, &slab_caches);
	return s;
}

int slub_setup_u32(char *str, unsigned int *v, unsigned int cap)
{
	int val;
	if (get_option(&str, &val) && val >= 0)
		*v = min((unsigned int)val, cap);
	return 1;
}

int setup_slub_min_order(char *str) { return slub_setup_u32(str, &slub_min_order, ~0u); }
int setup_slub_max_order(char *str) { return slub_setup_u32(str, &slub_max_order, MAX_ORDER - 1); }
int setup_slub_min_objects(char *str) { return slub_setup_u32(str, &slub_min_objects, ~0u); }
int setup_slab_nomerge(char *str)
{
	slab_nomerge = true;
	return 1;
}
int setup_slab_merge(char *str)
{
	slab_nomerge = false;
	return 1;
}

} // namespace

__setup("slub_min_order=", setup_slub_min_order);
__setup("slub_max_order=", setup_slub_max_order);
__setup("slub_min_objects=", setup_slub_min_objects);
__setup_param("slab_nomerge", slab_nomerge, setup_slab_nomerge, 0);
__setup_param("slub_nomerge", slub_nomerge, setup_slab_nomerge, 0);
__setup_param("slab_merge", slab_merge, setup_slab_merge, 0);
__setup_param("slub_merge", slub_merge, setup_slab_merge, 0);

/* ---- Slab state changes shared with the cache maintenance ------------ */

struct page *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & GFP_SLAB_KEEP, node);
}

void __free_slab(struct kmem_cache *s, struct page *page)
{
	unsigned int order = compound_order(page);
	page->flags &= ~(1UL << PG_active);
	__ClearPageSlab(page);
	page->mapping = nullptr;
	page->index = 0;
	page->private_ = 0;
	mod_node_page_state(NODE_DATA(page_to_nid(page)), slab_stat(s), -(long)((unsigned long)PAGE_SIZE << order));
	__free_pages(page, order);
}

void deactivate_slab(struct kmem_cache *s, struct page *page, void *freelist)
{
	enum { M_NONE, M_PARTIAL, M_FULL, M_FREE } mode = M_NONE, l = M_NONE;
	struct kmem_cache_node *n = get_node(s, page_to_nid(page));
	bool tail = READ_ONCE(page->index) != 0;
	bool lock = false;
	unsigned long flags = 0;

	/* Count the chain and find its end; a corrupt link ends it. */
	unsigned int free_delta = 0;
	void *freelist_tail = nullptr;
	for (void *p = freelist; p;) {
		void *next = get_freepointer(s, p);
		free_delta++;
		freelist_tail = p;
		if (unlikely(!freepointer_ok(s, page, next))) {
			slab_bad_pointer(s, p, next);
			set_freepointer(s, p, nullptr);
			break;
		}
		p = next;
	}

	void *old_freelist, *new_freelist;
	unsigned long old_counters, new_counters;
	do {
		old_freelist = (void *)READ_ONCE(page->index);
		old_counters = READ_ONCE(page->private_);
		unsigned int used = counts_used(old_counters);
		if (freelist_tail) {
			used -= free_delta;
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		new_counters = make_counts(used, counts_objects(old_counters), false);
		if (!used && n->partial_count >= s->min_partial && slab_releasable(s)) {
			mode = M_FREE;
		} else if (new_freelist) {
			mode = M_PARTIAL;
			if (!lock) {
				lock = true;
				spin_lock_irqsave(&n->partial_lock, flags);
			}
		} else {
			mode = M_FULL;
		}
		if (l != mode) {
			if (l == M_PARTIAL)
				remove_partial(n, page);
			if (mode == M_PARTIAL)
				add_partial(n, page, tail);
			l = mode;
		}
	} while (!cmpxchg_slab(s, page, old_freelist, old_counters, new_freelist, new_counters));

	if (lock)
		spin_unlock_irqrestore(&n->partial_lock, flags);
	if (mode == M_FREE)
		discard_slab(s, page);
}

void put_cpu_partial(struct kmem_cache *s, struct page *page, int drain)
{
	struct page *page_to_unfreeze = nullptr;
	{
		irq_save_guard irq;
		struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
		struct page *oldpage = c->partial;
		int slabs = 0, free = 0;
		if (oldpage) {
			if (drain && chain_free(oldpage) > (int)s->cpu_partial) {
				/* Full enough: the old list goes to the nodes. */
				page_to_unfreeze = oldpage;
				oldpage = nullptr;
			} else {
				slabs = chain_slabs(oldpage);
				free = chain_free(oldpage);
			}
		}
		unsigned long counters = READ_ONCE(page->private_);
		slabs++;
		free += (int)(counts_objects(counters) - counts_used(counters));
		set_partial_link(page, oldpage, slabs, free);
		c->partial = page;
	}
	if (page_to_unfreeze)
		__unfreeze_partials(s, page_to_unfreeze);
}

void __unfreeze_partials(struct kmem_cache *s, struct page *partial_page)
{
	struct kmem_cache_node *n = nullptr;
	struct page *discard_page = nullptr;
	unsigned long flags = 0;

	while (partial_page) {
		struct page *page = partial_page;
		partial_page = next_partial(page);
		struct kmem_cache_node *n2 = get_node(s, page_to_nid(page));
		if (n != n2) {
			if (n)
				spin_unlock_irqrestore(&n->partial_lock, flags);
			n = n2;
			spin_lock_irqsave(&n->partial_lock, flags);
		}
		void *freelist;
		unsigned long counters, new_counters;
		do {
			freelist = (void *)READ_ONCE(page->index);
			counters = READ_ONCE(page->private_);
			new_counters = counters & ~(1UL << 31);
		} while (!cmpxchg_slab(s, page, freelist, counters, freelist, new_counters));
		if (unlikely(!counts_used(new_counters) && n->partial_count >= s->min_partial && slab_releasable(s))) {
			set_partial_link(page, discard_page, 0, 0);
			discard_page = page;
		} else {
			add_partial(n, page, true);
		}
	}
	if (n)
		spin_unlock_irqrestore(&n->partial_lock, flags);
	while (discard_page) {
		struct page *page = discard_page;
		discard_page = next_partial(page);
		discard_slab(s, page);
	}
}

/* ---- Allocation and free entry points -------------------------------- */

static __attribute__((cold)) noinline void *slab_alloc_cut(struct kmem_cache *s, gfp_t gfpflags, void *object, void *next)
{
	cut_cpu_chain(s, object, next);
	return slab_post_alloc(s, gfpflags, object);
}

__always_inline void *slab_alloc_inline(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	if (unlikely(!s))
		return nullptr;
	void *object;
	for (;;) {
		struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
		unsigned long tid = READ_ONCE(c->transaction);
		barrier();
		object = READ_ONCE(c->freelist);
		struct page *page = READ_ONCE(c->active);
		if (unlikely(!object || !page || !node_match(page, node)))
			return slab_alloc_slow(s, gfpflags, node);
		void *next = get_freepointer(s, object);
		if (unlikely(!cpu_cmpxchg(s, object, tid, next, tid + 1)))
			continue;
		/* Checked only now: a pointer read before a failed exchange
		 * may have been overwritten by its new owner. */
		if (unlikely(!freepointer_plausible(s, object, next)))
			return slab_alloc_cut(s, gfpflags, object, next);
		__builtin_prefetch((void *)((unsigned long)next + s->freeptr_offset));
		break;
	}
	return slab_post_alloc(s, gfpflags, object);
}

/* kmalloc lives beside the fast path so that it is one function. */
static __always_inline void *kmalloc_inline(size_t size, gfp_t flags, int node)
{
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return kmalloc_large_block(size, flags, node);
	struct kmem_cache *s = kmalloc_class(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return slab_alloc_inline(s, flags, node);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return kmalloc_inline(size, flags, NUMA_NO_NODE);
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc_inline(size, flags, node);
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return kmalloc_inline(size, flags, NUMA_NO_NODE);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return kmalloc_inline(size, flags, node);
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	return slab_alloc_inline(s, gfpflags, NUMA_NO_NODE);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_inline(s, gfpflags, node);
}

void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	return slab_alloc_inline(s, gfpflags, NUMA_NO_NODE);
}

void *kmem_cache_alloc_node_trace(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	return slab_alloc_inline(s, gfpflags, node);
}

/* Freeing that clears the object first: out of the fast path. */
static noinline void slab_free_cleared(struct kmem_cache *s, struct page *page, void *object)
{
	slab_free_hook(s, object);
	do_slab_free(s, page, object, nullptr, 1);
}

/* Every report and slower case is the last call here, so the fast path
 * needs no frame. */
static __always_inline void slab_free_object(struct kmem_cache *s, struct page *page, void *object)
{
	if (unlikely(!on_slot(s, page, object)))
		return slab_bug(s, "free of an address that is no object", object);
	if (unlikely(init_on_free))
		return slab_free_cleared(s, page, object);
	do_slab_free(s, page, object, nullptr, 1);
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	if (unlikely(!s) || unlikely(ZERO_OR_NULL_PTR(x)))
		return;
	struct page *page = virt_to_head_page(x);
	if (unlikely(!PageSlab(page))) {
		slab_bug(s, "free of an address that is no object", x);
		return;
	}
	struct kmem_cache *owner = page_cache(page);
	if (unlikely(owner != s)) {
		/* The object goes back to the slab it lies in. */
		WARN(1, "SLUB %s: object %px is from cache %s\n", s->name, x, owner->name);
		s = owner;
	}
	slab_free_object(s, page, x);
}

void kfree(const void *x)
{
	if (unlikely(ZERO_OR_NULL_PTR(x)))
		return;
	struct page *page = virt_to_head_page(x);
	if (unlikely(!PageSlab(page))) {
		free_large_kmalloc(page, (void *)x);
		return;
	}
	/* The cache comes from the page, not from the caller. */
	slab_free_object(page_cache(page), page, (void *)x);
}

/* ---- Bulk allocation and free ---------------------------------------- */

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	flags &= gfp_allowed_mask;
	if (unlikely(!s))
		return 0;
	size_t i;
	{
		unsigned long irq = local_irq_save();
		struct slab_cpu *c = raw_cpu_ptr(s->cpu_state);
		for (i = 0; i < size; i++) {
			void *object = c->freelist;
			if (unlikely(!object)) {
				/* No fast path on this CPU completes against
				 * the state of before. */
				c->transaction++;
				local_irq_restore(irq);
				p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, c);
				if (unlikely(!p[i])) {
					__kmem_cache_free_bulk(s, i, p);
					return 0;
				}
				irq = local_irq_save();
				c = raw_cpu_ptr(s->cpu_state);
				continue;
			}
			void *next = get_freepointer(s, object);
			if (unlikely(!freepointer_ok(s, c->active, next))) {
				slab_bad_pointer(s, object, next);
				next = nullptr;
			}
			c->freelist = next;
			p[i] = object;
		}
		c->transaction++;
		local_irq_restore(irq);
	}
	for (i = 0; i < size; i++)
		slab_post_alloc(s, flags, p[i]);
	return (int)size;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (WARN_ON(!size))
		return;
	while (size) {
		/* The last entry starts a chain of its slab. */
		while (size && !p[size - 1])
			size--;
		if (!size)
			break;
		void *object = p[--size];
		struct page *page = virt_to_head_page((object));
		struct kmem_cache *cache = s;
		if (!cache) {
			if (unlikely(!PageSlab(page))) {
				free_large_kmalloc(page, object);
				p[size] = nullptr;
				continue;
			}
			cache = page_cache(page);
		} else if (unlikely(!PageSlab(page) || page_cache(page) != cache)) {
			p[size] = nullptr;
			kmem_cache_free(cache, object);
			continue;
		}
		p[size] = nullptr;
		if (unlikely(!on_slot(cache, page, object))) {
			slab_bug(cache, "free of an address that is no object", object);
			continue;
		}
		slab_free_hook(cache, object);
		set_freepointer(cache, object, nullptr);
		void *head = object, *tail = object;
		unsigned int cnt = 1;
		int lookahead = 3;
		size_t next_start = size;
		bool skipped = false;
		for (size_t j = size; j-- > 0;) {
			void *o = p[j];
			if (!o)
				continue;
			if (virt_to_head_page((o)) == page && on_slot(cache, page, o) && o != head) {
				slab_free_hook(cache, o);
				set_freepointer(cache, o, head);
				head = o;
				cnt++;
				p[j] = nullptr;
				continue;
			}
			if (!skipped) {
				skipped = true;
				next_start = j + 1;
			}
			if (!--lookahead)
				break;
		}
		do_slab_free(cache, page, head, tail, cnt);
		if (skipped)
			size = next_start;
	}
}

/* ---- Cache set-up and maintenance ------------------------------------ */

unsigned int kmem_cache_flags(unsigned int size, unsigned int flags, const char *name)
{
	return flags;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				      void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);
	if (s) {
		s->refcount++;
		s->object_size = max(s->object_size, size);
		s->object_end = max(s->object_end, ALIGN(size, 8u));
		/* The name is only an alias until sysfs exists to link it. */
	}
	return s;
}

int __kmem_cache_create(struct kmem_cache *s, unsigned int flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	if (!calculate_sizes(s))
		goto error;
	s->flags |= __CMPXCHG_DOUBLE;
	set_min_partial(s, ilog2_u64(s->size) / 2);
	set_cpu_partial(s);
	s->remote_node_defrag_ratio = 1000;
	if (slab_state >= UP && init_cache_random_seq(s))
		goto error;
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (!alloc_kmem_cache_cpus(s))
		goto error;
	return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

int init_cache_random_seq(struct kmem_cache *s)
{
	if (s->shuffle_seq)
		return 0;
	int err = cache_random_seq_create(s, oo_objects(s->layout), GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	if (s->shuffle_seq)
		for (unsigned int i = 0; i < oo_objects(s->layout); i++)
			s->shuffle_seq[i] *= s->size;
	return 0;
}

void init_freelist_randomization(void)
{
	struct kmem_cache *s;
	scoped_spinlock guard(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
	{
		init_cache_random_seq(s);
	}
}

/* Cross-CPU calls, as a weak reference: the tests of the allocator link
 * without the SMP code, and there only the running CPU holds slabs. */
extern "C" int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait) __weak;

namespace {

void flush_cpu_slab_call(void *arg)
{
	struct kmem_cache *s = (struct kmem_cache *)arg;
	flush_cpu_slab(s, this_cpu_ptr(s->cpu_state));
}

} // namespace

void flush_all_cpus_locked(struct kmem_cache *s)
{
	/* Each CPU flushes its own records: a remote one in a cross-CPU call
	 * that is waited for.  The flush disables interrupts around its own
	 * steps, and a fast path it interrupts fails its transaction check
	 * and retries. */
	preempt_disable();
	unsigned int cpu, self = smp_processor_id();
	for_each_online_cpu(cpu)
	{
		if (!has_cpu_slab(s, cpu))
			continue;
		if (cpu == self)
			flush_cpu_slab(s, per_cpu_ptr(s->cpu_state, cpu));
		else if (smp_call_function_single)
			smp_call_function_single((int)cpu, flush_cpu_slab_call, s, 1);
		else
			WARN_ONCE(1, "SLUB %s: CPU %u has slabs and cannot be flushed\n", s->name, cpu);
	}
	preempt_enable();
}

int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;
	scoped_spinlock guard(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
	{
		struct slab_cpu *c = per_cpu_ptr(s->cpu_state, cpu);
		flush_slab(s, c);
		unfreeze_partials(s, c);
	}
	return 0;
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;
	for_each_kmem_cache_node(s, node, n)
	{
		if (n->partial_count)
			return false;
	}
	return true;
}

int __kmem_cache_shrink(struct kmem_cache *s)
{
	constexpr int SHRINK_PROMOTE_MAX = 32;
	flush_all_cpus_locked(s);
	int node;
	struct kmem_cache_node *n;
	for_each_kmem_cache_node(s, node, n)
	{
		struct list_head discard, promote[SHRINK_PROMOTE_MAX];
		INIT_LIST_HEAD(&discard);
		for (auto &l : promote)
			INIT_LIST_HEAD(&l);
		{
			scoped_spinlock_irqsave guard(&n->partial_lock);
			struct page *page, *t;
			list_for_each_entry_safe(page, t, &n->partial_list, link)
			{
				unsigned long c = READ_ONCE(page->private_);
				int free = (int)(counts_objects(c) - counts_used(c));
				if (free == (int)counts_objects(c) && slab_releasable(s)) {
					list_move(&page->link, &discard);
					n->partial_count--;
				} else if (free <= SHRINK_PROMOTE_MAX) {
					BUG_ON(free <= 0);
					list_move(&page->link, promote + free - 1);
				}
			}
			for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
				list_splice(promote + i, &n->partial_list);
		}
		discard_slabs(s, &discard);
	}
	return 0;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	flush_all_cpus_locked(s);
	int node;
	struct kmem_cache_node *n;
	for_each_kmem_cache_node(s, node, n)
	{
		/* Start-up runs with interrupts masked before they exist. */
		BUG_ON(irqs_disabled() && !(&early_boot_irqs_disabled && early_boot_irqs_disabled));
		struct list_head discard;
		INIT_LIST_HEAD(&discard);
		{
			scoped_spinlock_irqsave guard(&n->partial_lock);
			struct page *page, *t;
			list_for_each_entry_safe(page, t, &n->partial_list, link)
			{
				if (!counts_used(READ_ONCE(page->private_))) {
					list_move(&page->link, &discard);
					n->partial_count--;
				}
			}
		}
		discard_slabs(s, &discard);
		if (n->partial_count)
			return 1;
	}
	return 0;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	free_percpu(s->cpu_state);
	s->cpu_state = nullptr;
	free_kmem_cache_nodes(s);
}

void __kmem_obj_info(struct kmem_obj_info *kpp, void *object, struct page *page)
{
	struct kmem_cache *s = page_cache(page);
	kpp->kp_ptr = object;
	kpp->kp_page = page;
	kpp->kp_slab_cache = s;
	char *base = slab_address(page);
	unsigned long off = (unsigned long)object - (unsigned long)base;
	u32 idx = reciprocal_divide((u32)off, s->size_reciprocal);
	char *objp = base + (unsigned long)idx * s->size;
	kpp->kp_objp = objp;
	kpp->kp_data_offset = 0;
	WARN_ONCE(objp < base || objp >= base + ((unsigned long)PAGE_SIZE << compound_order(page)) ||
			  (unsigned long)(objp - base) % s->size,
		  "%s: Object %px is not on a slot boundary of %s\n", __func__, objp, s->name);
}

/* ---- Boot ------------------------------------------------------------- */

void kmem_cache_init(void)
{
	static struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;

	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;

	int node;
	for_each_node_state(node, N_NORMAL_MEMORY)
	{
		node_set(node, &slab_nodes);
	}
	/* A machine whose only memory is in the DMA zones still needs one. */
	if (!nodes_weight(&slab_nodes))
		node_set((int)first_node(&node_states[N_ONLINE]) < MAX_NUMNODES
				 ? (int)first_node(&node_states[N_ONLINE])
				 : 0,
			 &slab_nodes);

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node), SLAB_HWCACHE_ALIGN,
			  0, 0);
	slab_state = PARTIAL;
	create_boot_cache(kmem_cache, "kmem_cache",
			  (unsigned int)(__builtin_offsetof(struct kmem_cache, node_state) +
					 nr_node_ids * sizeof(struct kmem_cache_node *)),
			  SLAB_HWCACHE_ALIGN, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);
	init_freelist_randomization();
	/* "slub:dead" joins the CPU hot-plug steps when they exist. */

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", cache_line_size(),
		slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids, nr_node_ids);
}

void kmem_cache_init_late(void)
{
	/* Remote CPUs flush their records in cross-CPU calls
	 * (flush_all_cpus_locked), so no "slub_flushwq" is made: its work
	 * items would sleep under slab_mutex, which is a spinlock here. */
}
