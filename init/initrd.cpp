/* The initial RAM disk's physical range: filled by the device-tree scan,
 * read by the memory set-up (which reserves it) and the unpacker.  A size
 * of 0 means there is none. */
#include <vemar/initrd.h>

phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
