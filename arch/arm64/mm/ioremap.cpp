/* The architecture's side of boot-time remapping: its windows live in the
 * fixmap, whose tables exist from the first C code on. */
#include <vemar/early_ioremap.h>
#include <vemar/init.h>

void __init early_ioremap_init(void)
{
	early_ioremap_setup();
}

/* Device mappings for drivers until the virtual-area allocator exists:
 * each request takes the next pages of a window at the top of the vmalloc
 * area and is mapped there with device attributes; nothing is ever unmapped
 * (the controllers mapped at boot live for the system's life).  Weak, so
 * the real ioremap replaces it. */
#include <vemar/mm.h>
#include <vemar/gfp.h>
#include <vemar/spinlock.h>
#include <vemar/string.h>
#include <vemar/panic.h>
#include <asm/pgtable.h>
#include <asm/pgtable-prot.h>
#include <asm/memory.h>
#include <asm/io.h>

namespace {

constexpr unsigned long ioremap_window_start = 0xfffffbf000000000UL;
constexpr unsigned long ioremap_window_end = 0xfffffbf040000000UL;
unsigned long ioremap_next = ioremap_window_start;
DEFINE_SPINLOCK(ioremap_lock);

phys_addr_t ioremap_pgtable_alloc(int)
{
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		panic("Failed to allocate page table page\n");
	return __pa(page);
}

} // namespace

__weak void *ioremap(phys_addr_t phys, size_t size)
{
	phys_addr_t offset = phys & (PAGE_SIZE - 1);
	phys_addr_t start = phys - offset;
	size_t len = ALIGN(size + offset, PAGE_SIZE);
	unsigned long va;
	{
		scoped_spinlock guard(&ioremap_lock);
		if (ioremap_next + len > ioremap_window_end)
			return nullptr;
		va = ioremap_next;
		ioremap_next += len + PAGE_SIZE; /* a guard page between mappings */
	}
	__create_pgd_mapping(swapper_pg_dir, start, va, len, KPROT_DEVICE_nGnRE, ioremap_pgtable_alloc,
			     MAP_NO_BLOCKS | MAP_NO_CONT | MAP_NO_EXEC);
	return (void *)(va + offset);
}

__weak void iounmap(volatile void *)
{
}
