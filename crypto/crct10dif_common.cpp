/* The generic CRC-T10DIF: one table lookup per byte, most significant bit
 * first, polynomial 0x8bb7.  The table is built by the compiler. */
#include <vemar/crc-t10dif.h>

namespace {

constexpr u16 CRC_T10DIF_POLY = 0x8bb7;

struct t10dif_table {
	u16 t[256];
};

constexpr t10dif_table make_table()
{
	t10dif_table tab{};
	for (u32 i = 0; i < 256; i++) {
		u16 crc = (u16)(i << 8);
		for (int b = 0; b < 8; b++)
			crc = (u16)((crc << 1) ^ ((crc & 0x8000) ? CRC_T10DIF_POLY : 0));
		tab.t[i] = crc;
	}
	return tab;
}

constexpr t10dif_table t10dif_crc_table = make_table();
static_assert(t10dif_crc_table.t[1] == CRC_T10DIF_POLY);

} // namespace

extern "C" u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len)
{
	for (size_t i = 0; i < len; i++)
		crc = (u16)((crc << 8) ^ t10dif_crc_table.t[((crc >> 8) ^ buffer[i]) & 0xff]);
	return crc;
}
