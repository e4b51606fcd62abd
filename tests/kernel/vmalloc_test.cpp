/* Virtually contiguous memory on the machine: vmalloc areas from one page to
 * hundreds of MiB, mapped page by page with the normal kernel protection and
 * a guard page whose access faults; the page counts back after vfree; vmap of
 * caller-owned pages; ioremap of the UART's registers; the kvmalloc
 * fall-back. */
#include <vemar/ktest.h>
#include <vemar/vmalloc.h>
#include <vemar/slab.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/string.h>
#include <asm/extable.h>
#include <asm/io.h>
#include <asm/pgtable.h>
#include <asm/sysreg.h>
#include <vemar/err.h>

namespace {

constexpr unsigned long PG = PAGE_SIZE;
/* The virt machine's PL011. */
constexpr phys_addr_t UART_PHYS = 0x09000000;
/* The virt machine's high PCI window: device space, never RAM, and not
 * accessed here (only described by the mappings). */
constexpr phys_addr_t HIGH_MMIO = 0x8000000000UL;

/* Free pages of every zone once this CPU's lists are drained. */
unsigned long free_pages_drained(void)
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		drain_local_pages(zone);
		n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
	}
	return n;
}

/* Let the deferred frees already queued run: RCU callbacks and batched
 * kvfree, and the lazily purged virtual ranges with their TLB flush. */
void settle_background_frees(void)
{
	ktest_rcu_barrier();
	vm_unmap_aliases();
}

struct mapping {
	pteval_t desc; /* 0: not mapped */
	int level;     /* 1, 2 (blocks) or 3 (pages) */
};

/* The entry that maps a kernel address, through the live tables. */
mapping kernel_mapping(unsigned long va)
{
	const pteval_t *t = swapper_pg_dir;
	const unsigned shifts[4] = { PGDIR_SHIFT, PUD_SHIFT, PMD_SHIFT, PAGE_SHIFT };
	for (int level = 0; level < 4; level++) {
		pteval_t d = t[(va >> shifts[level]) & (PTRS_PER_TABLE - 1)];
		if (!(d & PTE_VALID))
			return { 0, level };
		if (level == 3 || !desc_is_table(d))
			return { d, level };
		t = (const pteval_t *)phys_to_virt(desc_phys(d));
	}
	return { 0, 4 };
}

pteval_t kernel_pte(unsigned long va)
{
	mapping m = kernel_mapping(va);
	return m.level == 3 ? m.desc : 0;
}

bool faults(const void *addr)
{
	u8 v;
	return get_kernel_nofault_u8(&v, addr) == -14;
}

} // namespace

KTEST(vmalloc, one_byte_is_one_page_with_a_guard)
{
	u8 *p = (u8 *)vmalloc(1);
	KT_ASSERT(p != nullptr);
	KT_EXPECT(is_vmalloc_addr(p));
	KT_EXPECT_EQ((unsigned long)p & (PG - 1), 0);
	struct vm_struct *vm = find_vm_area(p);
	KT_ASSERT(vm != nullptr);
	KT_EXPECT_EQ(vm->nr_pages, 1);
	KT_EXPECT_EQ(vm->size, 2 * PG);
	KT_EXPECT_EQ(vm->flags, AREA_VMALLOC);
	/* Written through the mapping, seen through the linear map. */
	p[0] = 0x5a;
	p[PG - 1] = 0xa5;
	struct page *page = vmalloc_to_page(p);
	KT_ASSERT(page == vm->pages[0]);
	const u8 *lin = (const u8 *)page_address(page);
	KT_EXPECT_EQ(lin[0], 0x5a);
	KT_EXPECT_EQ(lin[PG - 1], 0xa5);
	/* Read-write, never executable, normal memory. */
	KT_EXPECT_EQ(kernel_pte((unsigned long)p) & ~PTE_ADDR_MASK, KPROT_RW);
	/* The guard page is not mapped. */
	KT_EXPECT(!faults(p + PG - 1));
	KT_EXPECT(faults(p + PG));
	KT_EXPECT(vmalloc_to_page(p + PG) == nullptr);
	vfree(p);
	vfree(nullptr);
	KT_EXPECT(find_vm_area(p) == nullptr);
}

KTEST(vmalloc, areas_up_to_hundreds_of_mib)
{
	const struct {
		unsigned long size;
		bool nested_array; /* the page array itself is vmalloc memory */
	} cases[] = {
		{ 3 * PG + 17, false },
		{ (2UL << 20) + PG, true },
		{ 64UL << 20, true },
		{ 384UL << 20, true },
	};
	/* Warm the tables of the first ranges, so the counts below see only
	 * the areas' own pages. */
	vfree(vmalloc(PG));
	for (const auto &c : cases) {
		unsigned long pages = (c.size + PG - 1) / PG;
		if (pages * 2 > totalram_pages()) {
			ktest_printf("ktest:     %lu MiB: not with %lu MiB of RAM\n", c.size >> 20,
				     totalram_pages() >> (20 - PAGE_SHIFT));
			continue;
		}
		/* The free-page count is global: deferred frees and refills of
		 * earlier cases (RCU batches, lazily purged ranges, the kvfree
		 * page cache) move it too.  Settle those first, and measure a
		 * few times: a real leak or a short allocation shows on every
		 * attempt, a background refill only on some. */
		bool counts_ok = false;
		long taken = 0, kept = 0;
		for (int attempt = 0; attempt < 3 && !counts_ok; attempt++) {
			settle_background_frees();
			unsigned long free_before = free_pages_drained(), used_before = vmalloc_nr_pages();
			u64 *p = (u64 *)vmalloc(c.size);
			KT_ASSERT(p != nullptr);
			taken = (long)free_before - (long)free_pages_drained();
			struct vm_struct *vm = find_vm_area(p);
			KT_ASSERT(vm != nullptr);
			KT_EXPECT_EQ(vm->nr_pages, pages);
			KT_EXPECT_EQ(vm->size, (pages + 1) * PG);
			KT_EXPECT_EQ(is_vmalloc_addr(vm->pages), c.nested_array);
			KT_EXPECT_EQ(vmalloc_nr_pages() - used_before,
				     pages + (c.nested_array ? (pages * 8 + PG - 1) / PG : 0));

			/* Every page is its own, in order, and holds what was written. */
			const unsigned long words = PG / sizeof(u64);
			for (unsigned long i = 0; i < pages; i++)
				p[i * words] = i ^ 0x5a5a5a5aUL;
			bool all = true;
			for (unsigned long i = 0; i < pages; i++)
				all &= p[i * words] == (i ^ 0x5a5a5a5aUL) && vmalloc_to_page(&p[i * words]) == vm->pages[i] &&
				       page_ref_count(vm->pages[i]) == 1;
			KT_EXPECT(all);
			KT_EXPECT(!faults((u8 *)p + pages * PG - 1));
			KT_EXPECT(faults((u8 *)p + pages * PG));

			struct page *first = vm->pages[0], *last = vm->pages[pages - 1];
			vfree(p);
			/* Every page went back: the counts return, the pages are free. */
			KT_EXPECT_EQ(vmalloc_nr_pages(), used_before);
			KT_EXPECT_EQ(page_ref_count(first), 0);
			KT_EXPECT_EQ(page_ref_count(last), 0);
			settle_background_frees();
			kept = (long)free_before - (long)free_pages_drained();
			/* The pages left the free lists; only new page tables may
			 * stay after vfree: a few per 2 MiB at most. */
			counts_ok = taken >= (long)pages && kept <= (long)(8 + pages / 256);
			ktest_printf("ktest:     %lu KiB: %lu pages, %ld taken, %ld pages kept after vfree\n",
				     c.size >> 10, pages, taken, kept);
		}
		KT_EXPECT(taken >= (long)pages);
		KT_EXPECT(kept <= (long)(8 + pages / 256));
	}
}

KTEST(vmalloc, vzalloc_zeroes_reused_pages)
{
	u8 *p = (u8 *)vmalloc(8 * PG);
	KT_ASSERT(p != nullptr);
	memset(p, 0xcc, 8 * PG);
	vfree(p);
	u8 *z = (u8 *)vzalloc(8 * PG);
	KT_ASSERT(z != nullptr);
	KT_EXPECT(memchr_inv(z, 0, 8 * PG) == nullptr);
	vfree(z);
}

KTEST(vmalloc, too_large_fails_cleanly)
{
	unsigned long used = vmalloc_nr_pages();
	KT_EXPECT(__vmalloc((totalram_pages() + 1) * PG, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KT_EXPECT_EQ(vmalloc_nr_pages(), used);
}

KTEST(vmap, maps_caller_pages)
{
	struct page *pages[4];
	for (unsigned i = 0; i < 4; i++) {
		pages[i] = alloc_pages(GFP_KERNEL, 0);
		KT_ASSERT(pages[i] != nullptr);
		*(u32 *)page_address(pages[i]) = 0xc0de0000 + i;
	}
	u8 *v = (u8 *)vmap(pages, 4, AREA_VMAP, KPROT_RW);
	KT_ASSERT(v != nullptr);
	for (unsigned i = 0; i < 4; i++) {
		KT_EXPECT_EQ(*(const u32 *)(v + i * PG), 0xc0de0000 + i);
		KT_EXPECT(vmalloc_to_page(v + i * PG) == pages[i]);
	}
	KT_EXPECT(faults(v + 4 * PG));
	vunmap(v);
	/* The pages stay with the caller. */
	for (unsigned i = 0; i < 4; i++) {
		KT_EXPECT_EQ(page_ref_count(pages[i]), 1);
		KT_EXPECT_EQ(*(const u32 *)page_address(pages[i]), 0xc0de0000 + i);
		__free_pages(pages[i], 0);
	}
}

KTEST(ioremap, uart_registers_read_through_the_mapping)
{
	/* The PrimeCell identification registers of the PL011. */
	static const u8 ids[8] = { 0x11, 0x10, 0x14, 0x00, 0x0d, 0xf0, 0x05, 0xb1 };
	void *base = ioremap(UART_PHYS, 0x1000);
	KT_ASSERT(base != nullptr);
	KT_EXPECT(is_vmalloc_addr(base));
	for (unsigned i = 0; i < 8; i++)
		KT_EXPECT_EQ(readl((u8 *)base + 0xfe0 + 4 * i) & 0xff, ids[i]);
	struct vm_struct *vm = find_vm_area(base);
	KT_ASSERT(vm != nullptr);
	KT_EXPECT_EQ(vm->flags, AREA_IOREMAP);
	KT_EXPECT_EQ(vm->phys_addr, UART_PHYS);
	/* Device memory, never executable. */
	pteval_t pte = kernel_pte((unsigned long)base);
	KT_EXPECT_EQ((pte & PTE_ATTRINDX_MASK) >> 2, MT_DEVICE_nGnRE);
	KT_EXPECT(pte & PTE_PXN);
	KT_EXPECT_EQ(desc_phys(pte), UART_PHYS);
	iounmap(base);
	KT_EXPECT(find_vm_area(base) == nullptr);

	/* An unaligned request keeps its offset in the page. */
	u8 *fr = (u8 *)ioremap(UART_PHYS + 0xfe0, 4);
	KT_ASSERT(fr != nullptr);
	KT_EXPECT_EQ((unsigned long)fr & (PG - 1), 0xfe0);
	KT_EXPECT_EQ(readl(fr) & 0xff, ids[0]);
	iounmap(fr);

	/* Cacheable RAM is its linear map. */
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(page != nullptr);
	phys_addr_t phys = PFN_PHYS(page_to_pfn(page));
	KT_EXPECT(ioremap_cache(phys, PG) == page_address(page));
	__free_pages(page, 0);
	/* Bad ranges map nothing. */
	KT_EXPECT(ioremap(UART_PHYS, 0) == nullptr);
	KT_EXPECT(ioremap((1UL << 48) - PG, 2 * PG) == nullptr);
}

KTEST(ioremap, aligned_ranges_use_block_entries)
{
	const struct {
		phys_addr_t phys;
		unsigned long size;
		unsigned max_shift;
		int level;
	} cases[] = {
		{ HIGH_MMIO, 1UL << 30, 63, 1 },
		{ HIGH_MMIO + (6UL << 20), 2UL << 20, 63, 2 },
		/* "nohugeiomap": pages only. */
		{ HIGH_MMIO + (6UL << 20), 2UL << 20, PAGE_SHIFT, 3 },
		/* Not aligned physically: pages. */
		{ HIGH_MMIO + PG, 2UL << 20, 63, 3 },
	};
	unsigned saved = ioremap_max_page_shift;
	for (const auto &c : cases) {
		ioremap_max_page_shift = c.max_shift;
		u8 *v = (u8 *)ioremap(c.phys, c.size);
		KT_ASSERT(v != nullptr);
		unsigned long step = c.level == 1 ? 1UL << 30 : c.level == 2 ? PMD_SIZE : PG;
		for (unsigned long off = 0; off < c.size; off += step) {
			mapping m = kernel_mapping((unsigned long)v + off);
			KT_EXPECT_EQ(m.level, c.level);
			KT_EXPECT_EQ(desc_phys(m.desc), (c.phys + off) & ~(step - 1));
			KT_EXPECT_EQ((m.desc & PTE_ATTRINDX_MASK) >> 2, MT_DEVICE_nGnRE);
			KT_EXPECT(m.desc & PTE_PXN);
		}
		iounmap(v);
		KT_EXPECT_EQ(kernel_mapping((unsigned long)v).desc, 0);
	}
	ioremap_max_page_shift = saved;
}

KTEST(vmalloc, vfree_atomic_returns_the_pages)
{
	unsigned long used = vmalloc_nr_pages();
	void *p = vmalloc(5 * PG);
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(vmalloc_nr_pages(), used + 5);
	/* Outside interrupts the deferred list is drained at once. */
	vfree_atomic(p);
	KT_EXPECT_EQ(vmalloc_nr_pages(), used);
	KT_EXPECT(find_vm_area(p) == nullptr);
}

KTEST(vmalloc, kvmalloc_falls_back_only_when_it_may)
{
	struct {
		size_t size;
		gfp_t flags;
		bool virt;
	} cases[] = {
		{ PG, GFP_KERNEL, false },
		{ PG + 1, GFP_ATOMIC, false },
		{ 16UL << 20, GFP_KERNEL, true },
	};
	for (auto &c : cases) {
		void *p = kvmalloc_node(c.size, c.flags, NUMA_NO_NODE);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(is_vmalloc_addr(p), c.virt);
		memset(p, 0x3c, c.size);
		kvfree(p);
	}
	KT_EXPECT(kvmalloc_node(1UL << 31, GFP_KERNEL | __GFP_NOWARN, NUMA_NO_NODE) == nullptr);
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

/* A range alone (search, carve, busy insert; park, merge and the amortised
 * purge), and a whole four-page vmalloc with its mapping and free. */
KTEST(bench, vmalloc)
{
	constexpr int kPairs = 4000;
	u64 t0 = now();
	for (int i = 0; i < kPairs; i++) {
		struct vmap_area *va = alloc_vmap_area(PG, 1, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL);
		KT_ASSERT(!IS_ERR(va));
		free_vmap_area_noflush(va);
	}
	u64 t1 = now();
	for (int i = 0; i < kPairs; i++) {
		void *p = vmalloc(4 * PG);
		KT_ASSERT(p != nullptr);
		vfree(p);
	}
	u64 t2 = now();
	ktest_printf("bench: vmap_area %d alloc+free pairs %llu instructions (%llu per pair)\n", kPairs,
		     (unsigned long long)to_insns(t1 - t0), (unsigned long long)(to_insns(t1 - t0) / kPairs));
	ktest_printf("bench: vmalloc_4pages %d vmalloc+vfree pairs %llu instructions (%llu per pair)\n", kPairs,
		     (unsigned long long)to_insns(t2 - t1), (unsigned long long)(to_insns(t2 - t1) / kPairs));
}
