/* Host layer: page geometry and a linear map onto host memory.  A test that
 * lets code reach "physical" memory points host_linear_offset at a buffer of
 * its own (virtual = physical + offset). */
#pragma once

#include <vemar/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1 << PAGE_SHIFT)

__BEGIN_DECLS
extern uintptr_t host_linear_offset;
__END_DECLS

static inline void *phys_to_virt(phys_addr_t phys)
{
	return (void *)(uintptr_t)(phys + host_linear_offset);
}

static inline phys_addr_t virt_to_phys(const volatile void *p)
{
	return (phys_addr_t)((uintptr_t)p - host_linear_offset);
}

#define __pa(x) virt_to_phys((const volatile void *)(x))
#define __va(x) phys_to_virt((phys_addr_t)(x))
