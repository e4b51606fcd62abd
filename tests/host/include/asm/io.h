/* Host layer: device register accessors on ordinary memory.  Every access
 * is counted so tests can see how many reads and writes a routine made. */
#pragma once

#include <vemar/types.h>
#include <asm/processor.h>

__BEGIN_DECLS
extern unsigned long host_mmio_reads;
extern unsigned long host_mmio_writes;
__END_DECLS

#define HOST_MMIO_READ(name, type)                                              \
	static inline type name(const volatile void *addr)                      \
	{                                                                       \
		host_mmio_reads++;                                              \
		return *(const volatile type *)addr;                            \
	}
#define HOST_MMIO_WRITE(name, type)                                             \
	static inline void name(type v, volatile void *addr)                    \
	{                                                                       \
		host_mmio_writes++;                                             \
		*(volatile type *)addr = v;                                     \
	}
HOST_MMIO_READ(readb_relaxed, u8)
HOST_MMIO_READ(readw_relaxed, u16)
HOST_MMIO_READ(readl_relaxed, u32)
HOST_MMIO_READ(readq_relaxed, u64)
HOST_MMIO_WRITE(writeb_relaxed, u8)
HOST_MMIO_WRITE(writew_relaxed, u16)
HOST_MMIO_WRITE(writel_relaxed, u32)
HOST_MMIO_WRITE(writeq_relaxed, u64)

#define __io_ar() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define __io_bw() __atomic_thread_fence(__ATOMIC_RELEASE)

#define readb(c) ({ u8 __v = readb_relaxed(c); __io_ar(); __v; })
#define readw(c) ({ u16 __v = readw_relaxed(c); __io_ar(); __v; })
#define readl(c) ({ u32 __v = readl_relaxed(c); __io_ar(); __v; })
#define readq(c) ({ u64 __v = readq_relaxed(c); __io_ar(); __v; })
#define writeb(v, c) ({ __io_bw(); writeb_relaxed((v), (c)); })
#define writew(v, c) ({ __io_bw(); writew_relaxed((v), (c)); })
#define writel(v, c) ({ __io_bw(); writel_relaxed((v), (c)); })
#define writeq(v, c) ({ __io_bw(); writeq_relaxed((v), (c)); })

__BEGIN_DECLS
/* No device registers to map on the host: always null (host_io.cpp). */
void *ioremap(phys_addr_t phys, size_t size);
void *ioremap_np(phys_addr_t phys, size_t size);
void iounmap(volatile void *addr);
__END_DECLS
