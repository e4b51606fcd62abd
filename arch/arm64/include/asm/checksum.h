/* The architecture's part of the Internet checksum: the word-at-a-time byte
 * summation and the IPv6 pseudo-header sum (arch/arm64/lib/csum.cpp).
 * Included through <vemar/checksum.h>; callers use that header. */
#pragma once

#include <vemar/types.h>

typedef u32 __wsum;
typedef u16 __sum16;

struct in6_addr;

__BEGIN_DECLS
/* Folded (16-bit, not inverted) ones'-complement sum of len bytes; the low
 * 16 bits of the result carry it.  0 for len <= 0. */
unsigned int do_csum(const unsigned char *buff, int len);
/* Inverted checksum of the IPv6 pseudo-header (two 16-byte addresses, the
 * 32-bit length in network order, the next-header byte) plus sum. */
__sum16 csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr, u32 len,
			u8 proto, __wsum sum);
__END_DECLS
