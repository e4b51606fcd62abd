/* The kernel's final page tables.  paging_init builds swapper_pg_dir from
 * boot memory: the image segment by segment with its own permissions, the
 * linear map of all RAM in 4 KiB pages (so single pages can change their
 * attributes later), and the fixmap carried over from the boot tables; then
 * it switches TTBR1 to it from the identity map.
 *
 * No linear map exists while the tables are built, so every table page is
 * reached through one of the fixmap's table-view slots. */
#include <asm/mmu_context.h>
#include <vemar/mm_space.h>
#include <asm/pgtable.h>
#include <asm/fixmap.h>
#include <asm/sysreg.h>
#include <asm/tlbflush.h>
#include <asm/string.h>
#include <vemar/memblock.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/spinlock.h>
#include <vemar/vmalloc.h>
#include <vemar/gfp.h>

__BEGIN_DECLS
extern char _text[], _stext[], _etext[], __start_rodata[], __init_begin[];
extern char __inittext_begin[], __inittext_end[], __initdata_begin[], __initdata_end[];
extern char _sdata[], _end[];
extern u64 idmap_t0sz;
/* Runs from the identity map: TTBR1 is briefly empty while it switches. */
void idmap_cpu_replace_ttbr1(phys_addr_t ttbr1);
__END_DECLS

bool rodata_full = true;
/* Until the command-line code owns "rodata=", protection is on. */
__weak bool rodata_enabled = true;

namespace {

DEFINE_SPINLOCK(swapper_pgdir_lock);

inline void dsb_ishst() { __asm__ volatile("dsb ishst" ::: "memory"); }

/* A table page seen through its fixmap slot. */
pteval_t *table_view(unsigned slot, phys_addr_t table)
{
	__set_fixmap(slot, table, KPROT_RW);
	return (pteval_t *)fix_to_virt(slot);
}

void clear_view(unsigned slot)
{
	__set_fixmap(slot, 0, 0);
}

bool in_swapper_pgdir(const void *p)
{
	return ((unsigned long)p & ~((unsigned long)PAGE_SIZE - 1)) == (unsigned long)swapper_pg_dir;
}

void set_pgd(pteval_t *pgdp, pteval_t v)
{
	if (in_swapper_pgdir(pgdp)) {
		set_swapper_pgd(pgdp, v);
		return;
	}
	set_desc(pgdp, v);
}

pteval_t table_desc(phys_addr_t table, int flags)
{
	pteval_t v = table | PMD_TYPE_TABLE | UXN_TABLE_BIT;
	if (flags & MAP_NO_EXEC)
		v |= PXN_TABLE_BIT;
	return v;
}

pteval_t block_desc(phys_addr_t phys, pteval_t prot, unsigned long mask)
{
	return (phys & mask) | ((prot & ~PTE_TYPE_MASK) | PMD_TYPE_SECT);
}

inline unsigned long addr_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}

phys_addr_t __init early_pgtable_alloc(int shift)
{
	phys_addr_t phys = memblock_phys_alloc_range(PAGE_SIZE, PAGE_SIZE, 0, ALLOC_END_NO_LEAK_TRACKING);
	if (!phys)
		panic("Failed to allocate page table page\n");
	/* Zeroed through the level-3 view slot: there is no linear map yet. */
	void *p = table_view(FIX_PTE, phys);
	memset(p, 0, PAGE_SIZE);
	clear_view(FIX_PTE);
	return phys;
}

bool set_huge(pteval_t *p, phys_addr_t phys, pteval_t prot, unsigned long mask)
{
	pteval_t v = block_desc(phys, prot, mask);
	if (!pgattr_change_is_safe(READ_ONCE(*p), v))
		return false;
	set_desc(p, v);
	return true;
}

void init_pte(pteval_t *pmdp, unsigned long addr, unsigned long end, phys_addr_t phys, pteval_t prot)
{
	pteval_t *ptep = table_view(FIX_PTE, desc_phys(READ_ONCE(*pmdp))) + pte_index(addr);
	do {
		pteval_t old = READ_ONCE(*ptep);
		set_desc(ptep, (phys & PTE_ADDR_MASK) | prot);
		BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*ptep)));
		phys += PAGE_SIZE;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	clear_view(FIX_PTE);
}

void alloc_init_cont_pte(pteval_t *pmdp, unsigned long addr, unsigned long end, phys_addr_t phys,
			 pteval_t prot, phys_addr_t (*alloc)(int), int flags)
{
	pteval_t pmd = READ_ONCE(*pmdp);
	BUG_ON(desc_is_sect(pmd));
	if (desc_none(pmd)) {
		BUG_ON(!alloc);
		set_desc(pmdp, table_desc(alloc(PAGE_SHIFT), flags));
		pmd = READ_ONCE(*pmdp);
	}
	BUG_ON(!desc_is_table(pmd));
	do {
		unsigned long next = addr_end(addr, end, CONT_PTE_SIZE);
		pteval_t p = prot;
		if (!((addr | next | phys) & (CONT_PTE_SIZE - 1)) && !(flags & MAP_NO_CONT))
			p |= PTE_CONT;
		init_pte(pmdp, addr, next, phys, p);
		phys += next - addr;
		addr = next;
	} while (addr != end);
}

void init_pmd(pteval_t *pudp, unsigned long addr, unsigned long end, phys_addr_t phys, pteval_t prot,
	      phys_addr_t (*alloc)(int), int flags)
{
	pteval_t *pmdp = table_view(FIX_PMD, desc_phys(READ_ONCE(*pudp))) + pmd_index(addr);
	do {
		pteval_t old = READ_ONCE(*pmdp);
		unsigned long next = addr_end(addr, end, PMD_SIZE);
		if (!((addr | next | phys) & ~PMD_MASK) && !(flags & MAP_NO_BLOCKS)) {
			set_huge(pmdp, phys, prot, PMD_MASK);
			BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*pmdp)));
		} else {
			alloc_init_cont_pte(pmdp, addr, next, phys, prot, alloc, flags);
			BUG_ON(old && old != READ_ONCE(*pmdp));
		}
		phys += next - addr;
	} while (pmdp++, addr = addr_end(addr, end, PMD_SIZE), addr != end);
	clear_view(FIX_PMD);
}

void alloc_init_cont_pmd(pteval_t *pudp, unsigned long addr, unsigned long end, phys_addr_t phys,
			 pteval_t prot, phys_addr_t (*alloc)(int), int flags)
{
	pteval_t pud = READ_ONCE(*pudp);
	BUG_ON(desc_is_sect(pud));
	if (desc_none(pud)) {
		BUG_ON(!alloc);
		set_desc(pudp, table_desc(alloc(PMD_SHIFT), flags));
		pud = READ_ONCE(*pudp);
	}
	BUG_ON(!desc_is_table(pud));
	do {
		unsigned long next = addr_end(addr, end, CONT_PMD_SIZE);
		pteval_t p = prot;
		if (!((addr | next | phys) & (CONT_PMD_SIZE - 1)) && !(flags & MAP_NO_CONT))
			p |= PTE_CONT;
		init_pmd(pudp, addr, next, phys, p, alloc, flags);
		phys += next - addr;
		addr = next;
	} while (addr != end);
}

void alloc_init_pud(pteval_t *pgdp, unsigned long addr, unsigned long end, phys_addr_t phys, pteval_t prot,
		    phys_addr_t (*alloc)(int), int flags)
{
	pteval_t pgd = READ_ONCE(*pgdp);
	if (desc_none(pgd)) {
		BUG_ON(!alloc);
		set_pgd(pgdp, table_desc(alloc(PUD_SHIFT), flags));
		pgd = READ_ONCE(*pgdp);
	}
	BUG_ON(!desc_is_table(pgd));
	pteval_t *pudp = table_view(FIX_PUD, desc_phys(pgd)) + pud_index(addr);
	do {
		pteval_t old = READ_ONCE(*pudp);
		unsigned long next = addr_end(addr, end, PUD_SIZE);
		if (!((addr | next | phys) & ~PUD_MASK) && !(flags & MAP_NO_BLOCKS)) {
			set_huge(pudp, phys, prot, PUD_MASK);
			BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*pudp)));
		} else {
			alloc_init_cont_pmd(pudp, addr, next, phys, prot, alloc, flags);
			BUG_ON(old && old != READ_ONCE(*pudp));
		}
		phys += next - addr;
	} while (pudp++, addr = addr_end(addr, end, PUD_SIZE), addr != end);
	clear_view(FIX_PUD);
}

/* The image's segments, busy ranges of the vmalloc window from the start. */
struct vm_struct kernel_segs[5];

void __init map_kernel_segment(pteval_t *pgdp, void *va_start, void *va_end, pteval_t prot, struct vm_struct *vma,
			       int flags, unsigned long vm_flags)
{
	phys_addr_t pa_start = __pa_symbol(va_start);
	unsigned long size = (unsigned long)va_end - (unsigned long)va_start;
	BUG_ON(pa_start & (PAGE_SIZE - 1));
	BUG_ON(size & (PAGE_SIZE - 1));
	__create_pgd_mapping(pgdp, pa_start, (unsigned long)va_start, size, prot, early_pgtable_alloc, flags);

	if (!(vm_flags & AREA_NO_GUARD))
		size += PAGE_SIZE;
	vma->addr = (unsigned long)va_start;
	vma->phys_addr = pa_start;
	vma->size = size;
	vma->flags = AREA_VMAP | vm_flags;
	vma->caller = __builtin_return_address(0);
	vm_area_add_early(vma);
}

void __init map_kernel(pteval_t *pgdp)
{
	pteval_t text_prot = rodata_enabled ? KPROT_ROX : KPROT_RWX;

	/* Only the last segment has a guard page after it. */
	map_kernel_segment(pgdp, _stext, _etext, text_prot, &kernel_segs[0], 0, AREA_NO_GUARD);
	/* Read-only data is remapped read-only after start-up; no contiguous
	 * runs, so that can be done in place. */
	map_kernel_segment(pgdp, __start_rodata, __inittext_begin, KPROT_RW, &kernel_segs[1], MAP_NO_CONT,
			   AREA_NO_GUARD);
	map_kernel_segment(pgdp, __inittext_begin, __inittext_end, text_prot, &kernel_segs[2], 0, AREA_NO_GUARD);
	map_kernel_segment(pgdp, __initdata_begin, __initdata_end, KPROT_RW, &kernel_segs[3], 0, AREA_NO_GUARD);
	map_kernel_segment(pgdp, _sdata, _end, KPROT_RW, &kernel_segs[4], 0, 0);

	/* The fixmap has its own level-0 entry; share the boot tables' one. */
	unsigned idx = pgd_index(fix_to_virt(FIX_PGD));
	BUG_ON(READ_ONCE(pgdp[idx]));
	set_pgd(&pgdp[idx], READ_ONCE(init_pg_dir[idx]));
}

void __init map_mem(pteval_t *pgdp)
{
	phys_addr_t kernel_start = __pa_symbol(_stext);
	phys_addr_t kernel_end = __pa_symbol(__init_begin);

	/* The image's text and read-only data get their alias mapped apart,
	 * so the linear map proper never covers them with its attributes. */
	memblock_mark_nomap(kernel_start, kernel_end - kernel_start);

	phys_addr_t start, end;
	u64 i;
	for_each_mem_range(i, &start, &end) {
		if (start >= end)
			break;
		__create_pgd_mapping(pgdp, start, (unsigned long)phys_to_virt(start), end - start, KPROT_RW_TAGGED,
				     early_pgtable_alloc, MAP_NO_EXEC | MAP_NO_BLOCKS | MAP_NO_CONT);
	}
	__create_pgd_mapping(pgdp, kernel_start, (unsigned long)phys_to_virt(kernel_start), kernel_end - kernel_start,
			     KPROT_RW, early_pgtable_alloc, MAP_NO_CONT);
	memblock_clear_nomap(kernel_start, kernel_end - kernel_start);
}

void set_t0sz(u64 t0sz)
{
	u64 tcr = read_sysreg(tcr_el1);
	tcr = (tcr & ~0x3fUL) | (t0sz & 0x3f);
	write_sysreg(tcr, tcr_el1);
	isb();
}

void cpu_install_idmap()
{
	cpu_set_reserved_ttbr0();
	local_flush_tlb_all();
	set_t0sz(idmap_t0sz);
	write_sysreg(__pa_symbol(idmap_pg_dir), ttbr0_el1);
	isb();
}

/* The new table goes live from the identity map, which stays mapped while
 * TTBR1 is switched. */
void __init cpu_replace_ttbr1(phys_addr_t pgd_phys)
{
	auto replace = (void (*)(phys_addr_t))__pa_symbol((const void *)idmap_cpu_replace_ttbr1);
	cpu_install_idmap();
	replace(pgd_phys);
	cpu_uninstall_idmap();
}

} // namespace

void cpu_set_reserved_ttbr0(void)
{
	write_sysreg(__pa_symbol(reserved_pg_dir), ttbr0_el1);
	isb();
}

void cpu_uninstall_idmap(void)
{
	cpu_set_reserved_ttbr0();
	local_flush_tlb_all();
	set_t0sz(64 - VA_BITS);
}

bool pgattr_change_is_safe(u64 old, u64 new_val)
{
	/* Bits that may change on a live entry. */
	u64 mask = PTE_PXN | PTE_RDONLY | PTE_DBM | PTE_NG;

	if (old == 0 || new_val == 0)
		return true;
	/* A live contiguous run may not be changed at all. */
	if ((old | new_val) & PTE_CONT)
		return false;
	/* Going from not-global to global needs break-before-make. */
	if (old & ~new_val & PTE_NG)
		return false;
	auto normal = [](u64 d) {
		u64 idx = (d & PTE_ATTRINDX_MASK) >> 2;
		return idx == MT_NORMAL || idx == MT_NORMAL_TAGGED;
	};
	if (normal(old) && normal(new_val))
		mask |= PTE_ATTRINDX_MASK;
	return ((old ^ new_val) & ~mask) == 0;
}

void __create_pgd_mapping(pteval_t *pgdir, phys_addr_t phys, unsigned long virt, phys_addr_t size,
			  pteval_t prot, phys_addr_t (*pgtable_alloc)(int shift), int flags)
{
	if (WARN_ON((phys ^ virt) & (PAGE_SIZE - 1)))
		return;
	phys &= ~(phys_addr_t)(PAGE_SIZE - 1);
	unsigned long addr = virt & ~((unsigned long)PAGE_SIZE - 1);
	unsigned long end = (virt + size + PAGE_SIZE - 1) & ~((unsigned long)PAGE_SIZE - 1);
	if (addr == end)
		return;
	pteval_t *pgdp = pgdir + pgd_index(addr);
	do {
		unsigned long next = addr_end(addr, end, PGDIR_SIZE);
		alloc_init_pud(pgdp, addr, next, phys, prot, pgtable_alloc, flags);
		phys += next - addr;
		addr = next;
	} while (pgdp++, addr != end);
}

int pud_set_huge(pteval_t *pudp, phys_addr_t phys, pteval_t prot)
{
	return set_huge(pudp, phys, prot, PUD_MASK);
}

int pmd_set_huge(pteval_t *pmdp, phys_addr_t phys, pteval_t prot)
{
	return set_huge(pmdp, phys, prot, PMD_MASK);
}

int pud_clear_huge(pteval_t *pudp)
{
	if (!desc_is_sect(READ_ONCE(*pudp)))
		return 0;
	WRITE_ONCE(*pudp, 0);
	return 1;
}

int pmd_clear_huge(pteval_t *pmdp)
{
	if (!desc_is_sect(READ_ONCE(*pmdp)))
		return 0;
	WRITE_ONCE(*pmdp, 0);
	return 1;
}

/* The walker may have cached the detached table: invalidate every level
 * for the address before the page is reused. */
int pmd_free_pte_page(pteval_t *pmdp, unsigned long addr)
{
	pteval_t pmd = READ_ONCE(*pmdp);
	if (!desc_is_table(pmd))
		return 1;
	WRITE_ONCE(*pmdp, 0);
	__flush_tlb_kernel_pgtable(addr);
	free_page((unsigned long)phys_to_virt(desc_phys(pmd)));
	return 1;
}

int pud_free_pmd_page(pteval_t *pudp, unsigned long addr)
{
	pteval_t pud = READ_ONCE(*pudp);
	if (!desc_is_table(pud))
		return 1;
	pteval_t *pmdp = (pteval_t *)phys_to_virt(desc_phys(pud));
	unsigned long next = addr;
	for (unsigned i = 0; i < PTRS_PER_TABLE; i++, next += PMD_SIZE)
		if (desc_is_table(READ_ONCE(pmdp[i])))
			pmd_free_pte_page(&pmdp[i], next);
	WRITE_ONCE(*pudp, 0);
	__flush_tlb_kernel_pgtable(addr);
	free_page((unsigned long)pmdp);
	return 1;
}

void set_swapper_pgd(pteval_t *pgdp, pteval_t pgd)
{
	/* The image copy is read-only once read-only data is protected. */
	spin_lock(&swapper_pgdir_lock);
	pteval_t *view = table_view(FIX_PGD, __pa_symbol(pgdp));
	view += ((unsigned long)pgdp & (PAGE_SIZE - 1)) / sizeof(pteval_t);
	WRITE_ONCE(*view, pgd);
	dsb_ishst();
	isb();
	clear_view(FIX_PGD);
	spin_unlock(&swapper_pgdir_lock);
}

void update_mapping_prot(phys_addr_t phys, unsigned long virt, phys_addr_t size, pteval_t prot)
{
	if (virt >= PAGE_END && virt < KIMAGE_VADDR) {
		pr_warn("BUG: not updating mapping for %pa at 0x%016lx - outside kernel range\n", &phys, virt);
		return;
	}
	__create_pgd_mapping(swapper_pg_dir, phys, virt, size, prot, nullptr, MAP_NO_CONT);
	flush_tlb_kernel_range(virt, virt + size);
}

void mark_rodata_ro(void)
{
	unsigned long size = (unsigned long)__init_begin - (unsigned long)__start_rodata;
	update_mapping_prot(__pa_symbol(__start_rodata), (unsigned long)__start_rodata, size, KPROT_RO);
}

/* After code patching: the linear alias of the text and read-only data
 * stops being a writable way around their protection. */
void mark_linear_text_alias_ro(void)
{
	update_mapping_prot(__pa_symbol(_stext), (unsigned long)phys_to_virt(__pa_symbol(_stext)),
			    (unsigned long)__init_begin - (unsigned long)_stext, KPROT_RO);
}

void __init paging_init(void)
{
	pteval_t *pgdp = table_view(FIX_PGD, __pa_symbol(swapper_pg_dir));

	map_kernel(pgdp);
	map_mem(pgdp);
	clear_view(FIX_PGD);

	cpu_replace_ttbr1(__pa_symbol(swapper_pg_dir));
	init_mm.pgd = swapper_pg_dir;

	/* The boot tables are no longer walked. */
	memblock_free(__pa_symbol(init_pg_dir), (phys_addr_t)((char *)init_pg_end - (char *)init_pg_dir));
	memblock_allow_resize();
}
