/* Boot-time remapping: up to 7 short-lived windows of at most 64 pages in
 * the fixmap, for firmware tables and devices that boot code reads before
 * the kernel's general mapping facilities exist.  Every mapping is released
 * with the size it was made with; a late initcall reports leaks. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
extern bool early_ioremap_debug;
void early_ioremap_setup(void);
/* The architecture's final page tables are live. */
void early_ioremap_reset(void);
/* The architecture's set-up of the windows (calls early_ioremap_setup). */
void early_ioremap_init(void);
void *early_ioremap(phys_addr_t phys, unsigned long size);
void *early_memremap(phys_addr_t phys, unsigned long size);
void *early_memremap_ro(phys_addr_t phys, unsigned long size);
void *early_memremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
unsigned long early_memremap_pgprot_adjust(phys_addr_t phys, unsigned long size, unsigned long prot);
int check_early_ioremap_leak(void);
__END_DECLS
