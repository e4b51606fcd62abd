/* Word-level bit scans and population count for the bitmap library.  The
 * A64 has RBIT, CLZ and (with SIMD) CNT; the compiler's builtins emit them,
 * so this file only names them for <vemar/bitops.h>. */
#pragma once

#include <vemar/types.h>

/* Position of the lowest set bit; word must not be 0. */
static __always_inline unsigned long __arch_ffs(unsigned long word)
{
	return (unsigned long)__builtin_ctzl(word);
}
/* Position of the highest set bit; word must not be 0. */
static __always_inline unsigned long __arch_fls(unsigned long word)
{
	return 63UL - (unsigned long)__builtin_clzl(word);
}
static __always_inline unsigned int __arch_hweight64(u64 w)
{
	return (unsigned int)__builtin_popcountll(w);
}
