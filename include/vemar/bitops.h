/* Single-bit operations on arrays of 64-bit words, word scans and population
 * counts.  Everything that walks a bitmap (bitmap.h, find.h, cpumask.h,
 * nodemask.h, sbitmap.h) builds on these.  The atomic forms are one
 * read-modify-write of the word holding the bit; the __ forms are plain
 * loads and stores for callers that own the word. */
#pragma once

#include <vemar/types.h>
#include <asm/bitops.h>

#define BITS_PER_BYTE 8
#define BITS_PER_LONG 64
#define BITS_PER_LONG_LONG 64
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)
#define BITS_TO_U32(nr) (((nr) + 31) / 32)
#define BITS_TO_BYTES(nr) (((nr) + BITS_PER_BYTE - 1) / BITS_PER_BYTE)

static_assert(sizeof(unsigned long) * 8 == BITS_PER_LONG);

__BEGIN_DECLS
unsigned int __sw_hweight8(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(u64 w);
size_t memweight(const void *ptr, size_t bytes);
__END_DECLS

/* Atomic forms. */
static __always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static __always_inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
static __always_inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
/* Acquire ordering on success: what the previous owner wrote before
 * releasing the bit is visible to the new owner. */
static __always_inline bool test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long mask = BIT_MASK(nr);
	if (__atomic_load_n(addr + BIT_WORD(nr), __ATOMIC_RELAXED) & mask)
		return true;
	return __atomic_fetch_or(addr + BIT_WORD(nr), mask, __ATOMIC_ACQUIRE) & mask;
}
static __always_inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELEASE);
}

/* Non-atomic forms. */
static __always_inline void __set_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}
static __always_inline void __clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}
static __always_inline void __change_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}
static __always_inline bool __test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool __test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG)) & 1UL;
}

/* Word scans.  __ffs and __fls are undefined for 0; fls and fls64
 * count from 1 and give 0 for 0. */
static __always_inline unsigned long __ffs(unsigned long word) { return __arch_ffs(word); }
static __always_inline unsigned long __fls(unsigned long word) { return __arch_fls(word); }
static __always_inline unsigned long ffz(unsigned long word) { return __arch_ffs(~word); }
static __always_inline int fls(unsigned int x) { return x ? (int)__arch_fls(x) + 1 : 0; }
static __always_inline int fls64(u64 x) { return x ? (int)__arch_fls(x) + 1 : 0; }
static __always_inline int fls_long(unsigned long x) { return fls64(x); }
static __always_inline unsigned int ilog2_u64(u64 x) { return (unsigned int)__arch_fls(x); }

static __always_inline unsigned int hweight8(unsigned int w) { return __arch_hweight64(w & 0xffu); }
static __always_inline unsigned int hweight16(unsigned int w) { return __arch_hweight64(w & 0xffffu); }
static __always_inline unsigned int hweight32(unsigned int w) { return __arch_hweight64(w); }
static __always_inline unsigned int hweight64(u64 w) { return __arch_hweight64(w); }
static __always_inline unsigned long hweight_long(unsigned long w) { return __arch_hweight64(w); }

static __always_inline unsigned long swab_long(unsigned long w) { return __builtin_bswap64(w); }

static __always_inline u64 rol64(u64 w, unsigned int s) { return (w << (s & 63)) | (w >> ((-s) & 63)); }
static __always_inline u32 rol32(u32 w, unsigned int s) { return (w << (s & 31)) | (w >> ((-s) & 31)); }
static __always_inline u32 ror32(u32 w, unsigned int s) { return (w >> (s & 31)) | (w << ((-s) & 31)); }

/* Smallest power of two not below n, for n between 1 and 2^63. */
static __always_inline unsigned long __roundup_pow_of_two(unsigned long n)
{
	return 1UL << fls_long(n - 1);
}
static __always_inline unsigned long __rounddown_pow_of_two(unsigned long n)
{
	return 1UL << (fls_long(n) - 1);
}
static __always_inline bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}
