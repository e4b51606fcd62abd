/* The slab allocator on the real machine: the boot caches and every kmalloc
 * class, a mixed alloc/free stress on the boot CPU that checks no object is
 * handed out twice and no page is lost, the bad frees and bad sizes that are
 * reported and refused (on request: ktest.slab_bad), and the fast paths
 * measured in guest instructions. */
#include <vemar/ktest.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/slab.h>
#include <vemar/sort.h>
#include <vemar/cpumask.h>
#include <vemar/string.h>
#include <vemar/prandom.h>
#include <vemar/printk.h>
#include <asm/sysreg.h>
#include "../../mm/slab.h"

namespace {

/* Free pages: on the buddy lists plus on every per-CPU list. */
unsigned long free_now(void)
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		unsigned int cpu;
		for_each_possible_cpu(cpu)
		{
			n += (unsigned long)per_cpu_ptr(zone->pcp, cpu)->count;
		}
	}
	return n;
}

/* Free pages once every cache gave its empty slabs back. */
unsigned long settled_free_pages(void)
{
	struct kmem_cache *c;
	list_for_each_entry(c, &slab_caches, list)
	{
		kmem_cache_shrink(c);
	}
	return free_now();
}

struct kmem_cache *cache_of(const void *p)
{
	return page_cache(compound_head(virt_to_page(p)));
}

/* Row of the kmalloc table a size falls in. */
unsigned int row_of(size_t size)
{
	if (size <= 128)
		return 7;
	unsigned int r = 0;
	for (size_t v = size - 1; v; v >>= 1)
		r++;
	return r;
}

int cmp_ptr(const void *a, const void *b)
{
	unsigned long x = *(const unsigned long *)a, y = *(const unsigned long *)b;
	return x < y ? -1 : x > y;
}

/* Live objects of the stress run, with the size each holder owns. */
struct live_obj {
	unsigned long addr;
	u32 size;
	u32 tag;
	struct kmem_cache *cache; /* null: kmalloc */
};

constexpr int kLive = 1024;
struct live_obj live[kLive];
unsigned long sorted[kLive];

void fill(struct live_obj *o)
{
	u32 *w = (u32 *)o->addr;
	for (u32 i = 0; i < o->size / 4; i++)
		w[i] = o->tag ^ i;
}

bool intact(const struct live_obj *o)
{
	const u32 *w = (const u32 *)o->addr;
	for (u32 i = 0; i < o->size / 4; i++)
		if (w[i] != (o->tag ^ i))
			return false;
	return true;
}

int ctor_runs;
void count_ctor(void *p)
{
	ctor_runs++;
	memset(p, 0x5a, 200);
}

} // namespace

KTEST(slab, boot_caches_and_kmalloc_table)
{
	KT_EXPECT(slab_is_available());
	KT_EXPECT_EQ(slab_state, UP);
	static const char *const prefix[] = { "kmalloc-", "kmalloc-cg-", "kmalloc-rcl-", "dma-kmalloc-" };
	for (int t = 0; t < NR_KMALLOC_TYPES; t++) {
		for (int r = 0; r < KMALLOC_INDEX_ROWS; r++) {
			struct kmem_cache *s = kmalloc_caches[t][r];
			if (r < 7) {
				KT_EXPECT(!s);
				continue;
			}
			KT_ASSERT(s);
			KT_EXPECT(!strncmp(s->name, prefix[t], strlen(prefix[t])));
			KT_EXPECT(!strcmp(s->name, kmalloc_info[r].name[t]));
			KT_EXPECT_EQ(s->object_size, kmalloc_info[r].size);
			KT_EXPECT_EQ(s->usersize, kmalloc_info[r].size);
		}
	}
	bool have_cache = false, have_node = false;
	struct kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
	{
		have_cache |= s == kmem_cache && !strcmp(s->name, "kmem_cache");
		have_node |= s == kmem_cache_node && !strcmp(s->name, "kmem_cache_node");
	}
	KT_EXPECT(have_cache && have_node);
	/* The records moved out of the boot statics into their own cache. */
	KT_EXPECT(cache_of(kmem_cache) == kmem_cache);
	KT_EXPECT(cache_of(kmem_cache_node) == kmem_cache);
}

KTEST(slab, every_kmalloc_size_up_to_the_page_allocator)
{
	for (size_t size = 1; size <= KMALLOC_MAX_CACHE_SIZE; size++) {
		void *p = kmalloc(size, GFP_KERNEL);
		KT_ASSERT(p);
		struct kmem_cache *want = kmalloc_caches[KMALLOC_NORMAL][row_of(size)];
		if (cache_of(p) != want || ksize(p) < size || (unsigned long)p % KMALLOC_MIN_SIZE) {
			ktest_printf("size %zu: cache %s ksize %zu\n", size, cache_of(p)->name, ksize(p));
			KT_EXPECT(false);
			kfree(p);
			return;
		}
		memset(p, 0xa5, size);
		kfree(p);
	}
	/* One byte more: pages, not a slab. */
	void *big = kmalloc(KMALLOC_MAX_CACHE_SIZE + 1, GFP_KERNEL);
	KT_ASSERT(big);
	KT_EXPECT(!PageSlab(virt_to_page(big)));
	KT_EXPECT_EQ(ksize(big), 16384);
	kfree(big);
	/* The zero-size marker and what treats it as nothing. */
	KT_EXPECT(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	kfree(ZERO_SIZE_PTR);
	KT_EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0);
	KT_EXPECT(krealloc(ZERO_SIZE_PTR, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	void *dma = kmalloc(100, GFP_KERNEL | GFP_DMA | __GFP_RECLAIMABLE);
	KT_ASSERT(dma);
	KT_EXPECT(!strcmp(cache_of(dma)->name, "dma-kmalloc-128"));
	kfree(dma);
}

KTEST(slab, stress_hands_out_no_object_twice_and_loses_nothing)
{
	/* Shrinking gives every empty slab back, so the free page count
	 * before and after the run compares like with like. */
	unsigned long before = settled_free_pages();
	struct kmem_cache *named = kmem_cache_create("ktest_slab_stress", 200, 0, SLAB_HWCACHE_ALIGN, count_ctor);
	KT_ASSERT(named);
	struct kmem_cache *plain = kmem_cache_create("ktest_slab_plain", 72, 8, 0, nullptr);
	KT_ASSERT(plain);
	
	struct rnd_state rnd = { 0x1234567, 0x89abcdef, 0x2468ace0, 0x13579bdf };
	static const u32 sizes[] = { 8, 64, 100, 128, 192, 256, 500, 1024, 2000, 4096, 8192, 9000 };
	int n = 0;
	u32 tag = 1;
	for (int step = 0; step < 60000; step++) {
		u32 r = prandom_u32_state(&rnd);
		bool alloc = n == 0 || (n < kLive && (r & 0xff) < (step < 30000 ? 160u : 96u));
		if (alloc) {
			struct live_obj o = {};
			u32 kind = (r >> 8) % 16;
			if (kind < 3) {
				o.cache = kind ? plain : named;
				o.size = kind ? 72 : 200;
				o.addr = (unsigned long)kmem_cache_alloc(o.cache, GFP_KERNEL);
			} else if (kind == 3) {
				/* A batch from the named cache. */
				void *batch[8];
				int got = n + 8 <= kLive ? kmem_cache_alloc_bulk(plain, GFP_KERNEL, 8, batch) : 0;
				for (int i = 0; i < got; i++) {
					live[n] = { (unsigned long)batch[i], 72, tag++, plain };
					fill(&live[n++]);
				}
				continue;
			} else {
				o.size = sizes[(r >> 12) % (sizeof(sizes) / sizeof(sizes[0]))];
				o.addr = (unsigned long)kmalloc(o.size, GFP_KERNEL);
			}
			KT_ASSERT(o.addr);
			o.tag = tag++;
			live[n] = o;
			fill(&live[n++]);
		} else {
			int i = (int)((r >> 8) % (u32)n);
			if (!intact(&live[i])) {
				ktest_printf("object %lx (size %u) overwritten\n", live[i].addr, live[i].size);
				KT_EXPECT(false);
				return;
			}
			if ((r >> 20) % 8 == 0) {
				/* Several at once through the bulk free, mixed
				 * caches and kmalloc blocks. */
				void *batch[4];
				int k = 0;
				while (k < 4 && n > 0) {
					int j = (int)((prandom_u32_state(&rnd)) % (u32)n);
					if (!intact(&live[j]))
						KT_EXPECT(false);
					batch[k++] = (void *)live[j].addr;
					live[j] = live[--n];
				}
				kmem_cache_free_bulk(nullptr, (size_t)k, batch);
				continue;
			}
			if (live[i].cache)
				kmem_cache_free(live[i].cache, (void *)live[i].addr);
			else
				kfree((void *)live[i].addr);
			live[i] = live[--n];
		}
		if (step % 5000 == 4999) {
			/* No two live objects overlap. */
			for (int i = 0; i < n; i++)
				sorted[i] = live[i].addr;
			sort(sorted, (size_t)n, sizeof(sorted[0]), cmp_ptr, nullptr);
			for (int i = 1; i < n; i++)
				KT_EXPECT(sorted[i] != sorted[i - 1]);
			for (int i = 0; i < n; i++)
				KT_EXPECT(intact(&live[i]));
		}
	}
	for (int i = 0; i < n; i++) {
		KT_EXPECT(intact(&live[i]));
		if (live[i].cache)
			kmem_cache_free(live[i].cache, (void *)live[i].addr);
		else
			kfree((void *)live[i].addr);
	}
	KT_EXPECT(ctor_runs > 0);
	kmem_cache_destroy(named);
	kmem_cache_destroy(plain);
	/* The per-CPU records come from whole pages of the early per-CPU
	 * memory, which keeps them: one page per cache at most. */
	unsigned long after = settled_free_pages();
	KT_EXPECT(after + 2 >= before && after <= before);
	if (after + 2 < before || after > before)
		ktest_printf("free pages before %lu after %lu\n", before, after);
}

KTEST(slab, bad_frees_and_sizes_are_reported_and_refused)
{
	/* Each provokes a warning: only on request. */
	if (!ktest_cmdline_has("ktest.slab_bad"))
		KT_SKIP("asked for with ktest.slab_bad");
	struct kmem_cache *s = kmem_cache_create("ktest_slab_bad", 96, 0, 0, nullptr);
	KT_ASSERT(s);
	unsigned int per_slab = oo_objects(s->layout);

	/* Freed twice in a row: the second free is refused. */
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	KT_ASSERT(a);
	kmem_cache_free(s, a);
	kmem_cache_free(s, a);

	/* Freed twice into a slab that is not the CPU's active one. */
	void **objs = (void **)kmalloc_array(per_slab * 3, sizeof(void *), GFP_KERNEL);
	KT_ASSERT(objs);
	for (unsigned int i = 0; i < per_slab * 3; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KT_ASSERT(objs[i]);
	}
	kmem_cache_free(s, objs[0]);
	kmem_cache_free(s, objs[0]);
	objs[0] = kmem_cache_alloc(s, GFP_KERNEL);

	/* Not objects: inside one, in another cache, a page of its own. */
	kmem_cache_free(s, (char *)objs[1] + 8);
	void *k = kmalloc(64, GFP_KERNEL);
	kmem_cache_free(s, k); /* goes back to its own cache, with a warning */
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(pg);
	kmem_cache_free(s, page_address(pg));
	kfree((char *)page_address(pg) + 64);
	__free_pages(pg, 0);

	/* A corrupted free pointer: the chain ends there, and the cache
	 * goes on handing out distinct objects. */
	void *c = kmem_cache_alloc(s, GFP_KERNEL);
	KT_ASSERT(c);
	kmem_cache_free(s, c);
	*(unsigned long *)((char *)c + s->freeptr_offset) = 0xffff0000deadbee0UL;
	void *c2 = kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT(c2 == c);

	/* The cache is still consistent: every object distinct. */
	void **more = (void **)kmalloc_array(per_slab * 2, sizeof(void *), GFP_KERNEL);
	KT_ASSERT(more);
	for (unsigned int i = 0; i < per_slab * 2; i++) {
		more[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KT_ASSERT(more[i]);
		memset(more[i], 0x11, 96);
	}
	sort(more, per_slab * 2, sizeof(void *), cmp_ptr, nullptr);
	for (unsigned int i = 1; i < per_slab * 2; i++)
		KT_EXPECT(more[i] != more[i - 1] && more[i] != c2);
	for (unsigned int i = 0; i < per_slab * 2; i++)
		kmem_cache_free(s, more[i]);
	for (unsigned int i = 0; i < per_slab * 3; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_free(s, c2);
	kfree(more);
	kfree(objs);
	/* The objects behind the cut pointer are lost: the cache says so
	 * and stays. */
	kmem_cache_destroy(s);

	/* Sizes: nothing, too much for a class, too much for pages. */
	KT_EXPECT(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	KT_EXPECT(!kmalloc_slab(KMALLOC_MAX_CACHE_SIZE + 1, GFP_KERNEL));
	volatile size_t huge = (size_t)1 << 40;
	KT_EXPECT(!kmalloc(huge, GFP_KERNEL));
	KT_EXPECT(!kmem_cache_create("ktest_slab_badflag", 64, 0, 0x1, nullptr));
}

namespace {

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

u64 to_insns(u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return freq ? ticks * 1000000000ULL / freq : 0;
}

} // namespace

KTEST(bench, slab_fast_paths)
{
	constexpr int kPairs = 20000;
	struct kmem_cache *named = kmem_cache_create("bench_named", 64, 0, SLAB_HWCACHE_ALIGN, nullptr);
	KT_ASSERT(named);
	bool was = init_on_alloc;
	for (int zero = 0; zero < 2; zero++) {
		init_on_alloc = zero;
		const char *sfx = zero ? "_zeroed" : "";
		struct {
			const char *name;
			int kind;
		} runs[] = { { "kmalloc64", 0 }, { "kmalloc256", 1 }, { "kmalloc64_var", 2 }, { "kmem_cache64", 3 } };
		for (auto &r : runs) {
			volatile size_t var = 64;
			/* Warm the CPU's slab so the loop measures the fast path. */
			void *w = kmalloc(256, GFP_KERNEL);
			kfree(w);
			w = kmem_cache_alloc(named, GFP_KERNEL);
			kmem_cache_free(named, w);
			u64 t0 = now();
			for (int i = 0; i < kPairs; i++) {
				void *p;
				switch (r.kind) {
				case 0:
					p = kmalloc(64, GFP_KERNEL);
					kfree(p);
					break;
				case 1:
					p = kmalloc(256, GFP_KERNEL);
					kfree(p);
					break;
				case 2:
					p = kmalloc(var, GFP_KERNEL);
					kfree(p);
					break;
				default:
					p = kmem_cache_alloc(named, GFP_KERNEL);
					kmem_cache_free(named, p);
					break;
				}
			}
			u64 t1 = now();
			u64 insns = to_insns(t1 - t0);
			ktest_printf("bench: slab_%s%s %d alloc+free pairs %llu instructions (%llu per pair)\n", r.name,
				     sfx, kPairs, (unsigned long long)insns, (unsigned long long)(insns / kPairs));
		}
	}
	init_on_alloc = was;
	kmem_cache_destroy(named);
}
