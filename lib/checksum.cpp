/* Combining and finishing Internet checksums over the architecture's
 * byte summation (do_csum). */
#include <vemar/checksum.h>

namespace {

/* 32-bit ones'-complement addition: the carry out of bit 31 wraps round. */
inline u32 add32_eac(u32 a, u32 b)
{
	u32 s = a + b;
	return s + (s < a);
}

} // namespace

extern "C" __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	return add32_eac(do_csum((const unsigned char *)buff, len), sum);
}

extern "C" __sum16 ip_compute_csum(const void *buff, int len)
{
	return (__sum16)~do_csum((const unsigned char *)buff, len);
}

extern "C" __wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum)
{
	/* proto and len land in the right byte lanes of the big-endian
	 * pseudo-header once shifted by 8 on this little-endian machine. */
	u64 s = (u64)saddr + daddr + (((u64)proto + len) << 8) + sum;

	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return (__wsum)s;
}
