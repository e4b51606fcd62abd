/* Cache geometry: the writeback granule the processor reports in CTR_EL0,
 * used to align hot objects so two of them never share a line. */
#pragma once

#include <vemar/types.h>

/* The largest DMA alignment a device may need. */
#define ARCH_DMA_MINALIGN 128

static inline unsigned int cache_line_size(void)
{
	unsigned long ctr;
	__asm__("mrs %0, ctr_el0" : "=r"(ctr));
	unsigned int cwg = (unsigned int)(ctr >> 24) & 0xf;
	/* 0: not reported; assume the largest granule. */
	return cwg ? 4U << cwg : ARCH_DMA_MINALIGN;
}
