/* Zero-byte detection in little-endian 64-bit words, for the user string
 * helpers. */
#pragma once

#include <vemar/types.h>

namespace user_word {

/* Non-zero exactly when c holds a zero byte; the lowest set bit marks the
 * first. */
constexpr u64 zero_bytes(u64 c)
{
	return (c + 0xfefefefefefefeffULL) & ~c & 0x8080808080808080ULL;
}
/* A mask of every byte below the first zero byte. */
constexpr u64 bytes_below(u64 t)
{
	return ((t - 1) & ~t) >> 7;
}
constexpr unsigned long first_zero_index(u64 t)
{
	u64 mask = bytes_below(t);
	return mask ? (64 - (unsigned long)__builtin_clzll(mask)) / 8 : 0;
}
static_assert(first_zero_index(zero_bytes(0x0000000000636261ULL)) == 3);
static_assert(first_zero_index(zero_bytes(0x6362610000000000ULL)) == 0);

} // namespace user_word
