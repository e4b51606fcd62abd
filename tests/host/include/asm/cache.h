/* Host layer: the cache geometry of the usual arm64 cores. */
#pragma once

#define ARCH_DMA_MINALIGN 128

static inline unsigned int cache_line_size(void)
{
	return 64;
}
