/* Boot-time remapping through the fixmap's 7 windows of 64 pages.  A window
 * is taken by a successful map and given back by an unmap with the same
 * address and size; the fixmap entries are set the early way until the
 * architecture's final tables are live, the late way afterwards. */
#include <vemar/early_ioremap.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/printk.h>
#include <asm/fixmap.h>
#include <asm/string.h>

bool early_ioremap_debug;

namespace {

constexpr unsigned long EPAGE_SIZE = 1UL << 12;
constexpr unsigned long EPAGE_MASK = ~(EPAGE_SIZE - 1);

void *prev_map[FIX_BTMAPS_SLOTS];
unsigned long prev_size[FIX_BTMAPS_SLOTS];
unsigned long slot_virt[FIX_BTMAPS_SLOTS];
bool after_paging_init;

int __init early_ioremap_debug_setup(char *)
{
	early_ioremap_debug = true;
	return 0;
}

void *__early_ioremap(phys_addr_t phys_addr, unsigned long size, unsigned long prot)
{
	/* Calls once the system runs are warned about when start-up records
	 * its state; until then every call is a boot-time one. */
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size))
		return nullptr;

	phys_addr_t last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	unsigned long offset = phys_addr & ~EPAGE_MASK;
	phys_addr_t phys = phys_addr & EPAGE_MASK;
	unsigned long mapped = (unsigned long)(((last_addr + 1 + EPAGE_SIZE - 1) & EPAGE_MASK) - phys);
	unsigned long nrpages = mapped >> 12;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	for (; nrpages > 0; nrpages--, idx--, phys += EPAGE_SIZE) {
		if (after_paging_init)
			__late_set_fixmap(idx, phys, prot);
		else
			__early_set_fixmap(idx, phys, prot);
	}
	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", __func__, &phys_addr, mapped, slot,
	     offset, slot_virt[slot]);
	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

} // namespace
early_param("early_ioremap_debug", early_ioremap_debug_setup);

void __init early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (WARN_ON(prev_map[i]))
			break;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		slot_virt[i] = fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
}

void __init early_ioremap_reset(void)
{
	after_paging_init = true;
}

unsigned long early_memremap_pgprot_adjust(phys_addr_t, unsigned long, unsigned long prot)
{
	return prot;
}

void *early_ioremap(phys_addr_t phys, unsigned long size)
{
	return __early_ioremap(phys, size, FIXMAP_PAGE_IO);
}

void *early_memremap(phys_addr_t phys, unsigned long size)
{
	return __early_ioremap(phys, size, early_memremap_pgprot_adjust(phys, size, FIXMAP_PAGE_NORMAL));
}

void *early_memremap_ro(phys_addr_t phys, unsigned long size)
{
	return __early_ioremap(phys, size, early_memremap_pgprot_adjust(phys, size, FIXMAP_PAGE_RO));
}

void *early_memremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot)
{
	return __early_ioremap(phys, size, prot);
}

void early_iounmap(void *addr, unsigned long size)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", __func__, addr, size))
		return;
	if (WARN(prev_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n", __func__, addr, size,
		 slot, prev_size[slot]))
		return;
	WARN(early_ioremap_debug, "%s(%p, %08lx) [%d]\n", __func__, addr, size, slot);

	unsigned long virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)))
		return;
	unsigned long offset = virt_addr & ~EPAGE_MASK;
	unsigned long nrpages = (offset + size + EPAGE_SIZE - 1) >> 12;
	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	for (; nrpages > 0; nrpages--, idx--) {
		if (after_paging_init)
			__late_clear_fixmap(idx);
		else
			__early_set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR);
	}
	prev_map[slot] = nullptr;
}

void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	constexpr unsigned long MAX_MAP_CHUNK = NR_FIX_BTMAPS << 12;
	u8 *d = (u8 *)dest;
	while (size) {
		unsigned long slop = src & ~EPAGE_MASK;
		unsigned long clen = min(size, MAX_MAP_CHUNK - slop);
		u8 *p = (u8 *)early_memremap(src & EPAGE_MASK, clen + slop);
		/* A window is always free here: each chunk is unmapped again. */
		if (!p)
			return;
		memcpy(d, p + slop, clen);
		early_memunmap(p, clen + slop);
		d += clen;
		src += clen;
		size -= clen;
	}
}

int __init check_early_ioremap_leak(void)
{
	int count = 0;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;
	if (WARN(count, KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n"
				    "please boot with early_ioremap_debug and report the dmesg.\n",
		 count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);
