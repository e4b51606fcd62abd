/* The initial RAM disk's physical range as the boot loader hands it over
 * (through the device tree's /chosen node), for the memory set-up that
 * reserves it and the unpacker that reads it. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;
__END_DECLS
