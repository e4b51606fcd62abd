/* Table-driven CRC32, CRC32C and big-endian CRC32 (slice-by-8), and the
 * zero-run shift used to combine CRCs of concatenated buffers.
 *
 * The tables are computed by the compiler from the polynomials, so there is
 * no table text to get wrong and nothing to initialise at boot. */
#include <vemar/crc32.h>
#include <vemar/crc32c.h>
#include <vemar/string.h>

namespace {

constexpr u32 CRC32_POLY_LE = 0xedb88320;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;

struct crc_table_set {
	u32 t[8][256];
};

constexpr u32 swab32c(u32 x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

constexpr crc_table_set make_le_tables(u32 poly)
{
	crc_table_set s{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
		s.t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xff];
	return s;
}

/* Built for the non-reflected polynomial, then every entry byte-swapped: the
 * reflected body run on a byte-swapped CRC then computes the big-endian CRC. */
constexpr crc_table_set make_be_tables(u32 poly)
{
	crc_table_set s{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 24;
		for (int b = 0; b < 8; b++)
			crc = (crc << 1) ^ ((crc & 0x80000000) ? poly : 0);
		s.t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			s.t[k][i] = (s.t[k - 1][i] << 8) ^ s.t[0][s.t[k - 1][i] >> 24];
	for (int k = 0; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			s.t[k][i] = swab32c(s.t[k][i]);
	return s;
}

constexpr crc_table_set crc32table_le = make_le_tables(CRC32_POLY_LE);
constexpr crc_table_set crc32ctable_le = make_le_tables(CRC32C_POLY_LE);
constexpr crc_table_set crc32table_be = make_be_tables(CRC32_POLY_BE);

/* Published check entries: a generator slip fails the build, not a disk. */
static_assert(crc32table_le.t[0][1] == 0x77073096);
static_assert(crc32table_le.t[0][255] == 0x2d02ef8d);
static_assert(crc32ctable_le.t[0][1] == 0xf26b8303);
static_assert(swab32c(crc32table_be.t[0][1]) == CRC32_POLY_BE);

inline u32 load_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v; /* little-endian machine */
}

u32 crc32_body(u32 crc, const u8 *p, size_t len, const crc_table_set &tab)
{
	const auto &t = tab.t;

	while (len && ((uintptr_t)p & 3)) {
		crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_le32(p);
		crc = t[7][q & 0xff] ^ t[6][(q >> 8) & 0xff] ^ t[5][(q >> 16) & 0xff] ^ t[4][q >> 24];
		q = load_le32(p + 4);
		crc ^= t[3][q & 0xff] ^ t[2][(q >> 8) & 0xff] ^ t[1][(q >> 16) & 0xff] ^ t[0][q >> 24];
	}
	while (len--)
		crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return crc;
}

/* x * y modulo the polynomial, both in the reflected representation. */
u32 gf2_multiply(u32 x, u32 y, u32 poly)
{
	u32 product = (x & 1) ? y : 0;

	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? poly : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

/* Multiplying by x^(8 len) is what len zero bytes do to the register; the
 * whole words go by square-and-multiply so a gigabyte of zeros costs
 * about 30 multiplications. */
u32 crc32_generic_shift(u32 crc, size_t len, u32 poly)
{
	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);

	size_t n = len >> 2;
	u32 power = poly; /* x^32 */
	while (n) {
		if (n & 1)
			crc = gf2_multiply(crc, power, poly);
		n >>= 1;
		if (n)
			power = gf2_multiply(power, power, poly);
	}
	return crc;
}

} // namespace

extern "C" u32 crc32_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, (const u8 *)p, len, crc32table_le);
}

extern "C" u32 __crc32c_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, (const u8 *)p, len, crc32ctable_le);
}

extern "C" u32 crc32_be(u32 crc, const void *p, size_t len)
{
	return swab32c(crc32_body(swab32c(crc), (const u8 *)p, len, crc32table_be));
}

extern "C" u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

extern "C" u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
