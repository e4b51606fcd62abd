/* Slab caches above the back end: the registry of caches, creating (with
 * merging into a compatible cache), destroying and shrinking them, and
 * kmalloc with its size classes, the page-allocator route for large
 * requests, and the size, resize and inspection calls.  The per-object
 * paths and the geometry are the SLUB back end's (slub.cpp). */
#include "slab.h"
#include <vemar/bug.h>
#include <vemar/dump_stack.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/panic.h>
#include <vemar/prandom.h>
#include <vemar/printk.h>
#include <vemar/string.h>
#include <vemar/vmstat.h>
#include <asm/cache.h>
#include <asm/irqflags.h>

enum slab_state_t slab_state;
LIST_HEAD(slab_caches);
DEFINE_SPINLOCK(slab_mutex);
bool slab_nomerge;
struct kmem_cache *kmem_cache;
struct kmem_cache *kmem_cache_node;

struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_INDEX_ROWS];

#define KMALLOC_ROW(sz, n)                                                                  \
	{                                                                                   \
		{ "kmalloc-" #n, "kmalloc-cg-" #n, "kmalloc-rcl-" #n, "dma-kmalloc-" #n }, sz \
	}
const struct kmalloc_info_struct kmalloc_info[KMALLOC_INDEX_ROWS] = {
	KMALLOC_ROW(0, 0),	 KMALLOC_ROW(96, 96),	KMALLOC_ROW(192, 192), KMALLOC_ROW(8, 8),
	KMALLOC_ROW(16, 16),	 KMALLOC_ROW(32, 32),	KMALLOC_ROW(64, 64),   KMALLOC_ROW(128, 128),
	KMALLOC_ROW(256, 256),	 KMALLOC_ROW(512, 512), KMALLOC_ROW(1024, 1k), KMALLOC_ROW(2048, 2k),
	KMALLOC_ROW(4096, 4k),	 KMALLOC_ROW(8192, 8k),
};
#undef KMALLOC_ROW

/* Row of kmalloc_caches for sizes 1..192, by (size - 1) / 8. */
u8 size_index[24] = { 3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2 };

namespace {


class slab_mutex_guard {
public:
	slab_mutex_guard() { spin_lock(&slab_mutex); }
	~slab_mutex_guard() { spin_unlock(&slab_mutex); }
	slab_mutex_guard(const slab_mutex_guard &) = delete;
	slab_mutex_guard &operator=(const slab_mutex_guard &) = delete;
};

__always_inline unsigned int size_index_elem(unsigned int bytes)
{
	return (bytes - 1) / 8;
}

__always_inline struct page *virt_to_head_page(const void *x)
{
	return compound_head(virt_to_page(x));
}

unsigned int get_order(size_t size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return (unsigned int)fls64((u64)(size - 1)) - PAGE_SHIFT;
}

struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				unsigned int flags, unsigned int useroffset, unsigned int usersize,
				void (*ctor)(void *), int *errp)
{
	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;
	auto *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s) {
		*errp = -ENOMEM;
		return nullptr;
	}
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->user_offset = useroffset;
	s->usersize = usersize;
	int err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		*errp = err;
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

void *kmalloc_large(size_t size, gfp_t flags, unsigned int order, bool fix)
{
	if (fix && unlikely(flags & 0xfe000006u))
		flags = kmalloc_fix_flags(flags);
	struct page *page = alloc_pages(flags | __GFP_COMP, order);
	if (!page)
		return nullptr;
	{
		unsigned long irq = local_irq_save();
		mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_SLAB_UNRECLAIMABLE_B,
				    (long)((unsigned long)PAGE_SIZE << order));
		local_irq_restore(irq);
	}
	return page_address(page);
}

__always_inline void *kmalloc_inline(size_t size, gfp_t flags, int node)
{
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE)) {
		if (node == NUMA_NO_NODE)
			return kmalloc_large(size, flags, get_order(size), true);
		return kmalloc_large_node(size, flags, node);
	}
	struct kmem_cache *s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return slab_alloc_node(s, flags, node, 0, size);
}

} // namespace

/* ---- Registry --------------------------------------------------------- */

bool slab_is_available(void)
{
	return slab_state >= UP;
}

unsigned int calculate_alignment(unsigned int flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = cache_line_size();
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, 8u);
	return ALIGN(align, 8u);
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	if (s->refcount < 0)
		return 1;
	return 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, unsigned int flags, const char *name,
				  void (*ctor)(void *))
{
	if (slab_nomerge || ctor)
		return nullptr;
	size = ALIGN(size, 8u);
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;
	struct kmem_cache *s;
	list_for_each_entry_reverse(s, &slab_caches, list)
	{
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

namespace {

struct kmem_cache *create_usercopy_locked(const char *name, unsigned int size, unsigned int align,
					  unsigned int flags, unsigned int useroffset, unsigned int usersize,
					  void (*ctor)(void *), int *err)
{
	if (flags & ~SLAB_PERMITTED_MASK) {
		*err = -EINVAL;
		return nullptr;
	}
	flags &= SLAB_KEEP_MASK;
	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;
	if (!usersize) {
		struct kmem_cache *s = __kmem_cache_alias(name, size, align, flags, ctor);
		if (s)
			return s;
	}
	const char *cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		*err = -ENOMEM;
		return nullptr;
	}
	struct kmem_cache *s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags,
					    useroffset, usersize, ctor, err);
	if (!s)
		kfree_const(cache_name);
	return s;
}

} // namespace

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      unsigned int flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s;
	int err = 0;
	{
		slab_mutex_guard guard;
		s = create_usercopy_locked(name, size, align, flags, useroffset, usersize, ctor, &err);
	}
	if (err) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create", name, err);
		pr_warn("%s(%s) failed with error %d\n", "kmem_cache_create", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	{
		slab_mutex_guard guard;
		s->refcount--;
		if (s->refcount)
			return;
		if (__kmem_cache_shutdown(s)) {
			pr_err("%s %s: Slab cache still has objects\n", "kmem_cache_destroy", s->name);
			dump_stack();
			return;
		}
		list_del(&s->list);
	}
	slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return __kmem_cache_shrink(s);
}

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

int should_failslab(struct kmem_cache *s, gfp_t gfp)
{
	return 0;
}

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			__kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)nr;
}

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

/* ---- Boot caches and the kmalloc table -------------------------------- */

void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, unsigned int flags,
		       unsigned int useroffset, unsigned int usersize)
{
	unsigned int align = ARCH_KMALLOC_MINALIGN;
	/* Power-of-two sizes are naturally aligned. */
	if (is_power_of_2(size) && size > align)
		align = size;
	s->name = name;
	s->size = s->object_size = size;
	s->align = calculate_alignment(flags, align, size);
	s->user_offset = useroffset;
	s->usersize = usersize;
	int err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, unsigned int flags,
					unsigned int useroffset, unsigned int usersize)
{
	auto *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags, useroffset, usersize);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

void setup_kmalloc_cache_index_table(void)
{
	/* The smallest slot is 128 bytes: every size up to 128 uses row 7,
	 * 129..192 row 8. */
	for (unsigned int i = 8; i <= KMALLOC_MIN_SIZE; i += 8)
		size_index[size_index_elem(i)] = KMALLOC_SHIFT_LOW;
	for (unsigned int i = 136; i <= 192; i += 8)
		size_index[size_index_elem(i)] = 8;
}

void create_kmalloc_caches(unsigned int flags)
{
	for (int type = KMALLOC_NORMAL; type <= KMALLOC_RECLAIM; type++) {
		for (unsigned int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (kmalloc_caches[type][i])
				continue;
			unsigned int f = flags;
			if (type == KMALLOC_RECLAIM)
				f |= SLAB_RECLAIM_ACCOUNT;
			else if (type == KMALLOC_CGROUP)
				f |= SLAB_ACCOUNT;
			unsigned int sz = kmalloc_info[i].size;
			kmalloc_caches[type][i] = create_kmalloc_cache(kmalloc_info[i].name[type], sz, f, 0, sz);
			if (type == KMALLOC_NORMAL)
				kmalloc_caches[type][i]->refcount = -1;
		}
	}
	slab_state = UP;
	for (unsigned int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
		struct kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][i];
		if (s) {
			unsigned int sz = kmalloc_info[i].size;
			kmalloc_caches[KMALLOC_DMA][i] =
				create_kmalloc_cache(kmalloc_info[i].name[KMALLOC_DMA], sz, SLAB_CACHE_DMA | flags, 0, sz);
		}
	}
}

int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp)
{
	if (count < 2 || s->shuffle_seq)
		return 0;
	s->shuffle_seq = (u32 *)kcalloc(count, sizeof(u32), gfp);
	if (!s->shuffle_seq)
		return -ENOMEM;
	/* Seeded from a fresh 64-bit value, each word above its
	 * component's minimum. */
	u64 seed = (u64)prandom_u32() << 32 | prandom_u32();
	u32 w = (u32)((seed >> 32) ^ (seed << 10) ^ seed);
	struct rnd_state state = { w < 2 ? w + 2 : w, w < 8 ? w + 8 : w, w < 16 ? w + 16 : w, w < 128 ? w + 128 : w };
	for (unsigned int i = 0; i < count; i++)
		s->shuffle_seq[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int rand = prandom_u32_state(&state) % (i + 1);
		u32 t = s->shuffle_seq[i];
		s->shuffle_seq[i] = s->shuffle_seq[rand];
		s->shuffle_seq[rand] = t;
	}
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *s)
{
	kfree(s->shuffle_seq);
	s->shuffle_seq = nullptr;
}

/* ---- kmalloc ----------------------------------------------------------- */

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & 0xfe000006u;
	flags &= ~0xfe000006u;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	unsigned int index;
	if (size <= 192) {
		if (!size)
			return (struct kmem_cache *)ZERO_SIZE_PTR;
		index = size_index[size_index_elem((unsigned int)size)];
	} else {
		if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
			return nullptr;
		index = (unsigned int)fls((unsigned int)(size - 1));
	}
	return kmalloc_caches[kmalloc_type(flags)][index];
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

void *kmalloc_order(size_t size, gfp_t flags, unsigned int order)
{
	return kmalloc_large(size, flags, order, true);
}

void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order)
{
	return kmalloc_large(size, flags, order, true);
}

void *kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	unsigned int order = get_order(size);
	struct page *page = alloc_pages_node(node, flags | __GFP_COMP, order);
	if (!page)
		return nullptr;
	{
		unsigned long irq = local_irq_save();
		mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_SLAB_UNRECLAIMABLE_B,
				    (long)((unsigned long)PAGE_SIZE << order));
		local_irq_restore(irq);
	}
	return page_address(page);
}

void free_large_kmalloc(struct page *page, void *object)
{
	/* Only the first byte of a page-allocator block was handed out. */
	if (WARN(object != page_address(page) || PageTail(virt_to_page(object)),
		 "kfree: %px is no allocated block\n", object))
		return;
	unsigned int order = compound_order(page);
	{
		unsigned long irq = local_irq_save();
		mod_node_page_state(NODE_DATA(page_to_nid(page)), NR_SLAB_UNRECLAIMABLE_B,
				    -(long)((unsigned long)PAGE_SIZE << order));
		local_irq_restore(irq);
	}
	__free_pages(page, order);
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
	slab_free_object(page_cache(page), page, (void *)x, (unsigned long)__builtin_return_address(0));
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	struct page *page = virt_to_head_page(object);
	if (unlikely(!PageSlab(page))) {
		WARN_ON(!PageCompound(page));
		return (unsigned long)PAGE_SIZE << compound_order(page);
	}
	struct kmem_cache *s = page_cache(page);
	return (s->flags & SLAB_TYPESAFE_BY_RCU) ? s->object_end : s->size;
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	size_t ks = ksize(p);
	memset((void *)p, 0, ks);
	/* The clearing must not be dropped as a dead store. */
	__asm__ volatile("" ::"r"(p) : "memory");
	kfree(p);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t ks = ZERO_OR_NULL_PTR(p) ? 0 : __ksize(p);
	if (ks >= new_size)
		return (void *)p;
	void *ret = __kmalloc_track_caller(new_size, flags, (unsigned long)__builtin_return_address(0));
	if (ret && !ZERO_OR_NULL_PTR(p)) {
		memcpy(ret, p, ks);
		kfree(p);
	}
	return ret;
}

/* ---- Inspection -------------------------------------------------------- */

bool kmem_valid_obj(void *object)
{
	unsigned long addr = (unsigned long)object;
	if (addr < PAGE_OFFSET + PAGE_SIZE || !__is_lm_address(addr) || !pfn_valid(PHYS_PFN(__pa(object))))
		return false;
	return PageSlab(virt_to_head_page(object));
}

void kmem_dump_obj(void *object)
{
	unsigned long addr = (unsigned long)object;
	if (WARN_ON_ONCE(addr < PAGE_OFFSET + PAGE_SIZE || !__is_lm_address(addr) ||
			 !pfn_valid(PHYS_PFN(__pa(object)))))
		return;
	struct page *page = virt_to_head_page(object);
	if (WARN_ON_ONCE(!PageSlab(page))) {
		pr_cont(" non-slab memory.\n");
		return;
	}
	struct kmem_obj_info kp = {};
	__kmem_obj_info(&kp, object, page);
	if (kp.kp_slab_cache)
		pr_cont(" slab%s %s", "", kp.kp_slab_cache->name);
	else
		pr_cont(" slab%s", "");
	if (kp.kp_objp)
		pr_cont(" start %px", kp.kp_objp);
	if (kp.kp_data_offset)
		pr_cont(" data offset %lu", kp.kp_data_offset);
	if (kp.kp_objp) {
		unsigned long ptroffset = (unsigned long)((char *)object - (char *)kp.kp_objp) - kp.kp_data_offset;
		pr_cont(" pointer offset %lu", ptroffset);
	}
	if (kp.kp_slab_cache && kp.kp_slab_cache->usersize)
		pr_cont(" size %u", kp.kp_slab_cache->usersize);
	if (kp.kp_ret)
		pr_cont(" allocated at %pS\n", kp.kp_ret);
	else
		pr_cont("\n");
	for (void *e : kp.kp_stack)
		if (e)
			pr_info("    %pS\n", e);
	if (kp.kp_free_stack[0]) {
		pr_cont(" Free path:\n");
		for (void *e : kp.kp_free_stack)
			if (e)
				pr_info("    %pS\n", e);
	}
}
