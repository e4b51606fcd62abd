/* Device mappings.  Boot-time remapping lives in the fixmap, whose tables
 * exist from the first C code on; once vmalloc is up, device registers are
 * mapped into the vmalloc window as I/O areas, aligned to their size so
 * large ones can use block entries. */
#include <vemar/early_ioremap.h>
#include <vemar/init.h>
#include <vemar/vmalloc.h>
#include <vemar/memblock.h>
#include <vemar/mm.h>
#include <vemar/bug.h>
#include <asm/io.h>
#include <asm/pgtable.h>

static_assert(IOREMAP_PROT_DEVICE == KPROT_DEVICE_nGnRE);

namespace {
constexpr unsigned PHYS_MASK_SHIFT = 48;
} // namespace

void __init early_ioremap_init(void)
{
	early_ioremap_setup();
}

bool pfn_is_map_memory(unsigned long pfn)
{
	if (pfn >= 1UL << (64 - PAGE_SHIFT))
		return false;
	return memblock_is_map_memory(PFN_PHYS(pfn));
}

void *__ioremap_caller(phys_addr_t phys_addr, size_t size, u64 prot, const void *caller)
{
	unsigned long offset = phys_addr & (PAGE_SIZE - 1);
	phys_addr &= ~(phys_addr_t)(PAGE_SIZE - 1);
	size = PAGE_ALIGN(size + offset);

	/* No wrap, no zero size, nothing beyond the physical address space. */
	phys_addr_t last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr || (last_addr >> PHYS_MASK_SHIFT))
		return nullptr;
	/* RAM has its mapping already, with attributes of its own. */
	if (WARN_ON(pfn_is_map_memory((unsigned long)(phys_addr >> PAGE_SHIFT))))
		return nullptr;

	struct vm_struct *area = get_vm_area_caller(size, AREA_IOREMAP, caller);
	if (!area)
		return nullptr;
	unsigned long addr = area->addr;
	area->phys_addr = phys_addr;
	if (ioremap_page_range(addr, addr + size, phys_addr, prot)) {
		vunmap((void *)addr);
		return nullptr;
	}
	return (void *)(addr + offset);
}

void *__ioremap(phys_addr_t phys_addr, size_t size, u64 prot)
{
	return __ioremap_caller(phys_addr, size, prot, __builtin_return_address(0));
}

void *ioremap_cache(phys_addr_t phys_addr, size_t size)
{
	if (pfn_is_map_memory((unsigned long)(phys_addr >> PAGE_SHIFT)))
		return phys_to_virt(phys_addr);
	return __ioremap_caller(phys_addr, size, KPROT_RW, __builtin_return_address(0));
}

void iounmap(volatile void *io_addr)
{
	unsigned long addr = (unsigned long)io_addr & ~((unsigned long)PAGE_SIZE - 1);
	/* Nothing else was mapped by ioremap: the linear map stays. */
	if (is_vmalloc_addr((void *)addr))
		vunmap((void *)addr);
}
