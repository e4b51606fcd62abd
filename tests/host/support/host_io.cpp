/* Host layer: the access counters behind asm/io.h. */
#include <asm/io.h>

unsigned long host_mmio_reads;
unsigned long host_mmio_writes;
