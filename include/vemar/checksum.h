/* The Internet checksum (IP, TCP, UDP, ICMP) in the partial-sum form that
 * networking code accumulates over fragments and finishes with csum_fold.
 * The byte summation and the IPv6 pseudo-header are the architecture's
 * (asm/checksum.h); the helpers that combine and finish are lib/checksum.cpp. */
#pragma once

#include <vemar/types.h>
#include <asm/checksum.h>

__BEGIN_DECLS
/* do_csum(buff, len) added to sum with end-around carry. */
__wsum csum_partial(const void *buff, int len, __wsum sum);
/* The finished (inverted) checksum of a buffer. */
__sum16 ip_compute_csum(const void *buff, int len);
/* Partial sum of the IPv4 pseudo-header (addresses in network order). */
__wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum);
__END_DECLS

/* Fold a partial sum to 16 bits and invert it: the value a header carries. */
static inline __sum16 csum_fold(__wsum csum)
{
	u32 sum = csum;

	sum += (sum >> 16) | (sum << 16);
	return (__sum16)(~sum >> 16);
}
