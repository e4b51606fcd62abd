/* The initial RAM disk's ranges: the physical one filled by the
 * device-tree scan or the "initrd=" option, read by the memory set-up
 * (which reserves it and records the linear-map range) and the unpacker.
 * A size of 0 means there is none. */
#include <vemar/initrd.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/errno.h>

phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;

namespace {
/* "initrd=start,size": a range given on the command line wins over the
 * device tree's. */
int early_initrdmem(char *p)
{
	if (!p)
		return -EINVAL;
	char *endp;
	phys_addr_t start = memparse(p, &endp);
	if (*endp == ',') {
		unsigned long size = (unsigned long)memparse(endp + 1, nullptr);
		phys_initrd_start = start;
		phys_initrd_size = size;
	}
	return 0;
}
early_param("initrdmem", early_initrdmem);

int early_initrd(char *p)
{
	return early_initrdmem(p);
}
early_param("initrd", early_initrd);
} // namespace
