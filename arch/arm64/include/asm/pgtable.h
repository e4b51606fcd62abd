/* Kernel page tables: the four-level geometry of 4 KiB pages and 48-bit
 * virtual addresses, descriptor helpers, and the interface that builds and
 * changes the kernel's tables (swapper_pg_dir).  Callers: the architecture's
 * set-up (paging_init), the early remapping code and, later, vmalloc and the
 * page-attribute code. */
#pragma once

#include <vemar/types.h>
#include <asm/memory.h>
#include <asm/pgtable-prot.h>

typedef u64 pteval_t;

#define PTRS_PER_TABLE 512
#define PGDIR_SHIFT 39
#define PUD_SHIFT 30
#define PMD_SHIFT 21
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PUD_SIZE (1UL << PUD_SHIFT)
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PUD_MASK (~(PUD_SIZE - 1))
#define PMD_MASK (~(PMD_SIZE - 1))
/* Contiguous-hint runs: 16 entries. */
#define CONT_PTES 16
#define CONT_PTE_SIZE (CONT_PTES * (unsigned long)PAGE_SIZE)
#define CONT_PMD_SIZE (CONT_PTES * PMD_SIZE)

#define PTE_TYPE_MASK (3UL << 0)
#define PTE_ATTRINDX_MASK (7UL << 2)
#define PXN_TABLE_BIT (1UL << 59)
#define UXN_TABLE_BIT (1UL << 60)

/* __create_pgd_mapping flags. */
#define MAP_NO_BLOCKS 1
#define MAP_NO_CONT 2
#define MAP_NO_EXEC 4

#define VMEMMAP_START 0xfffffc0000000000UL
#define VMEMMAP_END 0xfffffe0000000000UL
#define PCI_IO_START 0xfffffbfffe800000UL
#define PCI_IO_END 0xfffffbffff800000UL

static inline unsigned pgd_index(u64 va) { return (va >> PGDIR_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pud_index(u64 va) { return (va >> PUD_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pmd_index(u64 va) { return (va >> PMD_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pte_index(u64 va) { return (va >> PAGE_SHIFT) & (PTRS_PER_TABLE - 1); }

static inline bool desc_none(pteval_t d) { return d == 0; }
static inline bool desc_is_table(pteval_t d) { return (d & PTE_TYPE_MASK) == PMD_TYPE_TABLE; }
static inline bool desc_is_sect(pteval_t d) { return (d & PTE_TYPE_MASK) == PMD_TYPE_SECT; }
static inline phys_addr_t desc_phys(pteval_t d) { return d & PTE_ADDR_MASK; }

/* Writes an entry of a live table.  A table or valid kernel-only entry must
 * be visible to the table walker before anything relies on it. */
static inline void set_desc(pteval_t *p, pteval_t v)
{
	WRITE_ONCE(*p, v);
	if ((v & PTE_VALID) && !(v & PTE_USER))
		__asm__ volatile("dsb ishst\n\tisb" ::: "memory");
}

__BEGIN_DECLS
extern pteval_t swapper_pg_dir[];
extern pteval_t init_pg_dir[], init_pg_end[];
extern pteval_t idmap_pg_dir[];
extern pteval_t reserved_pg_dir[];
extern bool rodata_enabled;
extern bool rodata_full;

void paging_init(void);
void __create_pgd_mapping(pteval_t *pgdir, phys_addr_t phys, unsigned long virt, phys_addr_t size,
			  pteval_t prot, phys_addr_t (*pgtable_alloc)(int shift), int flags);
void set_swapper_pgd(pteval_t *pgdp, pteval_t pgd);
void mark_rodata_ro(void);
void mark_linear_text_alias_ro(void);
void update_mapping_prot(phys_addr_t phys, unsigned long virt, phys_addr_t size, pteval_t prot);
bool pgattr_change_is_safe(u64 old, u64 new_val);
/* Block entries of kernel mappings (I/O remapping): set when the change from
 * the old entry is safe (1) or refused (0); cleared only if a block (1). */
int pud_set_huge(pteval_t *pudp, phys_addr_t phys, pteval_t prot);
int pmd_set_huge(pteval_t *pmdp, phys_addr_t phys, pteval_t prot);
int pud_clear_huge(pteval_t *pudp);
int pmd_clear_huge(pteval_t *pmdp);
/* Detach and free the tables below an entry so a block can replace it;
 * 1 also when there was nothing to free. */
int pmd_free_pte_page(pteval_t *pmdp, unsigned long addr);
int pud_free_pmd_page(pteval_t *pudp, unsigned long addr);
/* Points TTBR0 at the empty table, with the default translation size. */
void cpu_uninstall_idmap(void);
__END_DECLS
