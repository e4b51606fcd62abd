// The Internet checksum: the word-at-a-time do_csum against a 16-bit
// reference sum at every alignment and many lengths, the partial-sum
// helpers, and both pseudo-header sums against sums over the header bytes.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/checksum.h>

namespace {

/* Ones'-complement sum of the buffer as 16-bit words in memory order (this
 * machine is little-endian), an odd last byte as the low half of a word. */
u32 ref_sum(const u8 *p, size_t n, u32 start = 0)
{
	u64 s = start;
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (u32)p[i] | (u32)p[i + 1] << 8;
	if (n & 1)
		s += p[n - 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u32)s;
}

/* All 16-bit folded forms of the same sum are equal modulo 0xffff. */
bool same_csum(u32 a, u32 b)
{
	return (a % 0xffff) == (b % 0xffff);
}

TEST(Checksum, DoCsumMatchesReference)
{
	std::mt19937 rng(7);
	std::vector<size_t> lengths;
	for (size_t l = 0; l <= 200; l++)
		lengths.push_back(l);
	for (size_t l : { 255ul, 256ul, 257ul, 1023ul, 1500ul, 4095ul, 4096ul, 9000ul, 65535ul })
		lengths.push_back(l);

	for (int kind = 0; kind < 3; kind++) {
		for (size_t len : lengths) {
			for (size_t off = 0; off < 16; off++) {
				/* The buffer ends exactly at the end of its allocation. */
				std::vector<u8> area(off + len + 1);
				u8 *p = area.data() + off;
				for (size_t i = 0; i < len; i++)
					p[i] = kind == 0 ? (u8)rng() : kind == 1 ? 0xff : (u8)(i & 1 ? 0xff : 0x01);
				/* Bytes just outside the buffer must not count. */
				area[len + off] = 0xa5;
				if (off)
					area[off - 1] = 0x5a;
				u32 got = do_csum(p, (int)len);
				ASSERT_EQ(got >> 16, 0u);
				ASSERT_TRUE(same_csum(got, ref_sum(p, len)))
					<< "kind " << kind << " len " << len << " off " << off << " got "
					<< got << " want " << ref_sum(p, len);
			}
		}
	}
}

// The same bytes at odd and even addresses give the same 16-bit result, in
// particular when the folding carries.
TEST(Checksum, OddAndEvenAddressAgree)
{
	std::mt19937 rng(3);
	alignas(16) u8 a[2100], b[2100];
	for (int iter = 0; iter < 2000; iter++) {
		size_t len = rng() % 2000;
		for (size_t i = 0; i < len; i++)
			a[i] = (u8)rng();
		if (iter & 1)
			for (size_t i = 0; i < len; i++)
				a[i] |= 0xf0; /* large words: carries in every fold */
		size_t odd = 1 + 2 * (rng() % 7);
		memcpy(b + odd, a, len);
		ASSERT_EQ(do_csum(a, (int)len), do_csum(b + odd, (int)len)) << "len " << len;
	}
}

TEST(Checksum, ZeroLength)
{
	u8 x = 0x77;
	EXPECT_EQ(do_csum(&x, 0), 0u);
	EXPECT_EQ(do_csum(&x, -5), 0u);
	for (u32 sum : { 0U, 1U, 0xffffU, 0x12345678U, 0xffffffffU })
		EXPECT_EQ(csum_partial(&x, 0, sum), sum);
}

TEST(Checksum, ValidIpv4HeaderChecksumsToZero)
{
	const u8 hdr[20] = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
			     0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7 };
	EXPECT_EQ(ip_compute_csum(hdr, sizeof(hdr)), 0);

	u8 copy[20];
	memcpy(copy, hdr, sizeof(copy));
	copy[10] = copy[11] = 0;
	__sum16 c = ip_compute_csum(copy, sizeof(copy));
	/* The stored field is big-endian 0xb861; this is its in-memory form. */
	EXPECT_EQ(c, 0x61b8);
	EXPECT_EQ(csum_fold(csum_partial(copy, sizeof(copy), 0)), c);
}

// Chaining csum_partial over two halves split at an even point folds to the
// same checksum as one call.
TEST(Checksum, PartialSumsChain)
{
	std::mt19937 rng(11);
	std::vector<u8> buf(3001);
	for (auto &b : buf)
		b = (u8)(rng() | 0x80);
	for (int iter = 0; iter < 500; iter++) {
		size_t len = rng() % buf.size();
		size_t split = (rng() % (len + 1)) & ~1ul;
		u32 seed = (u32)rng();
		__wsum s = csum_partial(buf.data(), (int)split, seed);
		s = csum_partial(buf.data() + split, (int)(len - split), s);
		ASSERT_EQ(csum_fold(s), csum_fold(csum_partial(buf.data(), (int)len, seed)))
			<< len << " split " << split;
	}
}

TEST(Checksum, Ipv4PseudoHeader)
{
	std::mt19937 rng(5);
	for (int iter = 0; iter < 1000; iter++) {
		u8 ph[12];
		for (int i = 0; i < 8; i++)
			ph[i] = (u8)rng();
		u8 proto = (u8)rng();
		u16 len = (u16)rng();
		u32 sum = iter & 1 ? (u32)rng() : 0xffffffffU - (u32)(rng() & 0xff);
		ph[8] = 0;
		ph[9] = proto;
		ph[10] = (u8)(len >> 8);
		ph[11] = (u8)len;
		__be32 saddr, daddr;
		memcpy(&saddr, ph, 4);
		memcpy(&daddr, ph + 4, 4);

		u32 want = ref_sum(ph, sizeof(ph), sum % 0xffff);
		__wsum got = csum_tcpudp_nofold(saddr, daddr, len, proto, sum);
		ASSERT_TRUE(same_csum((u16)~csum_fold(got), want)) << iter;
	}
}

TEST(Checksum, Ipv6PseudoHeader)
{
	struct in6_addr_bytes {
		u8 b[16];
	};
	std::mt19937 rng(6);
	for (int iter = 0; iter < 1000; iter++) {
		u8 ph[40] = {};
		for (int i = 0; i < 32; i++)
			ph[i] = iter & 1 ? (u8)(rng() | 0xc0) : (u8)rng();
		u32 len = iter & 2 ? (u32)rng() : (u32)(rng() & 0xffff);
		u8 proto = (u8)rng();
		u32 sum = (u32)rng();
		ph[32] = (u8)(len >> 24);
		ph[33] = (u8)(len >> 16);
		ph[34] = (u8)(len >> 8);
		ph[35] = (u8)len;
		ph[39] = proto;
		in6_addr_bytes s, d;
		memcpy(s.b, ph, 16);
		memcpy(d.b, ph + 16, 16);

		u32 want = ref_sum(ph, sizeof(ph), sum % 0xffff);
		__sum16 got = csum_ipv6_magic((const struct in6_addr *)&s, (const struct in6_addr *)&d,
					      len, proto, sum);
		ASSERT_TRUE(same_csum((u16)~got, want)) << iter;
	}
}

} // namespace
