/* The user-memory copy and clear algorithms, over two access policies: the
 * side that may fault (user memory, through the unprivileged load and store
 * instructions) and the side that may not.  A policy's load(size, p, lo, hi)
 * and store(size, p, lo, hi) handle 1, 2, 4, 8 and 16 bytes and return false
 * on a fault.  The kernel instantiates them in arch/arm64/lib/uaccess.cpp;
 * the host tests over a fake user space with a page that faults. */
#pragma once

#include <vemar/types.h>

namespace uaccess_impl {

/* Copies n bytes; returns the number of bytes not copied.  The count is
 * exact to the granularity of the access that faulted. */
template <class Ld, class St>
unsigned long copy_template(char *dst, const char *src, unsigned long n)
{
	char *const dst_start = dst;
	char *const dst_end = dst + n;
	auto step = [&](unsigned int size) -> bool {
		u64 lo, hi;
		if (!Ld::load(size, src, &lo, &hi) || !St::store(size, dst, lo, hi))
			return false;
		src += size;
		dst += size;
		return true;
	};

	if (n >= 16) {
		/* Align the source to 16 bytes. */
		unsigned long lead = (0 - (unsigned long)src) & 15;
		n -= lead;
		for (unsigned int size = 1; size <= 8; size <<= 1)
			if ((lead & size) && !step(size))
				goto fault;
		for (; n >= 64; n -= 64)
			for (int i = 0; i < 4; i++)
				if (!step(16))
					goto fault;
		for (unsigned long chunks = (n >> 4) & 3; chunks; chunks--)
			if (!step(16))
				goto fault;
	}
	for (unsigned int size = 8; size; size >>= 1)
		if ((n & size) && !step(size))
			goto fault;
	return 0;

fault:
	/* Nothing stored yet: one more try with a single byte, so that a
	 * copy starting right before a hole still makes progress. */
	if (dst == dst_start) {
		u64 lo, hi;
		if (Ld::load(1, src, &lo, &hi) && St::store(1, dst, lo, hi))
			dst++;
	}
	return (unsigned long)(dst_end - dst);
}

/* Writes n zero bytes; returns the number of bytes not cleared. */
template <class St>
unsigned long clear_template(char *addr, unsigned long n)
{
	char *const end = addr + n;
	char *p = addr;
	if (n >= 8) {
		while (end - p > 8) {
			if (!St::store(8, p, 0, 0))
				return (unsigned long)(end - p);
			p += 8;
		}
		/* The last 8 bytes end exactly at the end (they may overlap
		 * the previous store). */
		if (!St::store(8, end - 8, 0, 0))
			return (unsigned long)(end - p);
		return 0;
	}
	if (n >= 4) {
		if (!St::store(4, p, 0, 0))
			return n;
		if (!St::store(4, end - 4, 0, 0))
			return n - 4;
		return 0;
	}
	if (n & 2) {
		if (!St::store(2, p, 0, 0))
			return n;
		p += 2;
	}
	if (n & 1) {
		if (!St::store(1, end - 1, 0, 0))
			return 1;
	}
	return 0;
}

/* The side that never faults. */
struct kernel_side {
	static bool load(unsigned int size, const char *p, u64 *lo, u64 *hi)
	{
		*lo = *hi = 0;
		__builtin_memcpy(lo, p, size > 8 ? 8 : size);
		if (size == 16)
			__builtin_memcpy(hi, p + 8, 8);
		return true;
	}
	static bool store(unsigned int size, char *p, u64 lo, u64 hi)
	{
		__builtin_memcpy(p, &lo, size > 8 ? 8 : size);
		if (size == 16)
			__builtin_memcpy(p + 8, &hi, 8);
		return true;
	}
};

} // namespace uaccess_impl
