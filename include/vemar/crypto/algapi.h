/* Helpers shared by cryptographic code.  crypto_memneq compares secret
 * material (keys, MACs, digests) in time that depends only on the length. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* 0 when the areas are equal, some non-zero value otherwise. */
unsigned long __crypto_memneq(const void *a, const void *b, size_t size);
__END_DECLS

/* True when the areas differ.  Unlike memcmp there is no ordering and no
 * early exit: use it wherever an attacker may time the comparison. */
static inline int crypto_memneq(const void *a, const void *b, size_t size)
{
	return __crypto_memneq(a, b, size) != 0UL;
}
