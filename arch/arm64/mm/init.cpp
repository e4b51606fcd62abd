/* Physical memory layout: the linear map's base, the boot allocator's view
 * of RAM trimmed to what the linear map can hold, and the reservations of
 * the image, the device tree and the initial RAM disk. */
#include <vemar/memblock.h>
#include <asm/memory.h>

s64 memstart_addr;
