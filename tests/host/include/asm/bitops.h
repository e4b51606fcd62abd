/* Host layer: word-level bit scans and population count through the
 * compiler's builtins, as on the target. */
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
