/* The final kernel page tables: TTBR1 holds swapper_pg_dir, the image's
 * segments carry their protections (text read-only and executable, read-only
 * data read-only and never executable once protected, data writable and
 * never executable), the linear map covers RAM in pages, and the boot
 * allocator and resource tree describe memory and the image. */
#include <vemar/ktest.h>
#include <vemar/memblock.h>
#include <vemar/ioport.h>
#include <vemar/string.h>
#include <asm/pgtable.h>
#include <asm/sysreg.h>
#include <asm/memory.h>
#include <asm/extable.h>

__BEGIN_DECLS
extern char _stext[], _etext[], __start_rodata[], __init_begin[], _sdata[], _end[];
extern phys_addr_t __fdt_pointer;
__END_DECLS

namespace {

const char rodata_probe[] = "read-only probe";
int data_probe = 1;

struct walk_result {
	pteval_t desc; /* 0: not mapped */
	int level;     /* 1, 2 (blocks) or 3 (pages) */
};

/* Walks the live TTBR1 tables through the linear map. */
walk_result walk(u64 va)
{
	phys_addr_t table = read_sysreg(ttbr1_el1) & PTE_ADDR_MASK;
	const unsigned shifts[4] = { PGDIR_SHIFT, PUD_SHIFT, PMD_SHIFT, PAGE_SHIFT };
	for (int level = 0; level < 4; level++) {
		const pteval_t *t = (const pteval_t *)phys_to_virt(table);
		pteval_t d = t[(va >> shifts[level]) & (PTRS_PER_TABLE - 1)];
		if (!(d & PTE_VALID))
			return { 0, level };
		if (level == 3 || !desc_is_table(d))
			return { d, level };
		table = desc_phys(d);
	}
	return { 0, 4 };
}

bool is_ro(pteval_t d) { return d & PTE_RDONLY; }
bool is_pxn(pteval_t d) { return d & PTE_PXN; }
bool is_uxn(pteval_t d) { return d & PTE_UXN; }

} // namespace

KTEST(mmu, runs_on_swapper)
{
	KT_EXPECT_EQ(read_sysreg(ttbr1_el1) & PTE_ADDR_MASK, __pa_symbol(swapper_pg_dir));
	/* TTBR0 holds the empty table: no identity map is left behind. */
	KT_EXPECT_EQ(read_sysreg(ttbr0_el1) & PTE_ADDR_MASK, __pa_symbol(reserved_pg_dir));
	KT_EXPECT_EQ(read_sysreg(tcr_el1) & 0x3f, 64 - VA_BITS);
}

KTEST(mmu, kernel_segment_protections)
{
	/* Read-only data becomes read-only at the end of start-up; the test
	 * image asks for it now. */
	mark_rodata_ro();

	struct {
		const char *what;
		u64 va;
		bool ro, pxn;
	} cases[] = {
		{ "text start", (u64)_stext, true, false },
		{ "text (this function)", (u64)&walk, true, false },
		{ "text end", (u64)_etext - 1, true, false },
		{ "rodata start", (u64)__start_rodata, true, true },
		{ "rodata object", (u64)rodata_probe, true, true },
		{ "swapper_pg_dir", (u64)swapper_pg_dir, true, true },
		{ "rodata end", (u64)__init_begin - PAGE_SIZE, true, true },
		{ "data start", (u64)_sdata, false, true },
		{ "data object", (u64)&data_probe, false, true },
		{ "image end", (u64)_end - 1, false, true },
	};
	for (auto &c : cases) {
		walk_result w = walk(c.va);
		ktest_printf("ktest: mmu: %s 0x%lx level %d desc 0x%lx\n", c.what, (unsigned long)c.va, w.level,
			     (unsigned long)w.desc);
		KT_ASSERT(w.desc != 0);
		KT_EXPECT_EQ(is_ro(w.desc), c.ro);
		KT_EXPECT_EQ(is_pxn(w.desc), c.pxn);
		KT_EXPECT(is_uxn(w.desc));
		KT_EXPECT(!(w.desc & PTE_USER));
		KT_EXPECT_EQ((w.desc & PTE_ATTRINDX_MASK) >> 2, MT_NORMAL);
		/* Each maps its own physical page. */
		KT_EXPECT_EQ(desc_phys(w.desc) & ~(PMD_SIZE - 1),
			     __pa_symbol((void *)c.va) & ~(PMD_SIZE - 1) & PTE_ADDR_MASK);
	}
	/* The page before the text (the image header) is not mapped. */
	KT_EXPECT_EQ(walk((u64)_stext - PAGE_SIZE).desc, 0);
}

KTEST(mmu, linear_map)
{
	/* Every RAM range is mapped page by page, writable, never executable,
	 * with the tagged-normal attribute. */
	phys_addr_t start, end;
	u64 i;
	int ranges = 0;
	for_each_mem_range(i, &start, &end) {
		ranges++;
		phys_addr_t probes[] = { start, start + (end - start) / 2, end - PAGE_SIZE };
		for (phys_addr_t p : probes) {
			p &= ~(phys_addr_t)(PAGE_SIZE - 1);
			walk_result w = walk((u64)phys_to_virt(p));
			bool image = p >= __pa_symbol(_stext) && p < __pa_symbol(__init_begin);
			KT_ASSERT(w.desc != 0);
			KT_EXPECT_EQ(desc_phys(w.desc) & ~(PMD_SIZE - 1), p & ~(PMD_SIZE - 1));
			KT_EXPECT_EQ(is_ro(w.desc), image);
			KT_EXPECT(is_pxn(w.desc) && is_uxn(w.desc));
			if (!image) {
				KT_EXPECT_EQ(w.level, 3);
				KT_EXPECT_EQ((w.desc & PTE_ATTRINDX_MASK) >> 2, MT_NORMAL_TAGGED);
				KT_EXPECT(!(w.desc & PTE_CONT));
				KT_EXPECT_EQ(desc_phys(w.desc), p);
			}
		}
	}
	KT_EXPECT(ranges >= 1);
	/* The alias of the kernel text and read-only data is mapped, read-only
	 * once code patching is done, and not executable. */
	walk_result w = walk((u64)phys_to_virt(__pa_symbol(_stext)));
	KT_ASSERT(w.desc != 0);
	KT_EXPECT(is_ro(w.desc) && is_pxn(w.desc));
	w = walk((u64)phys_to_virt(__pa_symbol(__init_begin) - PAGE_SIZE));
	KT_EXPECT(is_ro(w.desc));
	/* Writing through the linear map reaches the same memory as the image. */
	volatile int *alias = (volatile int *)phys_to_virt(__pa_symbol(&data_probe));
	*alias = 0x5a5a;
	KT_EXPECT_EQ(data_probe, 0x5a5a);
	/* Just past the end of RAM nothing is mapped. */
	KT_EXPECT_EQ(walk((u64)phys_to_virt(memblock_end_of_DRAM())).desc, 0);
}

KTEST(mmu, attribute_change_safety)
{
	struct {
		u64 old_d, new_d;
		bool safe;
	} cases[] = {
		{ 0, KPROT_RW, true },
		{ KPROT_RW, 0, true },
		{ KPROT_RW, KPROT_RO, true },
		{ KPROT_RO, KPROT_ROX, true },
		{ KPROT_RW, KPROT_RW_TAGGED, true },
		{ KPROT_RW | PTE_CONT, KPROT_RO | PTE_CONT, false },
		{ KPROT_RW | PTE_NG, KPROT_RW, false },
		{ KPROT_RW, KPROT_RW | PTE_NG, true },
		{ KPROT_RW, KPROT_DEVICE_nGnRE, false },
		{ KPROT_RW | 0x1000, KPROT_RW | 0x2000, false },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(pgattr_change_is_safe(c.old_d, c.new_d), c.safe);
}

KTEST(memblock, boot_reservations)
{
	/* The image, the device tree and the boot allocator's own pages are
	 * reserved; memory lies where the linear map can reach it. */
	KT_EXPECT(memblock_is_region_reserved(__pa_symbol(_stext), PAGE_SIZE));
	/* The early tables at the very end go back once paging_init is done
	 * with them: the last page before them stays reserved. */
	KT_EXPECT(memblock_is_region_reserved(__pa_symbol(init_pg_dir) - PAGE_SIZE, PAGE_SIZE));
	KT_EXPECT(memblock_is_region_reserved(__fdt_pointer, 64));
	KT_EXPECT(memblock_is_region_memory(__pa_symbol(_stext), (phys_addr_t)(_end - _stext)));
	KT_EXPECT(memblock_start_of_DRAM() >= (phys_addr_t)memstart_addr);
	KT_EXPECT_EQ(memstart_addr & ((1LL << 30) - 1), 0);
	KT_EXPECT(memblock_can_resize);
	/* Allocation after the switch returns zeroed, mapped memory. */
	u8 *p = (u8 *)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	KT_ASSERT(p != nullptr);
	KT_EXPECT(memblock_is_region_reserved(virt_to_phys(p), PAGE_SIZE));
	KT_EXPECT_EQ(memchr_inv(p, 0, PAGE_SIZE) == nullptr, true);
	memset(p, 0xa5, PAGE_SIZE);
	memblock_free_ptr(p, PAGE_SIZE);
	KT_EXPECT(!memblock_is_region_reserved(virt_to_phys(p), PAGE_SIZE));
}

KTEST(resource, standard_resources)
{
	/* "System RAM" entries for memory, with the image's code and data
	 * nested in the one that holds them. */
	int ram = 0, code = 0, data = 0;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling) {
		KT_EXPECT(r->parent == &iomem_resource);
		if (strcmp(r->name, "System RAM"))
			continue;
		ram++;
		KT_EXPECT_EQ(r->flags, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
		for (struct resource *c = r->child; c; c = c->sibling) {
			KT_EXPECT(c->start >= r->start && c->end <= r->end);
			if (!strcmp(c->name, "Kernel code")) {
				code++;
				KT_EXPECT_EQ(c->start, __pa_symbol(_stext));
				KT_EXPECT_EQ(c->end, __pa_symbol(__init_begin) - 1);
			} else if (!strcmp(c->name, "Kernel data")) {
				data++;
				KT_EXPECT_EQ(c->start, __pa_symbol(_sdata));
				KT_EXPECT_EQ(c->end, __pa_symbol(_end) - 1);
			}
		}
	}
	KT_EXPECT(ram >= 1);
	KT_EXPECT_EQ(code, 1);
	KT_EXPECT_EQ(data, 1);
	KT_EXPECT(page_is_ram((unsigned long)(__pa_symbol(_stext) >> PAGE_SHIFT)));
	KT_EXPECT(!page_is_ram(0x9000000 >> PAGE_SHIFT)); /* the UART */
	KT_EXPECT_EQ(region_intersects(__pa_symbol(_stext), PAGE_SIZE, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE),
		     REGION_INTERSECTS);
}

namespace {

phys_addr_t test_table_alloc(int)
{
	phys_addr_t p = memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE);
	if (p)
		memset(phys_to_virt(p), 0, PAGE_SIZE);
	return p;
}

/* Walks a private (never installed) table. */
walk_result walk_in(const pteval_t *pgd, u64 va)
{
	const unsigned shifts[4] = { PGDIR_SHIFT, PUD_SHIFT, PMD_SHIFT, PAGE_SHIFT };
	const pteval_t *t = pgd;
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

} // namespace

/* Block and contiguous-run choices, on a table nobody uses. */
KTEST(mmu, mapping_geometry)
{
	pteval_t *pgd = (pteval_t *)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	KT_ASSERT(pgd != nullptr);
	const u64 va = 0xffff900000000000UL;
	const phys_addr_t pa = 0x80000000UL; /* never accessed: only described */
	struct {
		const char *what;
		u64 off;
		phys_addr_t size;
		int flags;
		int level;
		bool cont;
	} cases[] = {
		{ "64 KiB aligned run", 0, 0x10000, 0, 3, true },
		{ "60 KiB: no run", 0x100000, 0xf000, 0, 3, false },
		{ "64 KiB without runs", 0x200000 - 0x10000, 0x10000, MAP_NO_CONT, 3, false },
		{ "2 MiB block", 0x400000, 0x200000, 0, 2, false },
		{ "2 MiB as pages", 0xc00000, 0x200000, MAP_NO_BLOCKS, 3, true },
		{ "2 MiB as pages, no runs", 0x1000000, 0x200000, MAP_NO_BLOCKS | MAP_NO_CONT, 3, false },
		{ "32 MiB of blocks in a run", 0x2000000, 0x2000000, 0, 2, true },
		{ "1 GiB block", 0x40000000, 0x40000000, 0, 1, false },
	};
	for (auto &c : cases) {
		__create_pgd_mapping(pgd, pa + c.off, va + c.off, c.size, KPROT_RW, test_table_alloc, c.flags);
		unsigned long step = c.level == 3 ? PAGE_SIZE : c.level == 2 ? PMD_SIZE : PUD_SIZE;
		for (u64 o = 0; o < c.size; o += step) {
			walk_result w = walk_in(pgd, va + c.off + o);
			if (w.level != c.level || !w.desc)
				ktest_printf("ktest: mmu: %s at +0x%lx: level %d desc 0x%lx\n", c.what,
					     (unsigned long)o, w.level, (unsigned long)w.desc);
			KT_ASSERT(w.desc != 0);
			KT_EXPECT_EQ(w.level, c.level);
			KT_EXPECT_EQ(!!(w.desc & PTE_CONT), c.cont);
			KT_EXPECT_EQ(desc_phys(w.desc), pa + c.off + o);
			KT_EXPECT_EQ(w.desc & ~(PTE_ADDR_MASK | PTE_CONT | PTE_TYPE_MASK), KPROT_RW & ~PTE_TYPE_MASK);
		}
		/* Nothing beyond the end. */
		KT_EXPECT_EQ(walk_in(pgd, va + c.off + c.size).desc, 0);
	}
	/* Table entries of a no-exec mapping forbid kernel execution below. */
	__create_pgd_mapping(pgd, pa, va + 0x8000000000UL, PAGE_SIZE, KPROT_RW, test_table_alloc, MAP_NO_EXEC);
	pteval_t top = pgd[pgd_index(va + 0x8000000000UL)];
	KT_EXPECT(top & PXN_TABLE_BIT);
	KT_EXPECT(top & UXN_TABLE_BIT);
	KT_EXPECT(!(pgd[pgd_index(va)] & PXN_TABLE_BIT));
}

namespace {

/* A store that returns -14 instead of faulting. */
int put_kernel_nofault_u8(void *addr, u8 v)
{
	int err = 0;
	__asm__ volatile(".Lnf_st%=: strb %w[v], [%[a]]\n"
			 "	b .Lnf_sdone%=\n"
			 ".Lnf_sfix%=: mov %w[e], #-14\n"
			 ".Lnf_sdone%=:\n" __ASM_EXTABLE(".Lnf_st%=", ".Lnf_sfix%=")
			 : [e] "+r"(err)
			 : [a] "r"(addr), [v] "r"(v)
			 : "memory");
	return err;
}

} // namespace

/* Once read-only data is protected, a kernel write to it faults (and is
 * fixed up here through the exception table); writable data takes the
 * same store. */
KTEST(mmu, write_to_rodata_faults)
{
	mark_rodata_ro();
	char before = rodata_probe[0];
	KT_EXPECT_EQ(put_kernel_nofault_u8((void *)&rodata_probe[0], 'X'), -14);
	KT_EXPECT_EQ(rodata_probe[0], before);
	KT_EXPECT_EQ(put_kernel_nofault_u8((void *)&swapper_pg_dir[511], 1), -14);
	/* Text is read-only too. */
	KT_EXPECT_EQ(put_kernel_nofault_u8((void *)&walk, 0), -14);
	int old = data_probe;
	KT_EXPECT_EQ(put_kernel_nofault_u8(&data_probe, 0x42), 0);
	KT_EXPECT_EQ(data_probe & 0xff, 0x42);
	data_probe = old;
}
