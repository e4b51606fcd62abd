/* Host layer: the access counters behind asm/io.h. */
#include <asm/io.h>

unsigned long host_mmio_reads;
unsigned long host_mmio_writes;
struct host_mmio_device *host_mmio_device;

/* No device registers to map on the host. */
extern "C" __attribute__((weak)) void *ioremap(phys_addr_t, size_t)
{
	return nullptr;
}
extern "C" __attribute__((weak)) void *ioremap_np(phys_addr_t, size_t)
{
	return nullptr;
}
extern "C" __attribute__((weak)) void iounmap(volatile void *)
{
}
