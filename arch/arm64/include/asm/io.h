/* MMIO accessors.  The plain forms order device accesses against normal memory
 * (a barrier after reads, before writes); the _relaxed forms do not. */
#pragma once

#include <vemar/types.h>

static __always_inline u8 readb_relaxed(const volatile void *addr)
{
	u8 v;
	__asm__ volatile("ldrb %w0, [%1]" : "=r"(v) : "r"(addr));
	return v;
}
static __always_inline u16 readw_relaxed(const volatile void *addr)
{
	u16 v;
	__asm__ volatile("ldrh %w0, [%1]" : "=r"(v) : "r"(addr));
	return v;
}
static __always_inline u32 readl_relaxed(const volatile void *addr)
{
	u32 v;
	__asm__ volatile("ldr %w0, [%1]" : "=r"(v) : "r"(addr));
	return v;
}
static __always_inline u64 readq_relaxed(const volatile void *addr)
{
	u64 v;
	__asm__ volatile("ldr %0, [%1]" : "=r"(v) : "r"(addr));
	return v;
}
static __always_inline void writeb_relaxed(u8 v, volatile void *addr)
{
	__asm__ volatile("strb %w0, [%1]" ::"rZ"(v), "r"(addr));
}
static __always_inline void writew_relaxed(u16 v, volatile void *addr)
{
	__asm__ volatile("strh %w0, [%1]" ::"rZ"(v), "r"(addr));
}
static __always_inline void writel_relaxed(u32 v, volatile void *addr)
{
	__asm__ volatile("str %w0, [%1]" ::"rZ"(v), "r"(addr));
}
static __always_inline void writeq_relaxed(u64 v, volatile void *addr)
{
	__asm__ volatile("str %x0, [%1]" ::"rZ"(v), "r"(addr));
}

#define __io_ar() __asm__ volatile("dsb ld" ::: "memory")
#define __io_bw() __asm__ volatile("dsb st" ::: "memory")

#define readb(c) ({ u8 __v = readb_relaxed(c); __io_ar(); __v; })
#define readw(c) ({ u16 __v = readw_relaxed(c); __io_ar(); __v; })
#define readl(c) ({ u32 __v = readl_relaxed(c); __io_ar(); __v; })
#define readq(c) ({ u64 __v = readq_relaxed(c); __io_ar(); __v; })
#define writeb(v, c) ({ __io_bw(); writeb_relaxed((v), (c)); })
#define writew(v, c) ({ __io_bw(); writew_relaxed((v), (c)); })
#define writel(v, c) ({ __io_bw(); writel_relaxed((v), (c)); })
#define writeq(v, c) ({ __io_bw(); writeq_relaxed((v), (c)); })

static __always_inline void cpu_relax(void)
{
	__asm__ volatile("yield" ::: "memory");
}

/* Device memory mapped into the vmalloc window (arch/arm64/mm/ioremap.cpp).
 * The address of phys, or null for a bad range or for RAM. */
__BEGIN_DECLS
void *__ioremap_caller(phys_addr_t phys, size_t size, u64 prot, const void *caller);
void *__ioremap(phys_addr_t phys, size_t size, u64 prot);
/* Cacheable: RAM of the linear map is returned as its linear address. */
void *ioremap_cache(phys_addr_t phys, size_t size);
void iounmap(volatile void *addr);
/* Whether a frame is memory covered by the linear map. */
bool pfn_is_map_memory(unsigned long pfn);
__END_DECLS

/* Ordinary register mappings: device nGnRE, never executable. */
#define IOREMAP_PROT_DEVICE 0x0068000000000713UL
#define ioremap(phys, size) __ioremap((phys), (size), IOREMAP_PROT_DEVICE)
/* Non-posted registers: device nGnRnE, a write completes at the device. */
#define IOREMAP_PROT_DEVICE_NP 0x006800000000070fUL
#define ioremap_np(phys, size) __ioremap((phys), (size), IOREMAP_PROT_DEVICE_NP)
