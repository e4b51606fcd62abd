/* Host layer: device register accessors on ordinary memory.  Every access
 * is counted so tests can see how many reads and writes a routine made. */
#pragma once

#include <vemar/types.h>
#include <asm/processor.h>

/* A fake device: accesses inside [base, base + size) go to its routines
 * instead of memory, so a test can model registers with side effects
 * (a receive FIFO that empties as it is read, a transmit register that
 * records what was written). */
struct host_mmio_device {
	unsigned long base;
	unsigned long size;
	u64 (*read)(struct host_mmio_device *dev, unsigned long offset, unsigned int width);
	void (*write)(struct host_mmio_device *dev, unsigned long offset, u64 value, unsigned int width);
};

__BEGIN_DECLS
extern unsigned long host_mmio_reads;
extern unsigned long host_mmio_writes;
/* The fake device in place, or null (host_io.cpp). */
extern struct host_mmio_device *host_mmio_device;
__END_DECLS

static inline struct host_mmio_device *host_mmio_device_at(const volatile void *addr)
{
	struct host_mmio_device *d = host_mmio_device;
	if (d && (unsigned long)addr - d->base < d->size)
		return d;
	return nullptr;
}

#define HOST_MMIO_READ(name, type)                                              \
	static inline type name(const volatile void *addr)                      \
	{                                                                       \
		host_mmio_reads++;                                              \
		if (struct host_mmio_device *d = host_mmio_device_at(addr))     \
			return (type)d->read(d, (unsigned long)addr - d->base,  \
					     sizeof(type));                     \
		return *(const volatile type *)addr;                            \
	}
#define HOST_MMIO_WRITE(name, type)                                             \
	static inline void name(type v, volatile void *addr)                    \
	{                                                                       \
		host_mmio_writes++;                                             \
		if (struct host_mmio_device *d = host_mmio_device_at(addr)) {   \
			d->write(d, (unsigned long)addr - d->base, v,           \
				 sizeof(type));                                 \
			return;                                                 \
		}                                                               \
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
