/* I/O resources: ranges of I/O ports, memory, interrupts, DMA channels or
 * bus numbers, kept in trees by the resource manager. */
#pragma once

#include <vemar/types.h>

struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_TYPE_BITS 0x00001f00UL
#define IORESOURCE_IO 0x00000100UL
#define IORESOURCE_MEM 0x00000200UL
#define IORESOURCE_REG 0x00000300UL
#define IORESOURCE_IRQ 0x00000400UL
#define IORESOURCE_DMA 0x00000800UL
#define IORESOURCE_BUS 0x00001000UL
#define IORESOURCE_PREFETCH 0x00002000UL
#define IORESOURCE_READONLY 0x00004000UL
#define IORESOURCE_MEM_64 0x00100000UL
#define IORESOURCE_WINDOW 0x00200000UL
#define IORESOURCE_DISABLED 0x10000000UL
#define IORESOURCE_UNSET 0x20000000UL
#define IORESOURCE_BUSY 0x80000000UL
