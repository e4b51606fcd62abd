/* Host layer: the checksum core is portable C++, so host tests compile
 * arch/arm64/lib/csum.cpp itself; this names the same entry points. */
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
